#pragma once

// The arithmetic a report does on what the database summed: moments of
// groups taken together, deviations, capability indices and axes.

#include "ReportData.h"
#include "ReportSource.h"

// aInto and aFrom taken together, as if their values had been one group
// (Chan's pairwise update; a group without values changes only the counts).
void MergeMoments(TMoments &aInto, const TMoments &aFrom);

// Which limits a comparison judges against.
enum ELimitKind {
    lkTwoSided, // "LE..LE", "LT..LE", ...
    lkUpper, // "LE", "LT"
    lkLower, // "GE", "GT"
    lkEquality, // "EQ", "NE": a target, not a tolerance
    lkText, // "MATCH", "EXPR": no number was judged
    lkNone, // any other: a number without limits
};
ELimitKind LimitKind(const QString &sComparison);

// The index's name: "Ppk", "Ppu (upper limit only)", "Ppl (lower limit
// only)", or the same with C for the deviation within subgroups; empty
// where a comparison has no index.
QString IndexName(ELimitKind eKind, bool bWithin);

// min(USL - mean, mean - LSL) / 3 sigma, or the one side there is; with why
// not where it cannot be (a limit that is not a finite number, reversed
// limits, no deviation, no deviation to speak of).
TCapability Capability(ELimitKind eKind, const std::optional<double> &aLow, const std::optional<double> &aHigh,
    double rMean, const std::optional<double> &aSigma);

// The sample standard deviation of a group, none below two values.
std::optional<double> SampleSigma(const TMoments &aMoments);
// The deviation within subgroups: sqrt(sum M2 / sum (n - 1)), none where no
// subgroup has two values.
std::optional<double> PooledSigma(const std::vector<TMoments> &aSubgroups);

// The value axis of a measurement's charts: its values and its finite
// limits with a margin of a twentieth on each side; a single value gets a
// width of its own. Empty counts when the range is not finite.
THistogram HistogramAxis(double rMin, double rMax, const std::optional<double> &aLow,
    const std::optional<double> &aHigh, int iBins = ciHistogramBins);

bool IsFinite(const std::optional<double> &aValue);
// Whether the limits that the comparison judges against are finite numbers.
bool LimitsFinite(ELimitKind eKind, const std::optional<double> &aLow, const std::optional<double> &aHigh);
