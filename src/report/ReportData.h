#pragma once

// What a yield and measurement report says, as the queries found it and
// before it is drawn: the page (ReportPage) only formats these.

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <vector>

// Which runs a report covers; an absent field does not filter. Days are the
// station's own dates, "YYYY-MM-DD", both ends included.
struct TReportFilter {
    std::optional<QString> Since;
    std::optional<QString> Until;
    std::optional<QString> Definition;
    std::optional<QString> Station;
};

// The subgroups whose pooled deviation gives Cpk: 25 consecutive runs (in
// the order they started), or the hours of the clock.
enum EReportSubgroups { rsRuns, rsHour };
inline constexpr int ciSubgroupRuns = 25;

struct TReportOptions {
    TReportFilter Filter;
    EReportSubgroups Subgroups = rsRuns;
};

// One row of the yield table: a definition on one day at one station, or
// (Day and Station empty) the definition over the whole report. A unit's
// first attempt and its last one are counted over every run of it, so a
// retest outside the report's days still makes its first attempt a retest.
struct TYieldRow {
    QString Label;
    QString Day;
    QString Station;
    std::int64_t Runs = 0;
    std::int64_t Units = 0;
    std::int64_t FirstAttempts = 0;
    std::int64_t FirstPassed = 0;
    std::int64_t LastAttempts = 0;
    std::int64_t LastPassed = 0;
};

// A step that failed on units' first attempts: how many units.
struct TParetoRow {
    QString Label;
    QString Number;
    QString Caption;
    std::int64_t Units = 0;
};

// What identifies a measurement: its name, unit, comparison and limits.
// A measurement whose limits changed is two measurements.
struct TMeasurementKind {
    QString Name;
    QString Unit;
    QString Comparison;
    std::optional<double> Low;
    std::optional<double> High;
};

struct THistogram {
    double Lo = 0.0;
    double Width = 0.0;
    std::vector<std::int64_t> Counts;
    double Hi() const { return Lo + Width * double(Counts.size()); }
};

// Consecutive subgroups taken together, one point of a chart over time.
struct TSeriesPoint {
    std::int64_t FirstMs = 0;
    std::int64_t LastMs = 0;
    std::int64_t Values = 0;
    double Mean = 0.0;
    double Min = 0.0;
    double Max = 0.0;
};

struct TFailingUnit {
    QString Unit;
    std::int64_t Failures = 0;
};

// A capability index, or why there is none.
struct TCapability {
    std::optional<double> Value;
    QString Why;
};

struct TMeasurementReport {
    int Id = 0;
    TMeasurementKind Kind;
    bool Numeric = true; // false: a text or an expression was judged
    bool LimitsFinite = true; // the limits its comparison needs are numbers
    std::int64_t Results = 0; // every result, a number or not
    std::int64_t Values = 0; // the finite numbers among them
    std::int64_t Failed = 0;
    double Mean = 0.0;
    double Min = 0.0;
    double Max = 0.0;
    std::optional<double> Sigma; // overall, n - 1
    std::optional<double> SigmaWithin; // pooled over the subgroups
    std::int64_t Subgroups = 0;
    QString IndexName; // "Ppk", "Ppu (upper limit only)", ...; empty: none
    QString WithinName; // "Cpk", "Cpu (upper limit only)", ...
    TCapability Ppk;
    TCapability Cpk;
    QStringList Notes; // what is odd about this measurement's data
    THistogram Histogram; // no counts: no histogram
    std::vector<TSeriesPoint> Series;
    std::vector<TFailingUnit> FailingUnits; // the most recent ones
    std::int64_t FailingUnitCount = 0;
};

// A run of a unit that was tested more than once.
struct TUnitRun {
    QString Label;
    QString Unit; // the serial, or the run's UUID where it had none
    std::int64_t Attempt = 0;
    std::int64_t Attempts = 0;
    QString Start; // the station's local time, "YYYY-MM-DD HH:MM:SS"
    QString Station;
    std::int64_t Socket = 0;
    QString Outcome;
    QStringList FailedSteps; // "1.2. Current"
};

struct TRecordVersion {
    std::int64_t Version = 0;
    std::int64_t Runs = 0;
};

struct TReportData {
    QString Source; // the store's file or the fleet server, as shown
    bool Fleet = false;
    // Set when the source could not be read: the page says only this.
    QString Unreadable;
    TReportOptions Options;
    std::int64_t AllRuns = 0; // in the source, whatever the filter
    std::int64_t Runs = 0;
    std::int64_t Units = 0;
    QString FirstDay;
    QString LastDay;
    std::vector<TRecordVersion> Versions;
    QStringList Notes; // what is odd about the data as a whole
    std::vector<TYieldRow> Yields;
    std::vector<TYieldRow> YieldTotals;
    std::vector<TParetoRow> Pareto;
    std::vector<TMeasurementReport> Measurements;
    std::vector<TUnitRun> UnitRuns;
    std::int64_t RetestedUnits = 0;
};

// How many units a unit-history table and a failing-unit list show.
inline constexpr int ciUnitHistoryUnits = 50;
inline constexpr int ciFailingUnitsShown = 10;
inline constexpr int ciHistogramBins = 30;
inline constexpr int ciSeriesPoints = 60;
