/*
 * Words a measurement according to its Comparison code, which OperatorsOf splits into a lower and
 * an upper operator. The limits and the failure sentence both read these operators, so they agree
 * on which limits count. MeasurementWords deals with patterns, expressions and values without a
 * number first and leaves the rest to NumberWords, which relies on Value being set. A numeric
 * sentence follows from comparing the value with its limits; Passed decides only for patterns and
 * expressions.
 */
#include "MeasurementText.h"

#include "foundation/Format.h"

namespace {

// A missing number gives empty text, never "0".
QString Number(const std::optional<double> &aValue)
{
    return aValue ? Format(QStringLiteral("%g"), { *aValue }) : QString();
}

QString Quoted(const QString &sText)
{
    return QLatin1Char('"') + sText + QLatin1Char('"');
}

// The two operators of a comparison: "LE..LT" is low <= value < high; one
// operator names the single limit it has.
struct TOperators {
    QString Low; // "LE", "LT" or empty
    QString High;
};

// Both operators are written as in low <= value <= high, so "GE" and "GT" turn round: value >= 4
// is 4 <= value, a lower "LE". Strict then needs to know only "LT", on either side. Codes not
// handled here, "EQ" and "NE" among them, give two empty operators.
TOperators OperatorsOf(const QString &sComparison)
{
    if (sComparison.contains(QLatin1String("..")))
        return { sComparison.section(QLatin1String(".."), 0, 0), sComparison.section(QLatin1String(".."), 1, 1) };
    if (sComparison == QLatin1String("LE") || sComparison == QLatin1String("LT"))
        return { QString(), sComparison };
    if (sComparison == QLatin1String("GE"))
        return { QStringLiteral("LE"), QString() };
    if (sComparison == QLatin1String("GT"))
        return { QStringLiteral("LT"), QString() };
    return {};
}

bool Strict(const QString &sOperator)
{
    return sOperator == QLatin1String("LT");
}

// Where a value falls short of a limit, in words; empty where it keeps it.
QString BeyondLow(const TMeasurement &m, const QString &sOperator)
{
    // Value must be set here. A limit counts only with both an operator and a number.
    if (sOperator.isEmpty() || !m.Low || *m.Value > *m.Low)
        return QString();
    // On the limit itself the operator decides: 4 against a low of 4 is kept under "LE", but under
    // "LT" it "is not above the lower limit 4".
    if (*m.Value == *m.Low)
        return Strict(sOperator) ? QStringLiteral("is not above the lower limit ") + Number(m.Low) : QString();
    return QStringLiteral("is below the lower limit ") + Number(m.Low);
}

// The mirror of BeyondLow, with the same need for a set Value.
QString BeyondHigh(const TMeasurement &m, const QString &sOperator)
{
    if (sOperator.isEmpty() || !m.High || *m.Value < *m.High)
        return QString();
    if (*m.Value == *m.High)
        return Strict(sOperator) ? QStringLiteral("is not below the upper limit ") + Number(m.High) : QString();
    return QStringLiteral("is above the upper limit ") + Number(m.High);
}

QString NumberWords(const TMeasurement &m)
{
    // The step's own text is shown where there is one, while the comparisons below use the number.
    const QString value = m.Text.isEmpty() ? Number(m.Value) : m.Text;
    const bool single = m.Comparison == QLatin1String("EQ") || m.Comparison == QLatin1String("NE");
    // "EQ" and "NE" keep their one limit in Low; without it only the value can be told, and the
    // next lines would read an empty optional.
    if (single && !m.Low)
        return value;
    if (m.Comparison == QLatin1String("EQ"))
        return value + (*m.Value == *m.Low ? QStringLiteral(" is ") : QStringLiteral(" is not ")) + Number(m.Low);
    if (m.Comparison == QLatin1String("NE"))
        return value + (*m.Value != *m.Low ? QStringLiteral(" is not ") : QStringLiteral(" is the excluded "))
            + Number(m.Low);
    const TOperators ops = OperatorsOf(m.Comparison);
    // The lower limit is asked first, and the first limit not kept makes the sentence.
    for (const QString &beyond : { BeyondLow(m, ops.Low), BeyondHigh(m, ops.High) })
        if (!beyond.isEmpty())
            return value + QLatin1Char(' ') + beyond;
    const QString limits = LimitsText(m);
    if (limits.isEmpty())
        return value;
    // Two operators give "4.2 is within 4 to 4.5", a single one "4.2 is at most 4.5".
    return value + (ops.Low.isEmpty() || ops.High.isEmpty() ? QStringLiteral(" is ") : QStringLiteral(" is within "))
        + limits;
}

} // namespace

QString LimitsText(const TMeasurement &m)
{
    if (m.Comparison == QLatin1String("MATCH"))
        return QStringLiteral("matching ") + Quoted(m.Expected);
    if (m.Comparison == QLatin1String("EXPR"))
        return m.Evaluated;
    if (m.Comparison == QLatin1String("EQ"))
        return Number(m.Low);
    if (m.Comparison == QLatin1String("NE"))
        return QStringLiteral("not ") + Number(m.Low);
    const TOperators ops = OperatorsOf(m.Comparison);
    // A number without its operator is left out: a Low set beside "LE" does not appear.
    const bool low = !ops.Low.isEmpty() && m.Low;
    const bool high = !ops.High.isEmpty() && m.High;
    // The range does not show strictness: "LE..LT" with 4 and 5 reads "4 to 5" as well.
    if (low && high)
        return Number(m.Low) + QStringLiteral(" to ") + Number(m.High);
    if (high)
        return (Strict(ops.High) ? QStringLiteral("below ") : QStringLiteral("at most ")) + Number(m.High);
    if (low)
        return (Strict(ops.Low) ? QStringLiteral("above ") : QStringLiteral("at least ")) + Number(m.Low);
    return QString();
}

QString ValueText(const TMeasurement &m)
{
    // Text that is no number is quoted and gets no unit; an expression's result stays unquoted
    // even without a number.
    if (m.Comparison == QLatin1String("MATCH") || (!m.Value && m.Comparison != QLatin1String("EXPR")))
        return Quoted(m.Text);
    const QString value = m.Text.isEmpty() ? Number(m.Value) : m.Text;
    return m.Unit.isEmpty() ? value : value + QLatin1Char(' ') + m.Unit;
}

QString MeasurementWords(const TMeasurement &m)
{
    if (m.Comparison == QLatin1String("MATCH"))
        return Quoted(m.Text) + (m.Passed ? QStringLiteral(" matches ") : QStringLiteral(" does not match "))
            + Quoted(m.Expected);
    if (m.Comparison == QLatin1String("EXPR"))
        return (m.Passed ? QStringLiteral("The expression is true: ") : QStringLiteral("The expression is false: "))
            + (m.Evaluated.isEmpty() ? m.Expression : m.Evaluated);
    // Must come before NumberWords, which reads Value unchecked. A text ERR with limits 4 and 4.5
    // gives "ERR" is not a number (limits 4 to 4.5).
    if (!m.Value) {
        const QString limits = LimitsText(m);
        return Quoted(m.Text) + QStringLiteral(" is not a number")
            + (limits.isEmpty() ? QString() : QStringLiteral(" (limits ") + limits + QLatin1Char(')'));
    }
    return NumberWords(m);
}
