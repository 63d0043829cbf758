/*
 * Recognises a term that compares one %variable with a number, or with a lower and an upper bound
 * joined by "and", and turns it into limits and a comparison word. Tokenize splits the text,
 * ParsePlainComparison looks for an "and" outside parentheses, and ReadBound reads each side with
 * the variable turned to the left. FromOne or FromTwo then builds the result. A term of any other
 * shape gives nullopt instead of an error.
 */
#include "devices/system/PlainComparison.h"

#include <QStringList>

#include <vector>

namespace {

enum ETokenKind { tkVariable, tkNumber, tkOperator, tkAnd, tkOpen, tkClose };

// Text holds a variable without its "%" and a number as written but without its sign; the sign is
// only in Number, which stays 0 for the other kinds.
struct TToken {
    ETokenKind Kind;
    QString Text;
    double Number = 0.0;
};

using TTokens = std::vector<TToken>;

bool IsNameChar(QChar c)
{
    return c.isLetterOrNumber() || c == QLatin1Char('_');
}

// Digits, the separator and digits, an exponent; the position after it, or
// iFrom when no number starts there.
qsizetype NumberEnd(const QString &sText, qsizetype iFrom, QChar cSeparator)
{
    qsizetype i = iFrom;
    const qsizetype n = sText.size();
    qsizetype digits = 0;
    while (i < n && sText[i].isDigit() && sText[i].unicode() < 128)
        ++i, ++digits;
    if (i < n && sText[i] == cSeparator) {
        ++i;
        while (i < n && sText[i].isDigit() && sText[i].unicode() < 128)
            ++i, ++digits;
    }
    // A separator alone is not a number.
    if (digits == 0)
        return iFrom;
    if (i < n && (sText[i] == QLatin1Char('e') || sText[i] == QLatin1Char('E'))) {
        qsizetype e = i + 1;
        if (e < n && (sText[e] == QLatin1Char('+') || sText[e] == QLatin1Char('-')))
            ++e;
        const qsizetype start = e;
        while (e < n && sText[e].isDigit() && sText[e].unicode() < 128)
            ++e;
        // The exponent is taken only when a digit follows. In "2e" the number ends after the 2,
        // and the "e" left over makes Tokenize fail as an unknown word.
        if (e > start)
            i = e;
    }
    return i;
}

// Moves i only on success. The sign is passed in because Tokenize has already read past it.
bool ReadNumber(const QString &sText, qsizetype &i, QChar cSeparator, bool bNegative, TTokens &aTokens)
{
    const qsizetype end = NumberEnd(sText, i, cSeparator);
    if (end == i)
        return false;
    QString text = sText.mid(i, end - i);
    text.replace(cSeparator, QLatin1Char('.'));
    bool ok = false;
    const double value = text.toDouble(&ok);
    // Also refuses a number too large for a double, such as 1e999.
    if (!ok)
        return false;
    aTokens.push_back({ tkNumber, sText.mid(i, end - i), bNegative ? -value : value });
    i = end;
    return true;
}

// False for anything the plain form never holds (other operators, names,
// functions, strings).
bool Tokenize(const QString &sText, QChar cSeparator, TTokens &aTokens)
{
    const qsizetype n = sText.size();
    qsizetype i = 0;
    while (i < n) {
        const QChar c = sText[i];
        if (c.isSpace()) {
            ++i;
        } else if (c == QLatin1Char('%')) {
            const qsizetype start = ++i;
            while (i < n && IsNameChar(sText[i]))
                ++i;
            // A "%" with no name after it is not a variable.
            if (i == start)
                return false;
            aTokens.push_back({ tkVariable, sText.mid(start, i - start) });
        } else if (c == QLatin1Char('(') || c == QLatin1Char(')')) {
            aTokens.push_back({ c == QLatin1Char('(') ? tkOpen : tkClose, QString(c) });
            ++i;
        } else if (c == QLatin1Char('<') || c == QLatin1Char('>') || c == QLatin1Char('=')) {
            QString op(c);
            // Joins a second character to form <=, >=, <> or ==; the last is refused just below.
            if (i + 1 < n
                && (sText[i + 1] == QLatin1Char('=') || (c == QLatin1Char('<') && sText[i + 1] == QLatin1Char('>'))))
                op += sText[i + 1];
            i += op.size();
            if (op == QLatin1String("=="))
                return false;
            aTokens.push_back({ tkOperator, op });
        } else if (c == QLatin1Char('-') || c == QLatin1Char('+')) {
            // A sign belongs to the number after it, even across blanks, because the plain form
            // has no arithmetic. "%a - 3 < 5" becomes four tokens, which ReadBound refuses.
            ++i;
            while (i < n && sText[i].isSpace())
                ++i;
            if (!ReadNumber(sText, i, cSeparator, c == QLatin1Char('-'), aTokens))
                return false;
        } else if (c.isDigit() || c == cSeparator) {
            if (!ReadNumber(sText, i, cSeparator, false, aTokens))
                return false;
        } else if (c.isLetter()) {
            const qsizetype start = i;
            while (i < n && IsNameChar(sText[i]))
                ++i;
            if (sText.mid(start, i - start).compare(QLatin1String("and"), Qt::CaseInsensitive) != 0)
                return false;
            aTokens.push_back({ tkAnd, QStringLiteral("and") });
        } else {
            return false;
        }
    }
    return true;
}

// Parentheses that enclose the whole of [iFrom, iTo) are dropped.
void StripEnclosing(const TTokens &aTokens, std::size_t &iFrom, std::size_t &iTo)
{
    // The first and last token must be a pair. In "(%a > 1) and (%a < 5)" the depth is back to 0
    // at the first ")", so nothing is dropped, while "((%a > 1))" loses both pairs.
    while (iTo - iFrom >= 2 && aTokens[iFrom].Kind == tkOpen && aTokens[iTo - 1].Kind == tkClose) {
        int depth = 0;
        bool encloses = true;
        for (std::size_t i = iFrom; i < iTo - 1 && encloses; ++i) {
            depth += aTokens[i].Kind == tkOpen ? 1 : aTokens[i].Kind == tkClose ? -1 : 0;
            encloses = depth > 0;
        }
        if (!encloses)
            return;
        ++iFrom;
        --iTo;
    }
}

// One bound: the variable, its operator as "variable OP number", the number.
struct TBound {
    QString Variable;
    QString Op;
    double Number;
};

// Swapping the sides mirrors the operator: "5 > %x" is read as "%x < 5". "=" and "<>" mean the
// same both ways and stay as they are.
QString Flipped(const QString &sOp)
{
    if (sOp == QLatin1String("<"))
        return QStringLiteral(">");
    if (sOp == QLatin1String(">"))
        return QStringLiteral("<");
    if (sOp == QLatin1String("<="))
        return QStringLiteral(">=");
    if (sOp == QLatin1String(">="))
        return QStringLiteral("<=");
    return sOp;
}

std::optional<TBound> ReadBound(const TTokens &aTokens, std::size_t iFrom, std::size_t iTo)
{
    StripEnclosing(aTokens, iFrom, iTo);
    // A bound is exactly three tokens. This also catches an empty side of an "and", a stray
    // parenthesis and a nested "and".
    if (iTo - iFrom != 3 || aTokens[iFrom + 1].Kind != tkOperator)
        return std::nullopt;
    const TToken &left = aTokens[iFrom];
    const TToken &right = aTokens[iFrom + 2];
    const QString &op = aTokens[iFrom + 1].Text;
    if (left.Kind == tkVariable && right.Kind == tkNumber)
        return TBound { left.Text, op, right.Number };
    if (left.Kind == tkNumber && right.Kind == tkVariable)
        return TBound { right.Text, Flipped(op), left.Number };
    return std::nullopt;
}

bool IsLower(const TBound &aBound)
{
    return aBound.Op == QLatin1String(">") || aBound.Op == QLatin1String(">=");
}

bool IsUpper(const TBound &aBound)
{
    return aBound.Op == QLatin1String("<") || aBound.Op == QLatin1String("<=");
}

// Words the lower bound as seen from the limit: "%x >= 1" is 1 <= x, hence LE. FromOne has no
// second limit and says GE for the same operator.
QString LowWord(const TBound &aBound)
{
    return aBound.Op == QLatin1String(">=") ? QStringLiteral("LE") : QStringLiteral("LT");
}

QString HighWord(const TBound &aBound)
{
    return aBound.Op == QLatin1String("<=") ? QStringLiteral("LE") : QStringLiteral("LT");
}

TPlainComparison FromOne(const TBound &aBound)
{
    TPlainComparison plain { aBound.Variable, std::nullopt, std::nullopt, QString() };
    if (IsLower(aBound)) {
        plain.Low = aBound.Number;
        plain.Comparison = aBound.Op == QLatin1String(">=") ? QStringLiteral("GE") : QStringLiteral("GT");
    } else if (IsUpper(aBound)) {
        plain.High = aBound.Number;
        plain.Comparison = HighWord(aBound);
    } else {
        // Equality and inequality carry the same number in both limits; only the word tells them
        // apart.
        plain.Low = aBound.Number;
        plain.High = aBound.Number;
        plain.Comparison = aBound.Op == QLatin1String("=") ? QStringLiteral("EQ") : QStringLiteral("NE");
    }
    return plain;
}

std::optional<TPlainComparison> FromTwo(const TBound &aFirst, const TBound &aSecond)
{
    // Two different variables are not a range. Letter case is ignored, and the result keeps the
    // spelling of the first.
    if (aFirst.Variable.compare(aSecond.Variable, Qt::CaseInsensitive) != 0)
        return std::nullopt;
    // The bounds may come in either order: "%x < 5 and %x >= 1" gives Low 1, High 5 and "LE..LT".
    // Two bounds in the same direction, or one with "=" or "<>", leave a pointer null and are
    // refused.
    const TBound *low = IsLower(aFirst) ? &aFirst : IsLower(aSecond) ? &aSecond : nullptr;
    const TBound *high = IsUpper(aFirst) ? &aFirst : IsUpper(aSecond) ? &aSecond : nullptr;
    if (low == nullptr || high == nullptr)
        return std::nullopt;
    return TPlainComparison { aFirst.Variable, low->Number, high->Number,
        LowWord(*low) + QStringLiteral("..") + HighWord(*high) };
}

} // namespace

std::optional<TPlainComparison> ParsePlainComparison(const QString &sTerm, QChar cDecimalSeparator)
{
    TTokens tokens;
    if (!Tokenize(sTerm, cDecimalSeparator, tokens) || tokens.empty())
        return std::nullopt;
    std::size_t from = 0;
    std::size_t to = tokens.size();
    StripEnclosing(tokens, from, to);
    std::vector<std::size_t> ands;
    int depth = 0;
    for (std::size_t i = from; i < to; ++i) {
        // Only an "and" at depth 0 splits the term. Unbalanced parentheses need no check here,
        // since a leftover one makes ReadBound fail.
        depth += tokens[i].Kind == tkOpen ? 1 : tokens[i].Kind == tkClose ? -1 : 0;
        if (tokens[i].Kind == tkAnd && depth == 0)
            ands.push_back(i);
    }
    if (ands.empty()) {
        const std::optional<TBound> bound = ReadBound(tokens, from, to);
        return bound ? std::optional(FromOne(*bound)) : std::nullopt;
    }
    // Three or more bounds do not fit into one low and one high limit.
    if (ands.size() != 1)
        return std::nullopt;
    const std::optional<TBound> first = ReadBound(tokens, from, ands[0]);
    const std::optional<TBound> second = ReadBound(tokens, ands[0] + 1, to);
    if (!first || !second)
        return std::nullopt;
    return FromTwo(*first, *second);
}
