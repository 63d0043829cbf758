/*
 * Turns moments into the figures of a report. LimitKind sorts a comparison into a kind, which
 * decides what limits Capability and LimitsFinite look at and what IndexName returns. SampleSigma
 * or PooledSigma can supply the deviation that Capability divides by. The functions share no
 * state, and where a figure cannot be given they return an empty optional, an empty text or an
 * axis without counts.
 */
#include "ReportStats.h"

#include <algorithm>
#include <cmath>

void MergeMoments(TMoments &aInto, const TMoments &aFrom)
{
    aInto.Rows += aFrom.Rows;
    aInto.Flagged += aFrom.Flagged;
    if (aFrom.Values == 0)
        return;
    // Copied rather than computed, because Min and Max of a group without values still hold 0.0
    // and would otherwise enter the comparison below.
    if (aInto.Values == 0) {
        aInto.Values = aFrom.Values;
        aInto.Mean = aFrom.Mean;
        aInto.M2 = aFrom.M2;
        aInto.Min = aFrom.Min;
        aInto.Max = aFrom.Max;
        return;
    }
    const double n1 = double(aInto.Values);
    const double n2 = double(aFrom.Values);
    const double n = n1 + n2;
    // delta and n1 must be taken before Mean and Values change. For {1, 3} and {5, 7} delta is 4,
    // the mean becomes 2 + 4 * 2 / 4 = 4, and M2 becomes 2 + 2 + 16 * 2 * 2 / 4 = 20.
    const double delta = aFrom.Mean - aInto.Mean;
    aInto.Mean += delta * n2 / n;
    aInto.M2 += aFrom.M2 + delta * delta * n1 * n2 / n;
    aInto.Values += aFrom.Values;
    aInto.Min = std::min(aInto.Min, aFrom.Min);
    aInto.Max = std::max(aInto.Max, aFrom.Max);
}

ELimitKind LimitKind(const QString &sComparison)
{
    if (sComparison.contains(QLatin1String("..")))
        return lkTwoSided;
    if (sComparison == QLatin1String("LE") || sComparison == QLatin1String("LT"))
        return lkUpper;
    if (sComparison == QLatin1String("GE") || sComparison == QLatin1String("GT"))
        return lkLower;
    if (sComparison == QLatin1String("EQ") || sComparison == QLatin1String("NE"))
        return lkEquality;
    if (sComparison == QLatin1String("MATCH") || sComparison == QLatin1String("EXPR"))
        return lkText;
    return lkNone;
}

QString IndexName(ELimitKind eKind, bool bWithin)
{
    const QString letter = bWithin ? QStringLiteral("C") : QStringLiteral("P");
    switch (eKind) {
    case lkTwoSided:
        return letter + QStringLiteral("pk");
    case lkUpper:
        return letter + QStringLiteral("pu (upper limit only)");
    case lkLower:
        return letter + QStringLiteral("pl (lower limit only)");
    default:
        return QString();
    }
}

bool IsFinite(const std::optional<double> &aValue)
{
    return aValue && std::isfinite(*aValue);
}

bool LimitsFinite(ELimitKind eKind, const std::optional<double> &aLow, const std::optional<double> &aHigh)
{
    const bool needLow = eKind == lkTwoSided || eKind == lkLower;
    const bool needHigh = eKind == lkTwoSided || eKind == lkUpper;
    // A limit that the kind does not use may be missing or infinite, so equality, text and no
    // limits give true.
    return (!needLow || IsFinite(aLow)) && (!needHigh || IsFinite(aHigh));
}

namespace {

// Why the limits the comparison needs are not both usable, else empty.
QString LimitProblem(ELimitKind eKind, const std::optional<double> &aLow, const std::optional<double> &aHigh)
{
    const bool needLow = eKind == lkTwoSided || eKind == lkLower;
    const bool needHigh = eKind == lkTwoSided || eKind == lkUpper;
    const bool badLow = needLow && !IsFinite(aLow);
    const bool badHigh = needHigh && !IsFinite(aHigh);
    if (badLow && badHigh)
        return QStringLiteral("the limits are not finite numbers");
    if (badLow)
        return QStringLiteral("the low limit is not a finite number");
    if (badHigh)
        return QStringLiteral("the high limit is not a finite number");
    // Both limits are known to hold numbers by now, so they can be read. Equal limits are refused
    // too.
    if (eKind == lkTwoSided && !(*aLow < *aHigh))
        return QStringLiteral("the low limit is not below the high limit");
    return QString();
}

} // namespace

TCapability Capability(ELimitKind eKind, const std::optional<double> &aLow, const std::optional<double> &aHigh,
    double rMean, const std::optional<double> &aSigma)
{
    if (eKind == lkEquality)
        return { std::nullopt, QStringLiteral("an equality check has no capability index") };
    if (eKind == lkText)
        return { std::nullopt, QStringLiteral("a text comparison has no capability index") };
    if (eKind == lkNone)
        return { std::nullopt, QStringLiteral("without limits there is no capability index") };
    const QString problem = LimitProblem(eKind, aLow, aHigh);
    if (!problem.isEmpty())
        return { std::nullopt, problem };
    if (!aSigma)
        return { std::nullopt, QStringLiteral("fewer than two values") };
    if (!(*aSigma > 0.0))
        return { std::nullopt, QStringLiteral("the values do not vary (σ = 0)") };
    const double threeSigma = 3.0 * *aSigma;
    // 0.0 fills the side without a limit, which may be empty and must not be read; the returns
    // below do not hand it out. With limits 0 and 10, mean 6 and sigma 1 the sides are 1.33 and 2,
    // so the index is 1.33. A mean beyond its limit gives a negative index.
    const double upper = eKind == lkLower ? 0.0 : (*aHigh - rMean) / threeSigma;
    const double lower = eKind == lkUpper ? 0.0 : (rMean - *aLow) / threeSigma;
    if (eKind == lkUpper)
        return { upper, QString() };
    if (eKind == lkLower)
        return { lower, QString() };
    return { std::min(upper, lower), QString() };
}

std::optional<double> SampleSigma(const TMoments &aMoments)
{
    if (aMoments.Values < 2)
        return std::nullopt;
    return std::sqrt(std::max(aMoments.M2, 0.0) / double(aMoments.Values - 1));
}

// Only the spread inside the subgroups counts; a shift between their means changes nothing. {1, 3}
// and {5, 7, 9} have M2 of 2 and 8 with 1 and 2 degrees of freedom, which gives sqrt(10 / 3) =
// 1.83.
std::optional<double> PooledSigma(const std::vector<TMoments> &aSubgroups)
{
    double m2 = 0.0;
    std::int64_t freedom = 0;
    for (const TMoments &group : aSubgroups) {
        if (group.Values < 2)
            continue;
        m2 += std::max(group.M2, 0.0);
        freedom += group.Values - 1;
    }
    if (freedom == 0)
        return std::nullopt;
    return std::sqrt(m2 / double(freedom));
}

THistogram HistogramAxis(
    double rMin, double rMax, const std::optional<double> &aLow, const std::optional<double> &aHigh, int iBins)
{
    double lo = rMin;
    double hi = rMax;
    for (const std::optional<double> &limit : { aLow, aHigh }) {
        if (IsFinite(limit)) {
            lo = std::min(lo, *limit);
            hi = std::max(hi, *limit);
        }
    }
    // A range without width is opened by a twentieth of the value's size, and by at least 0.05,
    // each way: a lone 5 gives 4.75 to 5.25, a lone 0 gives -0.05 to 0.05.
    if (!(hi - lo > 0.0)) {
        const double half = std::max(std::abs(lo), 1.0) / 20.0;
        lo -= half;
        hi += half;
    }
    const double span = hi - lo;
    THistogram axis;
    axis.Lo = lo - span / 20.0;
    // The bins share the span and both margins: for 0 to 10 with 22 bins, Lo is -0.5 and a bin is
    // 11 / 22 = 0.5 wide.
    axis.Width = (span + span / 10.0) / double(iBins);
    if (!std::isfinite(axis.Lo) || !std::isfinite(axis.Width) || !(axis.Width > 0.0))
        return THistogram();
    axis.Counts.assign(std::size_t(iBins), 0);
    return axis;
}
