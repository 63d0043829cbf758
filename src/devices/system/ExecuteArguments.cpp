/*
 * Splits text into lists with two character scanners that share no state, plus a small join for
 * logging. SplitArguments moves by index, since a backslash run or a doubled quote takes several
 * characters at once, and hands backslash runs to TakeBackslashes. SplitItems only toggles on
 * quotes and gives backslashes no meaning.
 */
#include "devices/system/ExecuteArguments.h"

namespace ExecuteArgs {

namespace {

bool IsBlank(QChar c)
{
    return c == u' ' || c == u'\t';
}

// Backslashes before a quote: pairs are one backslash each, an odd one
// makes the quote literal.
qsizetype TakeBackslashes(const QString &aText, qsizetype i, QString &aCurrent, bool &bLiteralQuote)
{
    qsizetype count = 0;
    while (i + count < aText.size() && aText[i + count] == u'\\')
        ++count;
    const bool beforeQuote = i + count < aText.size() && aText[i + count] == u'"';
    if (!beforeQuote) {
        aCurrent += QString(count, u'\\');
        bLiteralQuote = false;
        return i + count;
    }
    // Three backslashes before a quote add one backslash (3 / 2) and make the quote literal; two
    // add one and leave the quote to open or close a group. The returned index points at the quote
    // itself, so the caller has to consume it.
    aCurrent += QString(count / 2, u'\\');
    bLiteralQuote = (count % 2) == 1;
    return i + count;
}

} // namespace

QStringList SplitArguments(const QString &aText)
{
    QStringList args;
    QString current;
    bool inQuotes = false;
    // Tells an empty argument from none: "" sets it without adding a character, so an empty string
    // is still appended.
    bool started = false;
    qsizetype i = 0;
    while (i < aText.size()) {
        const QChar c = aText[i];
        if (c == u'\\') {
            bool literal = false;
            i = TakeBackslashes(aText, i, current, literal);
            started = true;
            if (literal) {
                current += u'"';
                ++i;
            }
            continue;
        }
        if (c == u'"') {
            // Stays inside the quotes: "a""b" yields the single argument a"b.
            if (inQuotes && i + 1 < aText.size() && aText[i + 1] == u'"') {
                current += u'"';
                i += 2;
                continue;
            }
            inQuotes = !inQuotes;
            started = true;
        } else if (IsBlank(c) && !inQuotes) {
            if (started)
                args << current;
            current.clear();
            started = false;
        } else {
            current += c;
            started = true;
        }
        ++i;
    }
    if (started)
        args << current;
    return args;
}

QStringList SplitItems(const QString &aText, const QString &aSeparators)
{
    QStringList items;
    QString current;
    bool inQuotes = false;
    for (const QChar c : aText) {
        if (c == u'"') {
            inQuotes = !inQuotes;
        } else if (!inQuotes && aSeparators.contains(c)) {
            if (!current.isEmpty())
                items << current;
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.isEmpty())
        items << current;
    return items;
}

QString JoinForLog(const QString &aProgram, const QString &aParameters)
{
    return aParameters.isEmpty() ? aProgram : aProgram + u' ' + aParameters;
}

} // namespace ExecuteArgs
