/*
 * Collects a report's figures from a source of test runs with SQL for SQLite or PostgreSQL.
 * ReadReport hands the source, the options and an empty result to one TReader, which first fixes
 * the selected runs as the relation sel and then fills the result section by section. Where the
 * source has temporary tables, sel and the histogram axes p are made once as tables; otherwise the
 * statements carry them as common table expressions. Measurements take two passes: the first
 * yields moments per subgroup, from which the axes follow, the second counts values into the bins.
 */
#include "ReportQueries.h"

#include "ReportStats.h"

#include "engine/RunResults.h"

#include <algorithm>
#include <limits>
#include <map>

namespace {

// The runs with the columns every query uses: run_key (the key of the
// run's rows in nodes and measurements), dut (the serial, or the run's
// UUID where it had none: such a run is a unit of its own), started_ms
// (milliseconds since 1970 UTC), day and shown_at (the station's local date
// and time).
QString RunsSql(EReportDialect eDialect)
{
    // The start is text here, cut by position: 2024-05-01T08:30:00+02:00 gives the day 2024-05-01
    // and shown_at 2024-05-01 08:30:00. Column names and meanings must agree with the PostgreSQL
    // branch, since the statements built on top are shared. run_key is the run_id here and the
    // UUID there, which is why {key} differs too.
    if (eDialect == rdSqlite)
        return QStringLiteral(
            "SELECT r.run_id AS run_key, r.run_uuid AS run_uuid, d.label AS label, s.name AS station, "
            "r.socket AS socket, r.serial AS serial, coalesce(r.serial, r.run_uuid) AS dut, "
            "r.started_ms AS started_ms, substr(r.started_at, 1, 10) AS day, "
            "replace(substr(r.started_at, 1, 19), 'T', ' ') AS shown_at, r.outcome AS outcome, "
            "r.schema_version AS schema_version "
            "FROM runs r JOIN definitions d ON d.definition_id = r.definition_id "
            "JOIN stations s ON s.station_id = r.station_id");
    // The local time is the UTC time plus the run's own offset in seconds: 23:30 UTC with an
    // offset of 7200 becomes 01:30 on the next day. floor keeps a fraction of a millisecond from
    // rounding started_ms up. The UUID is cast to text wherever it stands beside a serial or is
    // shown.
    return QStringLiteral(
        "SELECT r.run_uuid AS run_key, CAST(r.run_uuid AS text) AS run_uuid, d.label AS label, s.name AS station, "
        "r.socket AS socket, r.serial AS serial, coalesce(r.serial, CAST(r.run_uuid AS text)) AS dut, "
        "CAST(floor(extract(epoch FROM r.started_at) * 1000) AS bigint) AS started_ms, "
        "to_char(r.started_at AT TIME ZONE 'UTC' + r.utc_offset * interval '1 second', 'YYYY-MM-DD') AS day, "
        "to_char(r.started_at AT TIME ZONE 'UTC' + r.utc_offset * interval '1 second', 'YYYY-MM-DD HH24:MI:SS') "
        "AS shown_at, r.outcome AS outcome, r.schema_version AS schema_version "
        "FROM runs r JOIN definitions d ON d.definition_id = r.definition_id "
        "JOIN stations s ON s.station_id = r.station_id");
}

// ua: each run with the unit's attempt at its definition (1: the first)
// over all of the source's runs; then the runs the filter takes ($1 to $4),
// numbered into blocks of consecutive runs and hours for the subgroups.
const char *const cAttempts
    = "rr AS ({runs}), "
      "ua AS (SELECT rr.*, row_number() OVER (PARTITION BY label, dut ORDER BY started_ms, run_key) AS attempt, "
      "count(*) OVER (PARTITION BY label, dut) AS attempts FROM rr)";
// The filter applies before the rows are numbered, so blocks count selected runs, while attempt
// and attempts were already fixed in ua: a second attempt stays 2 even if the filter drops the
// first. The division is of integers: with blocks of 5, rows 1 to 5 give block 0 and row 6 gives
// block 1. run_key breaks ties between equal starts, so the numbering is repeatable.
const char *const cSelected = "SELECT ua.*, (row_number() OVER (ORDER BY started_ms, run_key) - 1) / {block} AS block, "
                              "started_ms / 3600000 AS hour FROM ua {filter}";
// The same runs with only what the passes over the measurements read.
const char *const cSliced
    = "WITH rr AS ({runs}) SELECT run_key, (row_number() OVER (ORDER BY started_ms, run_key) - 1) / {block} "
      "AS block, started_ms / 3600000 AS hour FROM rr {filter}";
// A NULL parameter switches its condition off. The casts give PostgreSQL a type for a parameter
// that is merely tested for NULL. Days compare as text, which is right because they are written
// year, month, day; both ends are included.
const char *const cFilter = "WHERE (CAST($1 AS text) IS NULL OR label = CAST($1 AS text)) "
                            "AND (CAST($2 AS text) IS NULL OR station = CAST($2 AS text)) "
                            "AND (CAST($3 AS text) IS NULL OR day >= CAST($3 AS text)) "
                            "AND (CAST($4 AS text) IS NULL OR day <= CAST($4 AS text))";

// A measurement's value where it is a finite number, else NULL (SQLite
// keeps a NaN as NULL; PostgreSQL orders NaN above every number).
const char *const cFiniteValue
    = "CASE WHEN abs(m.value) <= CAST(1.7976931348623157e308 AS double precision) THEN m.value END";

// One row per run's measurement: what identifies the measurement, the
// run's subgroup, the value, whether it failed.
const char *const cMeasurementRows
    = "SELECT m.name AS k1, m.unit AS k2, m.comparison AS k3, m.low AS k4, m.high AS k5, s.{subgroup} AS k6, "
      "{finite} AS v, CASE WHEN m.verdict = 'failed' THEN 1 ELSE 0 END AS f "
      "FROM sel s CROSS JOIN measurements m WHERE m.{key} = s.run_key /*slice s.{subgroup} m*/";

// Each finite value in its bin of its measurement's histogram (p: the
// measurements' axes), the two end bins taking what lies beyond them. Most
// names are one measurement (single): the rest of its key is compared only
// where a name has several.
const char *const cHistogramRows
    = "SELECT gid AS k1, CASE WHEN b < 0 THEN 0 WHEN b >= bins THEN bins - 1 ELSE b END AS k2, v, 0 AS f FROM "
      "(SELECT p.gid AS gid, p.bins AS bins, {bin} AS b, m.value AS v "
      "FROM sel s CROSS JOIN measurements m CROSS JOIN p "
      "WHERE m.{key} = s.run_key /*slice s.block m*/ AND m.name = p.name AND (p.single = 1 OR (m.unit = p.unit "
      "AND m.comparison = p.comparison AND m.low IS NOT DISTINCT FROM p.low "
      "AND m.high IS NOT DISTINCT FROM p.high)) "
      "AND abs(m.value) <= CAST(1.7976931348623157e308 AS double precision)) AS binned";

// The units that failed each measurement, the most recent first, at most
// {shown} of them with how many there are in all.
const char *const cFailingUnits
    = "fu AS (SELECT m.name AS name, m.unit AS unit, m.comparison AS comparison, m.low AS low, m.high AS high, "
      "s.dut AS dut, count(*) AS failures, max(s.started_ms) AS last_ms "
      "FROM sel s CROSS JOIN measurements m WHERE m.{key} = s.run_key AND m.verdict = 'failed' "
      "GROUP BY m.name, m.unit, m.comparison, m.low, m.high, s.dut)";
// Partitioning treats NULL limits as equal, so a measurement without limits still forms one group.
// duts is counted here, before the rows are cut to the shown ones, and dut settles equal times.
// The ranking needs a relation of its own because a WHERE clause cannot use a window function of
// its own SELECT.
const char *const cRanked
    = "ranked AS (SELECT fu.*, row_number() OVER (PARTITION BY name, unit, comparison, low, high "
      "ORDER BY last_ms DESC, dut) AS rk, count(*) OVER (PARTITION BY name, unit, comparison, low, high) AS duts "
      "FROM fu)";
// The first five columns must stay in this order: KindKey builds the measurement's key from them,
// and ReadFailingUnits reads the other three by position.
const char *const cFailingUnitRows
    = "SELECT name, unit, comparison, low, high, dut, failures, duts FROM ranked WHERE rk <= {shown}";

// Six columns that rowAt reads by position. A unit that fails and then passes gives 2 runs, 1
// unit, 1 first attempt with 0 passed, and 1 last attempt with 1 passed. As attempts are numbered
// before the filter, a unit whose first run lies outside it adds nothing to the first attempts but
// still counts as a unit.
const char *const cYieldColumns
    = "count(*), count(DISTINCT dut), sum(CASE WHEN attempt = 1 THEN 1 ELSE 0 END), "
      "sum(CASE WHEN attempt = 1 AND outcome = 'passed' THEN 1 ELSE 0 END), "
      "sum(CASE WHEN attempt = attempts THEN 1 ELSE 0 END), "
      "sum(CASE WHEN attempt = attempts AND outcome = 'passed' THEN 1 ELSE 0 END) FROM sel ";

// The steps that failed on units' first attempts, counted once per unit.
const char *const cPareto
    = "SELECT s.label, n.number, n.caption, count(DISTINCT s.dut) FROM sel s CROSS JOIN nodes n "
      "WHERE n.{key} = s.run_key AND s.attempt = 1 AND s.outcome <> 'passed' AND n.kind = 'step' "
      "AND n.state LIKE 'failed%' GROUP BY s.label, n.number, n.caption ORDER BY s.label, 4 DESC, n.number";

// The most recent units tested more than once.
const char *const cChosenUnits = "chosen AS (SELECT label, dut, max(started_ms) AS last_ms FROM sel WHERE attempts > 1 "
                                 "GROUP BY label, dut ORDER BY last_ms DESC, label, dut LIMIT {units})";

// The columns of the histograms' axes, one row per measurement.
const char *const cAxisColumns = "gid, name, unit, comparison, low, high, lo, width, bins, single";

// Joins name, unit, comparison and the two limits into one text to look a measurement up by. aKey
// must hold at least five values; a sixth, the subgroup, is ignored, so the subgroups of one
// measurement share a key.
QString KindKey(const std::vector<TSqlValue> &aKey)
{
    QStringList parts;
    // The control character in front keeps a missing limit distinct from a text that reads null.
    for (std::size_t i = 0; i < 5; ++i)
        parts << (std::holds_alternative<std::monostate>(aKey[i]) ? QStringLiteral("\x1fnull") : SqlValueText(aKey[i]));
    return parts.join(QLatin1Char('\x1e'));
}

// The same key from a result row, whose columns 0 to 4 must be name, unit, comparison, low and
// high. Both overloads have to yield the same text for the same measurement, or FByKind does not
// find it.
QString KindKey(const TSqlRows &aRows, int iRow)
{
    std::vector<TSqlValue> key;
    for (int c = 0; c < 5; ++c)
        key.push_back(aRows.Value(iRow, c));
    return KindKey(key);
}

// One measurement while its subgroups are being gathered, before Summarise turns them into a
// report.
struct TKindGroups {
    // The five identifying values with their types and NULLs kept, as they are later bound as
    // parameters.
    std::vector<TSqlValue> Key;
    // Moments per block or hour, the subgroup's number in Key[5]; Summarise expects them sorted by
    // it.
    std::vector<TMoments> Subgroups;
};

// Serves one report: it holds references to the source, the options and the result, which must
// outlive it, and Read is meant to run once because the sections append to the result.
class TReader
{
public:
    TReader(TReportSource &aSource, const TReportOptions &aOptions, TReportData &aData)
        : FSource(aSource)
        , FOptions(aOptions)
        , FData(aData)
    {
    }

    void Read();

private:
    // The statement with the selected runs (sel) and further common table
    // expressions before its body.
    QString Sql(const QStringList &aCtes, const QString &sBody) const;
    QString Sql(const QString &sBody) const { return Sql({}, sBody); }
    QString Substituted(QString sSql) const;
    TSqlParams Params() const;
    // The one switch between temporary tables and common table expressions. Sql, Params and Axes
    // must agree on it, as it decides both the text of a statement and how many parameters go with
    // it.
    bool Materialised() const { return FSource.TemporaryTables(); }
    void Materialise();
    QString Axes(TSqlParams &aParams);
    void ReadOverview();
    void ReadVersions();
    void ReadYields();
    void ReadPareto();
    void ReadMeasurements();
    void ReadBlocks();
    void Summarise(const TKindGroups &aGroups, TMeasurementReport &aReport) const;
    void ReadHistograms();
    void ReadFailingUnits();
    void NoteOddMeasurements();
    void ReadUnitHistories();

    TReportSource &FSource;
    const TReportOptions &FOptions;
    TReportData &FData;
    // A subgroup's first and last run start.
    std::map<std::int64_t, std::pair<std::int64_t, std::int64_t>> FBlocks;
    // From a measurement's KindKey to its index in FData.Measurements, for rows that come from a
    // later statement.
    std::map<QString, std::size_t> FByKind;
    // Runs parallel to FData.Measurements: entry i holds the five typed key values of measurement
    // i, which Axes binds.
    std::vector<std::vector<TSqlValue>> FKindKeys;
};

// Turns a shared statement into one for the source's dialect. What is filled in comes from
// constants and the choice of subgroup; the filter's values stay bound parameters. The inserted
// texts hold no placeholders themselves, so the order is free at present, but a text that did hold
// one would have to be inserted before that one is replaced.
QString TReader::Substituted(QString sSql) const
{
    const bool sqlite = FSource.Dialect() == rdSqlite;
    sSql.replace(QLatin1String("{filter}"), QLatin1String(cFilter));
    // With the temporary schema named, a DROP or INSERT cannot reach a lasting table called sel or
    // p.
    sSql.replace(QLatin1String("{temp}"), sqlite ? QStringLiteral("temp.") : QStringLiteral("pg_temp."));
    // SQLite then stores p in the order of its primary key, so a search by name lands on the axis
    // itself. PostgreSQL has no such clause.
    sSql.replace(QLatin1String("{without_rowid}"), sqlite ? QStringLiteral(" WITHOUT ROWID") : QString());
    sSql.replace(QLatin1String("{runs}"), RunsSql(FSource.Dialect()));
    // The column of nodes and measurements that matches run_key as RunsSql defines it for the
    // dialect.
    sSql.replace(QLatin1String("{key}"), sqlite ? QStringLiteral("run_id") : QStringLiteral("run_uuid"));
    sSql.replace(QLatin1String("{block}"), QString::number(ciSubgroupRuns));
    sSql.replace(
        QLatin1String("{subgroup}"), FOptions.Subgroups == rsHour ? QStringLiteral("hour") : QStringLiteral("block"));
    sSql.replace(QLatin1String("{finite}"), QLatin1String(cFiniteValue));
    // SQLite's CAST truncates, PostgreSQL's rounds; a value below a
    // histogram's axis goes into its first bin either way.
    sSql.replace(QLatin1String("{bin}"),
        sqlite ? QStringLiteral("CAST((m.value - p.lo) / p.width AS INTEGER)")
               : QStringLiteral("CAST(floor((m.value - p.lo) / p.width) AS bigint)"));
    sSql.replace(QLatin1String("{shown}"), QString::number(ciFailingUnitsShown));
    sSql.replace(QLatin1String("{units}"), QString::number(ciUnitHistoryUnits));
    return sSql;
}

// Without temporary tables the result reads WITH rr, ua, sel, then the caller's expressions, then
// the body; with them sel is left out, and a statement without expressions has no WITH at all.
// Placeholders are filled last, so aCtes and sBody may both use them.
QString TReader::Sql(const QStringList &aCtes, const QString &sBody) const
{
    QStringList ctes = aCtes;
    // sel goes in front because the other expressions read from it, and in a plain WITH a name can
    // be used only after its definition.
    if (!Materialised())
        ctes.prepend(QString::fromLatin1(cAttempts) + QStringLiteral(", sel AS (%1)").arg(QLatin1String(cSelected)));
    const QString with = ctes.isEmpty() ? QString() : QStringLiteral("WITH ") + ctes.join(QStringLiteral(", ")) + ' ';
    return Substituted(with + sBody);
}

// The filter's values, which only the selection takes.
TSqlParams TReader::Params() const
{
    // The filter was bound when sel was created, so later statements have no $1 to $4 to bind.
    if (Materialised())
        return {};
    const TReportFilter &f = FOptions.Filter;
    return { SqlText(f.Definition), SqlText(f.Station), SqlText(f.Since), SqlText(f.Until) };
}

// A common table expression is computed again for every statement, and
// SQLite's joins search a table's index, not a list of values: the selected
// runs and the histograms' axes become temporary tables of the report's
// own, where the source keeps them; else common table expressions.
void TReader::Materialise()
{
    if (!Materialised())
        return;
    const TReportFilter &f = FOptions.Filter;
    const TSqlParams filter { SqlText(f.Definition), SqlText(f.Station), SqlText(f.Since), SqlText(f.Until) };
    // A table left from an earlier report on the same connection would make the CREATE fail.
    FSource.Prepare(Substituted(QStringLiteral("DROP TABLE IF EXISTS {temp}sel")), {});
    FSource.Query(Substituted(QStringLiteral("CREATE TEMP TABLE sel AS WITH %1 %2").arg(cAttempts, cSelected)), filter);
    // This selection must keep the same filter and order as the one above. If they differed, a
    // measurement's block number would mean other runs than in FBlocks, and the chart's points
    // would get wrong times.
    FSource.PrepareSlices(Substituted(QStringLiteral("CREATE TEMP TABLE sel AS %1").arg(cSliced)), filter);
    // PostgreSQL plans its joins by a table's statistics.
    if (FSource.Dialect() == rdPostgres)
        FSource.Prepare(QStringLiteral("ANALYZE pg_temp.sel"), {});
}

// Materialise comes first because the statements after it read sel. ReadOverview must precede the
// test for an empty selection, as it sets the counts tested there.
void TReader::Read()
{
    Materialise();
    ReadOverview();
    // With nothing selected the remaining sections stay empty, and a note tells an empty source
    // from a filter that matches nothing.
    if (FData.Runs == 0) {
        FData.Notes << (FData.AllRuns == 0
                ? QStringLiteral("The source holds no runs.")
                : QStringLiteral("No run of the %1 in the source matches the filter.").arg(FData.AllRuns));
        return;
    }
    ReadVersions();
    ReadYields();
    ReadPareto();
    ReadMeasurements();
    ReadUnitHistories();
}

// Aggregates without GROUP BY return exactly one row even when sel is empty, so row 0 can be read
// unchecked. The first count ignores the filter; the smallest and largest day are right as text
// because of the way days are written.
void TReader::ReadOverview()
{
    const TSqlRows rows = FSource.Query(
        Sql(QStringLiteral("SELECT (SELECT count(*) FROM runs), count(*), count(DISTINCT dut), min(day), max(day) "
                           "FROM sel")),
        Params());
    FData.AllRuns = rows.Int(0, 0);
    FData.Runs = rows.Int(0, 1);
    FData.Units = rows.Int(0, 2);
    FData.FirstDay = rows.Text(0, 3);
    FData.LastDay = rows.Text(0, 4);
}

// Counts the selected runs by record version and notes what a reader should know. Runs of one
// single version, from 2 up to ciResultsSchemaVersion, produce no note.
void TReader::ReadVersions()
{
    const TSqlRows rows = FSource.Query(
        Sql(QStringLiteral("SELECT schema_version, count(*) FROM sel GROUP BY schema_version ORDER BY 1")), Params());
    QStringList counts;
    for (int r = 0; r < rows.Rows(); ++r) {
        FData.Versions.push_back({ rows.Int(r, 0), rows.Int(r, 1) });
        counts << QStringLiteral("%1 (%2 runs)").arg(rows.Int(r, 0)).arg(rows.Int(r, 1));
    }
    if (FData.Versions.size() > 1)
        FData.Notes << QStringLiteral("The runs have records of several versions: %1.").arg(counts.join(", "));
    for (const TRecordVersion &version : FData.Versions) {
        if (version.Version < 2)
            FData.Notes << QStringLiteral("Records of version %1 (%2 runs) have no serial numbers and no "
                                          "measurements: each of their runs counts as a unit of its own in the "
                                          "yields, and they add nothing to the measurements.")
                               .arg(version.Version)
                               .arg(version.Runs);
        else if (version.Version > ciResultsSchemaVersion)
            FData.Notes << QStringLiteral("Records of version %1 (%2 runs) are newer than this Tevrin knows (%3): "
                                          "their fields are read as those of version %3.")
                               .arg(version.Version)
                               .arg(version.Runs)
                               .arg(ciResultsSchemaVersion);
    }
}

// The totals need a query of their own, since distinct units cannot be added up: a unit tested on
// two days counts once on each day and once, not twice, in its label's total. The rows of the
// totals leave Day and Station unset.
void TReader::ReadYields()
{
    // iFirst is the column where cYieldColumns begins: 3 after label, day and station, 1 after
    // label alone. The offsets follow the order of that list.
    const auto rowAt = [](const TSqlRows &aRows, int iRow, int iFirst) {
        TYieldRow row;
        row.Runs = aRows.Int(iRow, iFirst);
        row.Units = aRows.Int(iRow, iFirst + 1);
        row.FirstAttempts = aRows.Int(iRow, iFirst + 2);
        row.FirstPassed = aRows.Int(iRow, iFirst + 3);
        row.LastAttempts = aRows.Int(iRow, iFirst + 4);
        row.LastPassed = aRows.Int(iRow, iFirst + 5);
        return row;
    };
    const TSqlRows days = FSource.Query(Sql(QStringLiteral("SELECT label, day, station, ") + cYieldColumns
                                            + "GROUP BY label, day, station ORDER BY label, day, station"),
        Params());
    for (int r = 0; r < days.Rows(); ++r) {
        TYieldRow row = rowAt(days, r, 3);
        row.Label = days.Text(r, 0);
        row.Day = days.Text(r, 1);
        row.Station = days.Text(r, 2);
        FData.Yields.push_back(row);
    }
    const TSqlRows totals = FSource.Query(
        Sql(QStringLiteral("SELECT label, ") + cYieldColumns + "GROUP BY label ORDER BY label"), Params());
    for (int r = 0; r < totals.Rows(); ++r) {
        TYieldRow row = rowAt(totals, r, 1);
        row.Label = totals.Text(r, 0);
        FData.YieldTotals.push_back(row);
    }
}

// Rows arrive by label, the step that stopped the most units first. A step that fails twice within
// one first attempt counts once for the unit; a failure in a second attempt does not count.
void TReader::ReadPareto()
{
    const TSqlRows rows = FSource.Query(Sql(QLatin1String(cPareto)), Params());
    for (int r = 0; r < rows.Rows(); ++r)
        FData.Pareto.push_back({ rows.Text(r, 0), rows.Text(r, 1), rows.Text(r, 2), rows.Int(r, 3) });
}

// Notes when each subgroup began and ended. The column chosen must be the one {subgroup} stands
// for in the measurements' statement, as Summarise looks its numbers up here.
void TReader::ReadBlocks()
{
    const QString subgroup = FOptions.Subgroups == rsHour ? QStringLiteral("hour") : QStringLiteral("block");
    const TSqlRows rows = FSource.Query(
        Sql(QStringLiteral("SELECT %1, min(started_ms), max(started_ms) FROM sel GROUP BY %1").arg(subgroup)),
        Params());
    for (int r = 0; r < rows.Rows(); ++r)
        FBlocks[rows.Int(r, 0)] = { rows.Int(r, 1), rows.Int(r, 2) };
}

void TReader::ReadMeasurements()
{
    // Has to come before Summarise, which drops a chart point whose subgroups have no times here.
    ReadBlocks();
    std::map<QString, TKindGroups> kinds;
    // The 6 is the number of key columns, k1 to k6: five identify the measurement and the last is
    // the subgroup.
    for (TMoments &group : FSource.Moments(Sql(QLatin1String(cMeasurementRows)), 6, Params())) {
        TKindGroups &kind = kinds[KindKey(group.Key)];
        if (kind.Key.empty())
            kind.Key.assign(group.Key.begin(), group.Key.begin() + 5);
        // Moved last, after the key has been read from the group.
        kind.Subgroups.push_back(std::move(group));
    }
    // The map's order, by the text of the key and so by name first, becomes the order of the
    // measurements. Ids start at 1, while the gid used for histograms is the index and starts at
    // 0.
    for (auto &[key, groups] : kinds) {
        TMeasurementReport report;
        report.Id = int(FData.Measurements.size()) + 1;
        report.Kind = { SqlValueText(groups.Key[0]), SqlValueText(groups.Key[1]), SqlValueText(groups.Key[2]),
            SqlValueReal(groups.Key[3]), SqlValueReal(groups.Key[4]) };
        // Puts the subgroups in order of time, because blocks and hours both rise with the start.
        // They compare as integers, so 10 follows 9; the chart joins neighbours and relies on
        // this.
        std::sort(groups.Subgroups.begin(), groups.Subgroups.end(),
            [](const TMoments &a, const TMoments &b) { return SqlValueInt(a.Key[5]) < SqlValueInt(b.Key[5]); });
        Summarise(groups, report);
        // The size before push_back is the index this report is about to get.
        FByKind[key] = FData.Measurements.size();
        FKindKeys.push_back(groups.Key);
        FData.Measurements.push_back(std::move(report));
    }
    // These steps need the complete list: the histograms use the axes and FKindKeys, the failing
    // units use FByKind.
    ReadHistograms();
    ReadFailingUnits();
    NoteOddMeasurements();
}

// What the measurements' own sections say, gathered at the top.
void TReader::NoteOddMeasurements()
{
    QStringList notNumbers;
    QStringList badLimits;
    for (const TMeasurementReport &m : FData.Measurements) {
        // Measurements compared as text are passed over, since their results are not expected to
        // be numbers.
        if (m.Numeric && m.Values < m.Results)
            notNumbers << QStringLiteral("%1 (%2 of %3)").arg(m.Kind.Name).arg(m.Results - m.Values).arg(m.Results);
        if (!m.LimitsFinite)
            badLimits << m.Kind.Name;
    }
    if (!notNumbers.isEmpty())
        FData.Notes << QStringLiteral("Results that are not finite numbers (texts, NaN or infinities) are left out "
                                      "of the statistics of: %1.")
                           .arg(notNumbers.join(QStringLiteral(", ")));
    if (!badLimits.isEmpty())
        FData.Notes << QStringLiteral("Limits that are not finite numbers leave these measurements without a "
                                      "capability index: %1.")
                           .arg(badLimits.join(QStringLiteral(", ")));
}

// The subgroups' moments taken together into the measurement's own, its
// deviations, indices and the chart over time.
void TReader::Summarise(const TKindGroups &aGroups, TMeasurementReport &aReport) const
{
    // Merging the subgroups' moments gives the figures of the whole without reading the values
    // again.
    TMoments all;
    for (const TMoments &group : aGroups.Subgroups)
        MergeMoments(all, group);
    const ELimitKind kind = LimitKind(aReport.Kind.Comparison);
    aReport.Numeric = kind != lkText;
    aReport.LimitsFinite = LimitsFinite(kind, aReport.Kind.Low, aReport.Kind.High);
    aReport.Results = all.Rows;
    aReport.Failed = all.Flagged;
    aReport.Subgroups = std::int64_t(aGroups.Subgroups.size());
    // A text measurement keeps its counts of results, failures and subgroups, but gets no
    // statistics, histogram or series.
    if (!aReport.Numeric)
        return;
    aReport.Values = all.Values;
    aReport.Mean = all.Mean;
    aReport.Min = all.Min;
    aReport.Max = all.Max;
    aReport.Sigma = SampleSigma(all);
    aReport.SigmaWithin = PooledSigma(aGroups.Subgroups);
    aReport.IndexName = IndexName(kind, false);
    aReport.WithinName = IndexName(kind, true);
    // Both indices use the same limits and the overall mean; they differ only in the deviation,
    // over all values here and within subgroups below.
    aReport.Ppk = Capability(kind, aReport.Kind.Low, aReport.Kind.High, all.Mean, aReport.Sigma);
    aReport.Cpk = Capability(kind, aReport.Kind.Low, aReport.Kind.High, all.Mean, aReport.SigmaWithin);
    // If Ppk has a value, limits and mean are usable, so the missing deviation within subgroups is
    // the reason. That happens, for instance, when each subgroup holds a single value.
    if (!aReport.Cpk.Value && aReport.Ppk.Value && !aReport.SigmaWithin)
        aReport.Cpk.Why = QStringLiteral("no subgroup has two values");
    if (all.Values < all.Rows)
        aReport.Notes << QStringLiteral("%1 of %2 results are not finite numbers (a text, NaN or an infinity) and "
                                        "are left out of the statistics.")
                             .arg(all.Rows - all.Values)
                             .arg(all.Rows);
    // Without a finite value there is no range for an axis. The histogram's Counts stays empty,
    // and Axes skips the measurement for that.
    if (all.Values == 0)
        return;
    // Sets the axis only; ReadHistograms fills the bins in a second pass, because the range has to
    // be known first.
    aReport.Histogram = HistogramAxis(all.Min, all.Max, aReport.Kind.Low, aReport.Kind.High);
    // Consecutive subgroups taken together, so that a chart has at most
    // ciSeriesPoints points however many runs there are.
    const std::size_t count = aGroups.Subgroups.size();
    // Division rounded up. Were ciSeriesPoints 200, 450 subgroups would give 649 / 200 = 3 per
    // point and so 150 points, while 200 subgroups would give 1 each.
    const std::size_t per = (count + ciSeriesPoints - 1) / ciSeriesPoints;
    for (std::size_t first = 0; first < count; first += per) {
        TMoments merged;
        TSeriesPoint point;
        // Starting from the opposite extremes lets the first block found set both ends. If none is
        // found, FirstMs stays above LastMs, which marks the point as having no time.
        point.FirstMs = std::numeric_limits<std::int64_t>::max();
        point.LastMs = std::numeric_limits<std::int64_t>::min();
        for (std::size_t i = first; i < std::min(count, first + per); ++i) {
            const TMoments &group = aGroups.Subgroups[i];
            MergeMoments(merged, group);
            const auto block = FBlocks.find(SqlValueInt(group.Key[5]));
            if (block != FBlocks.end()) {
                point.FirstMs = std::min(point.FirstMs, block->second.first);
                point.LastMs = std::max(point.LastMs, block->second.second);
            }
        }
        // A stretch without finite values or times leaves no point, so a series may have fewer
        // points than groups.
        if (merged.Values == 0 || point.FirstMs > point.LastMs)
            continue;
        point.Values = merged.Values;
        point.Mean = merged.Mean;
        point.Min = merged.Min;
        point.Max = merged.Max;
        aReport.Series.push_back(point);
    }
}

// The axes of the measurements that have a histogram, as the relation p:
// a temporary table or (PostgreSQL) values bound after aParams' own.
QString TReader::Axes(TSqlParams &aParams)
{
    // Counts how many measurements share a name; those alone in theirs get single = 1, which
    // spares the join comparing unit, comparison and limits.
    std::map<QString, int> names;
    for (const TMeasurementReport &m : FData.Measurements)
        ++names[m.Kind.Name];
    QStringList rows;
    for (std::size_t i = 0; i < FData.Measurements.size(); ++i) {
        const THistogram &axis = FData.Measurements[i].Histogram;
        if (axis.Counts.empty())
            continue;
        // An INSERT numbers its parameters from $1. In the one large statement they go on after
        // those already bound: behind the filter's four, the first axis takes $5 to $14 and the
        // second $15 to $24.
        const int n = Materialised() ? 0 : int(aParams.size());
        QStringList values;
        // In the order of cAxisColumns and of row below; the three lists must change together. The
        // casts also give a NULL limit its type.
        const QStringList types { "bigint", "text", "text", "text", "double precision", "double precision",
            "double precision", "double precision", "bigint", "integer" };
        for (int c = 0; c < types.size(); ++c)
            values << QStringLiteral("CAST($%1 AS %2)").arg(n + c + 1).arg(types[c]);
        const std::vector<TSqlValue> &key = FKindKeys[i];
        const TSqlParams row { std::int64_t(i), key[0], key[1], key[2], key[3], key[4], axis.Lo, axis.Width,
            std::int64_t(axis.Counts.size()), std::int64_t(names[FData.Measurements[i].Kind.Name] == 1) };
        if (Materialised())
            FSource.Prepare(
                Substituted(
                    QStringLiteral("INSERT INTO {temp}p (%1) VALUES (%2)").arg(cAxisColumns, values.join(", "))),
                row);
        else
            aParams.insert(aParams.end(), row.begin(), row.end());
        rows << QLatin1Char('(') + values.join(QStringLiteral(", ")) + QLatin1Char(')');
    }
    // An empty text means that no expression has to be added, either because no measurement has an
    // axis or because the axes now stand in the table p.
    if (rows.isEmpty() || Materialised())
        return QString();
    return QStringLiteral("p(%1) AS (VALUES %2)").arg(cAxisColumns, rows.join(QStringLiteral(", ")));
}

// Fills the bins that Summarise laid out. The table p is created even if no axis follows, so the
// statement can still run and simply finds nothing.
void TReader::ReadHistograms()
{
    if (Materialised()) {
        FSource.Prepare(Substituted(QStringLiteral("DROP TABLE IF EXISTS {temp}p")), {});
        // gid belongs to the primary key because several measurements may bear the same name.
        FSource.Prepare(Substituted(QStringLiteral(
                            "CREATE TEMP TABLE p (gid bigint, name text, unit text, comparison text, "
                            "low double precision, high double precision, lo double precision, width double precision, "
                            "bins bigint, single integer, PRIMARY KEY (name, gid)){without_rowid}")),
            {});
    }
    TSqlParams params = Params();
    const QString axes = Axes(params);
    // Without an axis there would be no relation p for the statement to read.
    if (!Materialised() && axes.isEmpty())
        return;
    const QStringList ctes = axes.isEmpty() ? QStringList() : QStringList { axes };
    // The keys are gid and bin. On an axis from 0 with 10 bins of width 0.5, the value 1.2 gives
    // 2.4 and falls into bin 2; 7 gives 14 and is put into the last bin, 9.
    for (const TMoments &bin : FSource.Moments(Sql(ctes, QLatin1String(cHistogramRows)), 2, params)) {
        const auto gid = std::size_t(SqlValueInt(bin.Key[0]));
        const auto index = std::size_t(SqlValueInt(bin.Key[1]));
        // A negative number would have become a huge unsigned one, so these two comparisons catch
        // both ends of the range.
        if (gid < FData.Measurements.size() && index < FData.Measurements[gid].Histogram.Counts.size())
            FData.Measurements[gid].Histogram.Counts[index] += bin.Values;
    }
}

void TReader::ReadFailingUnits()
{
    const TSqlRows rows = FSource.Query(
        Sql({ QLatin1String(cFailingUnits), QLatin1String(cRanked) }, QLatin1String(cFailingUnitRows)), Params());
    for (int r = 0; r < rows.Rows(); ++r) {
        const auto kind = FByKind.find(KindKey(rows, r));
        if (kind == FByKind.end())
            continue;
        TMeasurementReport &report = FData.Measurements[kind->second];
        report.FailingUnits.push_back({ rows.Text(r, 5), rows.Int(r, 6) });
        // The same total stands on each row of a measurement, so setting it repeatedly does no
        // harm. It can exceed the number of units listed, which is capped at ciFailingUnitsShown.
        report.FailingUnitCount = rows.Int(r, 7);
    }
}

void TReader::ReadUnitHistories()
{
    // attempts counts runs outside the filter too, so a unit can qualify with a single selected
    // run. This total covers the retested units in the selection, while the histories below stop
    // at ciUnitHistoryUnits.
    const TSqlRows count
        = FSource.Query(Sql(QStringLiteral("SELECT count(*) FROM (SELECT label, dut FROM sel WHERE attempts > 1 "
                                           "GROUP BY label, dut) AS retested")),
            Params());
    FData.RetestedUnits = count.Int(0, 0);
    if (FData.RetestedUnits == 0)
        return;
    // Both statements choose their units anew. They agree because the choice is ordered by last
    // start, label and dut, which leaves no ties. run_uuid comes last and serves to attach the
    // failed steps.
    const TSqlRows runs
        = FSource.Query(Sql({ QLatin1String(cChosenUnits) },
                            "SELECT s.label, s.dut, s.attempt, s.attempts, s.shown_at, s.station, s.socket, s.outcome, "
                            "s.run_uuid FROM chosen c JOIN sel s ON s.label = c.label AND s.dut = c.dut "
                            "ORDER BY s.dut, s.label, s.attempt"),
            Params());
    const TSqlRows steps
        = FSource.Query(Sql({ QLatin1String(cChosenUnits) },
                            "SELECT s.run_uuid, n.number, n.caption FROM chosen c JOIN sel s ON s.label = c.label "
                            "AND s.dut = c.dut CROSS JOIN nodes n WHERE n.{key} = s.run_key AND n.kind = 'step' "
                            "AND n.state LIKE 'failed%' ORDER BY s.run_uuid, n.node_index"),
            Params());
    // Failed steps by run UUID, each as number and caption, in the order of node_index within the
    // run.
    std::map<QString, QStringList> failed;
    for (int r = 0; r < steps.Rows(); ++r)
        failed[steps.Text(r, 0)] << steps.Text(r, 1) + QLatin1Char(' ') + steps.Text(r, 2);
    for (int r = 0; r < runs.Rows(); ++r) {
        TUnitRun run;
        run.Label = runs.Text(r, 0);
        run.Unit = runs.Text(r, 1);
        run.Attempt = runs.Int(r, 2);
        run.Attempts = runs.Int(r, 3);
        run.Start = runs.Text(r, 4);
        run.Station = runs.Text(r, 5);
        run.Socket = runs.Int(r, 6);
        run.Outcome = runs.Text(r, 7);
        // A run without failed steps gets an empty list, which the map creates on access.
        run.FailedSteps = failed[runs.Text(r, 8)];
        FData.UnitRuns.push_back(run);
    }
}

} // namespace

// If the source reports itself unreadable, the result carries that reason with the name, dialect
// and options, and no query is made. Otherwise a temporary reader fills data before it is
// returned, so its references do not outlive the call.
TReportData ReadReport(TReportSource &aSource, const TReportOptions &aOptions)
{
    TReportData data;
    data.Source = aSource.Name();
    data.Fleet = aSource.Dialect() == rdPostgres;
    data.Options = aOptions;
    data.Unreadable = aSource.Unreadable();
    if (!data.Unreadable.isEmpty())
        return data;
    TReader(aSource, aOptions, data).Read();
    return data;
}
