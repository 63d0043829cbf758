#include "LoadCondition.h"

#include "variables/ExpressionParser.h"

namespace {

bool IsNameChar(QChar aCh)
{
    return aCh.isLetterOrNumber() || aCh == QLatin1Char('_') || aCh == QLatin1Char('$');
}

// Drops the "!" marks (and blanks) that stand right before a word at the
// end of aOut; returns how many there were.
int TakeNegations(QString &aOut)
{
    int negations = 0;
    qsizetype end = aOut.size();
    for (qsizetype i = end - 1; i >= 0; --i) {
        if (aOut[i] == QLatin1Char('!')) {
            ++negations;
            end = i;
        } else if (aOut[i] != QLatin1Char(' ')) {
            break;
        }
    }
    aOut.truncate(end);
    return negations;
}

// The built-in functions leave "true" and "false" in a term, and a term
// negates them with "not" or "!"; the expression language knows neither
// word (it would read them as unknown variables) and has "!" only as the
// factorial. So the words become comparisons outside string literals, a
// "!" right before one folded into it.
QString BooleanWordsAsNumbers(const QString &aTerm)
{
    QString out;
    out.reserve(aTerm.size());
    bool quoted = false;
    qsizetype i = 0;
    while (i < aTerm.size()) {
        const QChar c = aTerm[i];
        if (c == QLatin1Char('\'') || quoted || !IsNameChar(c) || (i > 0 && IsNameChar(aTerm[i - 1]))) {
            quoted = quoted != (c == QLatin1Char('\''));
            out += c;
            ++i;
            continue;
        }
        qsizetype end = i;
        while (end < aTerm.size() && IsNameChar(aTerm[end]))
            ++end;
        const QStringView word = QStringView(aTerm).mid(i, end - i);
        const bool isTrue = word.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
        if (isTrue || word.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0) {
            const int negations = TakeNegations(out);
            // Comparisons, since a bare number is not a Boolean there.
            out += (isTrue != (negations % 2 == 1)) ? QLatin1String("(1=1)") : QLatin1String("(1=0)");
        } else {
            out += word;
        }
        i = end;
    }
    return out;
}

} // namespace

bool ExpressionTermIsTrue(const QString &aTerm)
{
    TExpressionParser parser;
    return parser.GetAsBoolean(parser.AddExpression(BooleanWordsAsNumbers(aTerm)));
}
