/*
 * Cuts an expression's text into tokens and appends one word object per token to W, the sequence
 * the later compile stages index into. Tokenize drives the loop: ReadToken only measures where a
 * token ends, and AppendToken then finds or creates its word. Numbers and quoted strings become
 * new entries of the parser's ConstantsList, while names and symbols are looked up in WordsList,
 * so that one word serves every use of a name.
 */
#include "ExprCompiler.h"

#include <cstdint>

using ExprCompile::Fail;

namespace {

bool IsDigit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}
bool IsHexDigit(QChar c)
{
    return IsDigit(c) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'))
        || (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
}
bool IsNameStart(QChar c)
{
    // Lower case is enough here, because Compile lower-cases the whole text before it is cut.
    return c == QLatin1Char('_') || (c >= QLatin1Char('a') && c <= QLatin1Char('z'));
}
bool IsNameChar(QChar c)
{
    return IsNameStart(c) || IsDigit(c);
}

} // namespace

void TExprCompiler::Tokenize(const QString &aText)
{
    qsizetype i = 0;
    while (i < aText.size()) {
        if (aText[i] == QLatin1Char(' ')) {
            ++i;
            continue;
        }
        // ReadToken answers at least i + 1, so the loop always advances and no token is empty.
        const qsizetype end = ReadToken(aText, i);
        AppendToken(aText.mid(i, end - i));
        i = end;
    }
}

// The end of the token that starts at i.
qsizetype TExprCompiler::ReadToken(const QString &aText, qsizetype aStart) const
{
    const qsizetype n = aText.size();
    const QChar c = aText[aStart];
    const QChar next = aStart + 1 < n ? aText[aStart + 1] : QChar();
    const QChar decim = P.FDecimSeparator;
    auto digits = [&](qsizetype j) {
        while (j < n && IsDigit(aText[j]))
            ++j;
        return j;
    };
    // The sign of an exponent belongs to the number: with "." as separator, "1.5e-3+x" ends at
    // index 6, before the "+".
    if (IsDigit(c) || c == decim) {
        qsizetype j = digits(aStart);
        if (j < n && aText[j] == decim)
            j = digits(j + 1);
        if (j < n && aText[j] == QLatin1Char('e')) {
            ++j;
            if (j < n && (aText[j] == QLatin1Char('+') || aText[j] == QLatin1Char('-')))
                ++j;
            j = digits(j);
        }
        return j;
    }
    // Must come before the name test, since the hex character can also start a name: "$1f" is a
    // number, "$x" a name.
    if (c == P.FHexChar && IsHexDigit(next)) {
        qsizetype j = aStart + 1;
        while (j < n && IsHexDigit(aText[j]))
            ++j;
        return j;
    }
    if (c == QLatin1Char('\'')) {
        const qsizetype close = aText.indexOf(QLatin1Char('\''), aStart + 1);
        return close < 0 ? n : close + 1;
    }
    if (IsNameStart(c) || c == P.FHexChar) {
        qsizetype j = aStart + 1;
        while (j < n && IsNameChar(aText[j]))
            ++j;
        return j;
    }
    const QString pair = aText.mid(aStart, 2);
    if (pair == QLatin1String(":=") || pair == QLatin1String("!=") || pair == QLatin1String("&&")
        || pair == QLatin1String("||"))
        return aStart + 2;
    if ((c == QLatin1Char('<') || c == QLatin1Char('>') || c == QLatin1Char('='))
        && (next == QLatin1Char('<') || next == QLatin1Char('=') || next == QLatin1Char('>')))
        return aStart + 2;
    // Without a word for the pair, "a--b" is cut into "a", "-", "-", "b".
    if ((pair == QLatin1String("++") || pair == QLatin1String("--")) && P.WordsList.Find(pair) != nullptr)
        return aStart + 2;
    return aStart + 1;
}

void TExprCompiler::AppendToken(const QString &aToken)
{
    const QChar c = aToken[0];
    TExprWord *word = nullptr;
    if (IsDigit(c) || c == P.FDecimSeparator) {
        word = new TDoubleConstant(aToken, aToken, P.FDecimSeparator);
        P.ConstantsList.Insert(word);
    } else if (c == P.FHexChar && aToken.size() > 1 && IsHexDigit(aToken[1])) {
        // A 32-bit signed number, as the definition files were written for.
        if (aToken.size() > 9)
            throw EConvertError(QStringLiteral("'%1' is not a valid integer value").arg(aToken));
        bool ok = false;
        // Eight digits fill all 32 bits, so values from $80000000 up turn negative: $ffffffff
        // becomes -1.
        const auto value = std::int32_t(aToken.mid(1).toUInt(&ok, 16));
        word = new TDoubleConstant(QString::number(value), double(value));
        P.ConstantsList.Insert(word);
    } else if (c == QLatin1Char('\'')) {
        word = new TStringConstant(aToken);
        P.ConstantsList.Insert(word);
    } else {
        word = P.WordsList.Find(aToken);
        // Adding the unknown name to the table makes its next use find this same variable.
        if (word == nullptr) {
            word = new TGeneratedVariable(aToken);
            P.WordsList.Add(word);
        }
    }
    W.push_back(word);
}

TExprWord *TExprCompiler::Word(const char *aName) const
{
    TExprWord *word = P.WordsList.Find(QString::fromLatin1(aName));
    if (word == nullptr)
        Fail(QStringLiteral("%1 is not defined").arg(QString::fromLatin1(aName)));
    return word;
}
