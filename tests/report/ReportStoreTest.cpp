// The report's queries against real station stores written by the store's
// own writer, against stores it must refuse or explain, and against the
// test run's PostgreSQL server holding the same runs: both give the same
// figures.

#include "FleetTestSupport.h"

#include "fleet/FleetPump.h"
#include "fleet/FleetSchema.h"
#include "fleet/Pg.h"
#include "foundation/Uuid7.h"
#include "report/FleetReportSource.h"
#include "report/Report.h"
#include "report/ReportPage.h"
#include "report/ReportQueries.h"
#include "report/StoreReportSource.h"
#include "results/ResultsStore.h"
#include "results/Sqlite.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace {

constexpr double cdNan = std::numeric_limits<double>::quiet_NaN();
constexpr double cdInf = std::numeric_limits<double>::infinity();

// A run with the steps and measurements a test gives it.
class TReportRun : public TRunRecord
{
public:
    // Failed is set by the test and is not derived from the measurements, so a step can fail while
    // its values lie within their limits.
    struct TStep {
        QString Caption;
        std::vector<TMeasurement> Measurements;
        bool Failed = false;
    };

    // Runs made with the same label share definition, version, checksum, operator and station, so
    // they differ only in serial, start and steps. An empty aSerial makes a run without a serial
    // number. The checksum is "ab" 32 times, which gives the 64 hex digits of a SHA-256.
    TReportRun(const QString &sLabel, const std::optional<QString> &aSerial, const QDateTime &aStart)
    {
        FSummary.RunUuid = NewUuid7();
        FSummary.Definition = QStringLiteral("/station/%1.tvd").arg(sLabel);
        FSummary.Label = sLabel;
        FSummary.Version = QStringLiteral("1.0");
        FSummary.DefinitionSha256 = QStringLiteral("ab").repeated(32);
        FSummary.Operator = QStringLiteral("QA");
        FSummary.Station = QStringLiteral("EOL-1");
        FSummary.Serial = aSerial;
        FSummary.Start = aStart;
        FSummary.Duration = 2.0;
    }
    // Returns the run so that calls can be chained. The order of the calls gives the steps their
    // numbers: the first is 1.1., the second 1.2.
    TReportRun &Step(const QString &sCaption, std::vector<TMeasurement> aMeasurements, bool bFailed = false)
    {
        FSteps.push_back({ sCaption, std::move(aMeasurements), bFailed });
        return *this;
    }
    TRunSummary &Summary() { return FSummary; }
    // Works out the outcome on each call, so steps added later still count; one failed step fails
    // the run. FSummary is mutable for this, and an Outcome set through the other overload is
    // overwritten here.
    const TRunSummary &Summary() const override
    {
        bool failed = false;
        for (const TStep &step : FSteps)
            failed = failed || step.Failed;
        FSummary.Outcome = failed ? QStringLiteral("failed") : QStringLiteral("passed");
        return FSummary;
    }
    // Visits a parent node "1." and then the steps as its children, reusing one node object. The
    // node points into this run's members, so a visitor that keeps it must copy what it needs
    // before the next call.
    void ForEachNode(const std::function<void(const TRecordedNode &)> &aVisit) const override
    {
        TRecordedNode node;
        node.Values = &FNoValues;
        node.Measurements = &FNone;
        node.Number = QStringLiteral("1.");
        node.Caption = QStringLiteral("Test");
        node.State = QStringLiteral("ok");
        node.StartedMs = 0;
        node.ElapsedMs = 10;
        aVisit(node);
        for (std::size_t i = 0; i < FSteps.size(); ++i) {
            // The index starts at 0 and the numbering at 1, so FSteps[1] becomes "1.2.".
            node.Number = QStringLiteral("1.%1.").arg(i + 1);
            node.Caption = FSteps[i].Caption;
            node.Step = true;
            node.State = FSteps[i].Failed ? QStringLiteral("failed") : QStringLiteral("ok");
            node.Measurements = &FSteps[i].Measurements;
            aVisit(node);
        }
    }

private:
    mutable TRunSummary FSummary;
    std::vector<TStep> FSteps;
    TLoggedValues FNoValues;
    std::vector<TMeasurement> FNone;
};

// Judges the value itself, with both limits included: 5.4 in 4.75..5.25 is not passed, 5.25 is. A
// comparison with NaN is false, so a measurement with a NaN limit is recorded as not passed
// whatever its value.
TMeasurement Value(const QString &sName, double rValue, double rLow, double rHigh)
{
    return TMeasurement::Range(QString::number(rValue), rValue, rLow, rHigh, rValue >= rLow && rValue <= rHigh)
        .WithName(sName)
        .WithUnit(QStringLiteral("V"));
}

// Declared ahead because the slices test uses it before its definition further down.
void ExpectSame(const TReportData &a, const TReportData &b);

// A fixed offset of one hour from UTC keeps the start, and so the day a run belongs to,
// independent of the time zone of the machine.
const QDateTime &Morning()
{
    static const QDateTime start(QDate(2026, 5, 4), QTime(8, 0), QTimeZone(3600));
    return start;
}

class ReportStoreTest : public ::testing::Test
{
protected:
    // GoogleTest makes a new fixture for each test, so the folder and the store in it are not
    // shared between tests.
    QString File() const { return FDir.filePath(QStringLiteral("results.sqlite")); }
    // Opens the file anew for the report. The tests close their writing store first, by ending its
    // scope, so that the report sees only what has reached the file.
    TReportData Read(const TReportOptions &aOptions = TReportOptions())
    {
        TStoreReportSource source(File());
        return ReadReport(source, aOptions);
    }
    // Returns the first measurement of that name as a pointer into aData, which must outlive it. A
    // missing name is recorded as a failure and gives null, so callers assert on the pointer
    // before they use it.
    const TMeasurementReport *Find(const TReportData &aData, const QString &sName)
    {
        for (const TMeasurementReport &m : aData.Measurements) {
            if (m.Kind.Name == sName)
                return &m;
        }
        ADD_FAILURE() << "no measurement " << sName.toStdString();
        return nullptr;
    }
    // Units A (failed, then passed), B (passed), C (failed twice) and a run
    // without a serial, each with two measurements.
    void StoreUnits(TResultsStore &aStore)
    {
        int minute = 0;
        const auto run = [&](const std::optional<QString> &aSerial, double rVout, bool bFailSupply) {
            // Runs start one minute apart in the order of the calls, which decides what is a first
            // and what is a last attempt.
            TReportRun r(QStringLiteral("Board"), aSerial, Morning().addSecs(60 * minute++));
            r.Step(QStringLiteral("Supply"), { Value(QStringLiteral("Vout"), rVout, 4.75, 5.25) }, bFailSupply);
            // The counter has already moved on here, so the ripple values run from 13 to 18, all
            // below the limit of 50.
            r.Step(QStringLiteral("Ripple"),
                { TMeasurement::AtMost(QStringLiteral("12"), 12.0 + minute, 50.0, true)
                        .WithName(QStringLiteral("Ripple")) });
            aStore.Store(r);
        };
        // A fails at 08:00 and passes at 08:03; C fails at 08:02 and again at 08:05. The failing
        // values 5.4, 4.6 and 4.5 lie outside 4.75..5.25, in line with the failed step.
        run(QStringLiteral("A"), 5.4, true);
        run(QStringLiteral("B"), 5.0, false);
        run(QStringLiteral("C"), 4.6, true);
        run(QStringLiteral("A"), 5.1, false);
        run(std::nullopt, 4.9, false);
        run(QStringLiteral("C"), 4.5, true);
    }
    QTemporaryDir FDir;
};

TEST_F(ReportStoreTest, YieldsCountEachUnitsFirstAndLastAttempt)
{
    {
        TResultsStore store(File());
        StoreUnits(store);
    }
    const TReportData data = Read();
    ASSERT_TRUE(data.Unreadable.isEmpty()) << data.Unreadable.toStdString();
    EXPECT_EQ(data.Runs, 6);
    // A, B and C, and the run without a serial as a unit of its own.
    EXPECT_EQ(data.Units, 4);
    ASSERT_EQ(data.YieldTotals.size(), 1u);
    const TYieldRow &total = data.YieldTotals[0];
    EXPECT_EQ(total.FirstAttempts, 4);
    EXPECT_EQ(total.FirstPassed, 2); // B and the run without a serial
    EXPECT_EQ(total.LastAttempts, 4);
    EXPECT_EQ(total.LastPassed, 3); // A passed on its retest
    ASSERT_EQ(data.Pareto.size(), 1u);
    EXPECT_EQ(data.Pareto[0].Number, QStringLiteral("1.1."));
    EXPECT_EQ(data.Pareto[0].Caption, QStringLiteral("Supply"));
    EXPECT_EQ(data.Pareto[0].Units, 2); // A and C, C once though it failed twice
    EXPECT_EQ(data.RetestedUnits, 2);
    // Only the runs of retested units are listed, two of A and then two of C, so the last entry is
    // C's second attempt.
    ASSERT_EQ(data.UnitRuns.size(), 4u);
    EXPECT_EQ(data.UnitRuns[0].Unit, QStringLiteral("A"));
    EXPECT_EQ(data.UnitRuns[0].FailedSteps, QStringList { QStringLiteral("1.1. Supply") });
    EXPECT_EQ(data.UnitRuns[3].Attempt, 2);
    EXPECT_EQ(data.UnitRuns[3].Attempts, 2);
    const TMeasurementReport *vout = Find(data, QStringLiteral("Vout"));
    ASSERT_NE(vout, nullptr);
    EXPECT_EQ(vout->Values, 6);
    // 5.4, 4.6 and 4.5; two of them belong to C, hence two failing units below.
    EXPECT_EQ(vout->Failed, 3);
    EXPECT_EQ(vout->FailingUnitCount, 2);
    ASSERT_EQ(vout->FailingUnits.size(), 2u);
    EXPECT_EQ(vout->FailingUnits[0].Unit, QStringLiteral("C")); // the most recent first
    EXPECT_EQ(vout->FailingUnits[0].Failures, 2);
}

// Make receives the path of a file that does not exist yet and may leave it so. Unreadable tells a
// source that cannot be read, which must set an error, from one that merely has no runs to show,
// which must not.
struct TBadSourceRow {
    const char *Name;
    std::function<void(const QString &)> Make;
    TReportFilter Filter;
    const char *Says; // in the page, with the file's name replaced by FILE
    bool Unreadable;
};

TEST_F(ReportStoreTest, SourcesThatHoldNothingOrCannotBeReadGiveAPageThatSaysSo)
{
    const auto store = [](const QString &sFile) { TResultsStore store(sFile); };
    // Needs this for StoreUnits, whose six runs are the 6 in the expected texts.
    const auto units = [this](const QString &sFile) {
        TResultsStore store(sFile);
        StoreUnits(store);
    };
    // The stored runs all have the label Board and start on 2026-05-04, so the label Lid and a
    // last day of 2026-05-03 each match none. The quotes are written as &quot; because the text is
    // looked up in the finished HTML.
    const std::vector<TBadSourceRow> rows = {
        { "empty_store", store, {}, "The source holds no runs.", false },
        { "filter_matches_nothing", units, { std::nullopt, std::nullopt, QStringLiteral("Lid"), std::nullopt },
            "No run of the 6 in the source matches the filter.", false },
        { "days_before_any_run", units, { std::nullopt, QStringLiteral("2026-05-03"), std::nullopt, std::nullopt },
            "No run of the 6 in the source matches the filter.", false },
        { "missing_file", [](const QString &) {}, {}, "Results store &quot;FILE&quot;: no such file", true },
        { "not_a_database",
            [](const QString &sFile) {
                ASSERT_TRUE(QFile(sFile).open(QIODevice::WriteOnly));
                QFile f(sFile);
                ASSERT_TRUE(f.open(QIODevice::WriteOnly));
                // The file exists and is not empty but lacks the SQLite header, so it fails as a
                // database and not as a missing file.
                f.write(QByteArray(4096, 'x'));
            },
            {}, "file is not a database", true },
        { "other_database", [](const QString &sFile) { TSqliteDb(sFile, true).Exec("CREATE TABLE t (x)"); }, {},
            "&quot;FILE&quot; is not a Tevrin results store", true },
        { "newer_schema",
            [](const QString &sFile) {
                {
                    TResultsStore store(sFile);
                }
                // Raised only after the store is closed, on a file that is otherwise a regular
                // store, so the version alone is the reason to refuse it.
                TSqliteDb(sFile, false).Exec("PRAGMA user_version=99");
            },
            {}, "&quot;FILE&quot; was made by a newer Tevrin (schema 99; this one reads KNOWN and older)", true },
    };
    int n = 0;
    for (const TBadSourceRow &row : rows) {
        SCOPED_TRACE(row.Name);
        // A new name for each row: missing_file depends on nothing being there, and the others
        // must not find the file of the row before.
        const QString file = FDir.filePath(QStringLiteral("%1.sqlite").arg(++n));
        row.Make(file);
        TReportRequest request;
        request.StoreFile = file;
        request.Options.Filter = row.Filter;
        const TReportOutcome outcome = MakeReport(request);
        const QString page = QString::fromUtf8(outcome.Page);
        // Puts the real path and the schema version of this build into the expected text, so a new
        // schema version needs no change in the table.
        EXPECT_TRUE(
            page.contains(QString::fromUtf8(row.Says)
                              .replace(QLatin1String("FILE"), file)
                              .replace(QLatin1String("KNOWN"), QString::number(TResultsStore::ciSchemaVersion))))
            << page.toStdString();
        // Error must be set for unreadable sources and empty for the others, while the page
        // carries the explanation in both cases.
        EXPECT_EQ(outcome.Error.isEmpty(), !row.Unreadable) << outcome.Error.toStdString();
        // The page must be complete to its closing tags even when the source could not be read.
        EXPECT_TRUE(page.endsWith(QLatin1String("</body></html>\n")));
    }
}

// Texts where numbers belong, limits that SQLite keeps as NULL (NaN) or as
// infinities, through the store's own writer.
TEST_F(ReportStoreTest, ValuesAndLimitsThatAreNotNumbersGiveNoWrongIndex)
{
    {
        TResultsStore store(File());
        for (int i = 0; i < 6; ++i) {
            TReportRun r(QStringLiteral("Board"), QStringLiteral("SN-%1").arg(i), Morning().addSecs(60 * i));
            TMeasurement open = Value(QStringLiteral("Current"), 0.0, 10.0, 20.0);
            // Runs 0 and 3 hold the text OPEN in place of a number; the others get 15, 16, 18 and
            // 19.
            if (i % 3 == 0) {
                open.Value.reset();
                open.Text = QStringLiteral("OPEN");
                open.Passed = false;
            } else {
                open.Value = 14.0 + i;
            }
            // Gain has a NaN low limit, Offset an infinite low limit, Leak an infinite high limit
            // as its only one, and Firmware compares texts. Only Current has two finite limits.
            r.Step(QStringLiteral("Supply"),
                { open, Value(QStringLiteral("Gain"), 3.0 + 0.1 * i, cdNan, 10.0),
                    Value(QStringLiteral("Offset"), 1.0 + 0.1 * i, -cdInf, 5.0),
                    TMeasurement::AtMost(QStringLiteral("x"), 2.0 + i, cdInf, true).WithName(QStringLiteral("Leak")),
                    TMeasurement::Match(QStringLiteral("1.2"), QStringLiteral("1.2"), true)
                        .WithName(QStringLiteral("Firmware")) },
                i % 3 == 0);
            store.Store(r);
        }
    }
    const TReportData data = Read();
    const TMeasurementReport *current = Find(data, QStringLiteral("Current"));
    ASSERT_NE(current, nullptr);
    EXPECT_EQ(current->Results, 6);
    // Results counts all six runs, Values only the four that hold a number; the mean of 17 is
    // taken over those four.
    EXPECT_EQ(current->Values, 4);
    EXPECT_DOUBLE_EQ(current->Mean, (15.0 + 16.0 + 18.0 + 19.0) / 4.0);
    EXPECT_TRUE(current->Ppk.Value.has_value());
    EXPECT_TRUE(current->Notes.join(' ').contains(QStringLiteral("2 of 6 results are not finite numbers")));
    // NaN comes back from the store as a missing limit and minus infinity as itself, yet both must
    // lead to the same reason. A missing limit must not turn the two-sided check into an
    // upper-only one, which would give an index.
    for (const char *name : { "Gain", "Offset" }) {
        SCOPED_TRACE(name);
        const TMeasurementReport *m = Find(data, QString::fromLatin1(name));
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->Values, 6);
        EXPECT_FALSE(m->Ppk.Value.has_value());
        EXPECT_FALSE(m->Cpk.Value.has_value());
        EXPECT_EQ(m->Ppk.Why, QStringLiteral("the low limit is not a finite number"));
        EXPECT_FALSE(m->LimitsFinite);
    }
    const TMeasurementReport *leak = Find(data, QStringLiteral("Leak"));
    ASSERT_NE(leak, nullptr);
    EXPECT_EQ(leak->Ppk.Why, QStringLiteral("the high limit is not a finite number"));
    const TMeasurementReport *firmware = Find(data, QStringLiteral("Firmware"));
    ASSERT_NE(firmware, nullptr);
    // A text comparison still counts its results but takes no part in the statistics.
    EXPECT_FALSE(firmware->Numeric);
    EXPECT_EQ(firmware->Results, 6);
    // The names come in alphabetical order and not in the order of the steps. Firmware is absent,
    // since it has no limits that could fail to be finite.
    EXPECT_TRUE(data.Notes.join(' ').contains(
        QStringLiteral("Limits that are not finite numbers leave these measurements without a capability index: "
                       "Gain, Leak, Offset.")));
    const QString page = QString::fromUtf8(ReportPage(data, QDateTime::currentDateTime()));
    EXPECT_TRUE(page.contains(QStringLiteral("A text comparison: no statistics.")));
    // Every exact value on the page is a finite number.
    EXPECT_FALSE(page.contains(QStringLiteral("=\"nan"), Qt::CaseInsensitive));
    EXPECT_FALSE(page.contains(QStringLiteral("inf\""), Qt::CaseInsensitive));
    // The infinite limit is still shown to the reader, as a sign in the cell and not as an
    // attribute value.
    EXPECT_TRUE(page.contains(QStringLiteral("<td class=\"low why\">−∞</td>")));
}

TEST_F(ReportStoreTest, RunsOfSeveralRecordVersionsAreNamed)
{
    {
        TResultsStore store(File());
        StoreUnits(store);
        // One run has no serial and one belongs to B, so versions 1 and 3 get a run each and the
        // four runs of A and C keep version 2.
        store.Database().Exec("UPDATE runs SET schema_version = 1 WHERE serial IS NULL");
        store.Database().Exec("UPDATE runs SET schema_version = 3 WHERE serial = 'B'");
    }
    const TReportData data = Read();
    const QString notes = data.Notes.join(QLatin1Char('\n'));
    EXPECT_TRUE(notes.contains(
        QStringLiteral("The runs have records of several versions: 1 (1 runs), 2 (4 runs), 3 (1 runs).")))
        << notes.toStdString();
    EXPECT_TRUE(notes.contains(QStringLiteral("Records of version 1 (1 runs) have no serial numbers")));
    EXPECT_TRUE(notes.contains(QStringLiteral("Records of version 3 (1 runs) are newer than this Tevrin knows (2)")));
    // The notes only explain: runs of an older or newer record version still count in the yield.
    EXPECT_EQ(data.YieldTotals.at(0).Runs, 6);
}

// A report reads; it never brings an older store up to date, nor writes.
TEST_F(ReportStoreTest, AnOlderStoreIsReadAsItIs)
{
    {
        TResultsStore store(File());
        StoreUnits(store);
        // Takes away a table and lowers the version number, so that the file looks like a store of
        // schema 1.
        store.Database().Exec("DROP TABLE fleet_status; PRAGMA user_version=1");
    }
    // Read once the writing store is closed and before the report opens the file, so a difference
    // found later comes from the report.
    const QByteArray before = [this] {
        QFile f(File());
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }();
    const TReportData data = Read();
    EXPECT_TRUE(data.Unreadable.isEmpty()) << data.Unreadable.toStdString();
    EXPECT_EQ(data.Runs, 6);
    // Still 1, so the report did not migrate the store on opening it.
    EXPECT_EQ(TSqliteDb(File(), false).QueryInt("PRAGMA user_version"), 1);
    QFile after(File());
    ASSERT_TRUE(after.open(QIODevice::ReadOnly));
    // Compares the whole file byte by byte, which also catches a write that leaves the version
    // alone.
    EXPECT_EQ(after.readAll(), before);
}

// The page holds sums, not runs: twice the runs (over more subgroups than a
// chart has points) add a day's rows to the yield table and nothing else.
TEST_F(ReportStoreTest, ThePageNeedsNothingElseAndDoesNotGrowWithTheRuns)
{
    QByteArray pages[2];
    for (int size = 0; size < 2; ++size) {
        const QString file = FDir.filePath(QStringLiteral("runs%1.sqlite").arg(size));
        {
            TResultsStore store(file);
            // SQLite then does not wait for the disk at each commit, which matters with thousands
            // of stored runs; the file is thrown away after the test, so a crash costs nothing.
            store.Database().Exec("PRAGMA synchronous=OFF");
            // At 97 seconds apart, 1500 runs reach into the third calendar day of the runs' time
            // zone and 3000 into the fourth.
            const int runs = size == 0 ? 1500 : 3000;
            for (int i = 0; i < runs; ++i) {
                // Each serial occurs once, so no unit is retested and the list of retested units
                // cannot lengthen the page.
                TReportRun r(QStringLiteral("Board"), QStringLiteral("SN-%1").arg(i), Morning().addSecs(97 * i));
                std::vector<TMeasurement> values;
                for (int m = 0; m < 2; ++m)
                    values.push_back(
                        Value(QStringLiteral("M%1").arg(m), 5.0 + 0.05 * std::sin(i * 0.7 + m), 4.75, 5.25));
                // Every 40th run fails by its flag alone: the values stay within 4.95..5.05,
                // inside the limits.
                r.Step(QStringLiteral("Measure"), values, i % 40 == 0);
                store.Store(r);
            }
        }
        TReportRequest request;
        request.StoreFile = file;
        const TReportOutcome outcome = MakeReport(request);
        ASSERT_TRUE(outcome.Error.isEmpty()) << outcome.Error.toStdString();
        pages[size] = outcome.Page;
    }
    // These strings would mark a script, a link or a resource loaded from elsewhere; the page has
    // to work as a single file.
    for (const char *outside : { "<script", "src=", "href=", "url(", "http:", "https:", "@import" })
        EXPECT_FALSE(pages[1].contains(outside)) << outside;
    // Leaves 2048 bytes for the added yield rows and for longer numbers, far less than one entry
    // for each of the 1500 extra runs would take.
    EXPECT_LT(pages[1].size(), pages[0].size() + 2048) << pages[0].size() << " and " << pages[1].size();
}

// Slices of the runs summed by several connections side by side give what
// one connection sums.
TEST_F(ReportStoreTest, SlicesGiveTheFiguresOfOneConnection)
{
    {
        TResultsStore store(File());
        store.Database().Exec("PRAGMA synchronous=OFF");
        for (int i = 0; i < 300; ++i) {
            // Serials repeat after 250 runs, so SN-0 to SN-49 have two attempts more than a day
            // apart. First and last attempts must come out right even when they are far from each
            // other.
            TReportRun r(QStringLiteral("Board"), QStringLiteral("SN-%1").arg(i % 250), Morning().addSecs(400 * i));
            // Vout swings by 0.3 around 5.0 and so passes its limits now and then, and the NaN
            // limit of Gain takes the path without an index.
            r.Step(QStringLiteral("Supply"),
                { Value(QStringLiteral("Vout"), 5.0 + 0.3 * std::sin(i * 1.3), 4.75, 5.25),
                    Value(QStringLiteral("Gain"), 3.0 + 0.01 * i, cdNan, 10.0) },
                i % 11 == 0);
            store.Store(r);
        }
    }
    // Grouping by runs and by hour forms the subgroups differently, so both are checked against
    // the slicing.
    for (EReportSubgroups subgroups : { rsRuns, rsHour }) {
        TReportOptions options;
        options.Subgroups = subgroups;
        TStoreReportSource sliced(File());
        sliced.SetSlices(4);
        TStoreReportSource alone(File());
        // One slice is the reference: the same source class without any merging between
        // connections.
        alone.SetSlices(1);
        const TReportData many = ReadReport(sliced, options);
        ASSERT_TRUE(many.Unreadable.isEmpty()) << many.Unreadable.toStdString();
        ExpectSame(ReadReport(alone, options), many);
    }
}

// The same runs in the fleet database give the same figures, from the same
// queries.
class ReportFleetTest : public FleetTest::TFleetServerTest
{
};

// Compares two reports of the same runs. Counts, names, notes and reasons must be equal; means and
// deviations may differ by rounding, because sums taken in another order round differently. A
// failed ASSERT leaves only this function, not the test that called it.
void ExpectSame(const TReportData &a, const TReportData &b)
{
    // The tolerance is relative above 1 and absolute below: 1.5e-8 for a mean of 15, 1e-9 for one
    // of 0.2. A NaN on either side makes the comparison false and so shows up as a failure.
    const auto close = [](double x, double y) { return std::abs(x - y) <= 1e-9 * std::max(1.0, std::abs(x)); };
    EXPECT_EQ(a.Runs, b.Runs);
    EXPECT_EQ(a.Units, b.Units);
    EXPECT_EQ(a.Notes, b.Notes);
    // The loops index both lists with a's size, so a different length has to end the comparison
    // first; the same holds for the lists below.
    ASSERT_EQ(a.Yields.size(), b.Yields.size());
    for (std::size_t i = 0; i < a.Yields.size(); ++i) {
        EXPECT_EQ(a.Yields[i].Day, b.Yields[i].Day);
        EXPECT_EQ(a.Yields[i].FirstPassed, b.Yields[i].FirstPassed);
        EXPECT_EQ(a.Yields[i].LastPassed, b.Yields[i].LastPassed);
        EXPECT_EQ(a.Yields[i].Units, b.Yields[i].Units);
    }
    ASSERT_EQ(a.Pareto.size(), b.Pareto.size());
    for (std::size_t i = 0; i < a.Pareto.size(); ++i)
        EXPECT_EQ(a.Pareto[i].Units, b.Pareto[i].Units);
    ASSERT_EQ(a.Measurements.size(), b.Measurements.size());
    for (std::size_t i = 0; i < a.Measurements.size(); ++i) {
        const TMeasurementReport &x = a.Measurements[i];
        const TMeasurementReport &y = b.Measurements[i];
        SCOPED_TRACE(x.Kind.Name.toStdString());
        EXPECT_EQ(x.Kind.Name, y.Kind.Name);
        EXPECT_EQ(x.Results, y.Results);
        EXPECT_EQ(x.Values, y.Values);
        EXPECT_EQ(x.Failed, y.Failed);
        EXPECT_TRUE(close(x.Mean, y.Mean)) << x.Mean << " " << y.Mean;
        // Presence is compared on its own, because the comparison of the values is skipped when
        // one side has none.
        EXPECT_EQ(x.Sigma.has_value(), y.Sigma.has_value());
        if (x.Sigma && y.Sigma) {
            EXPECT_TRUE(close(*x.Sigma, *y.Sigma));
        }
        // The reasons are compared as texts, so an index missing on one side with a reason given
        // is noticed here even though the values below are then skipped.
        EXPECT_EQ(x.Ppk.Why, y.Ppk.Why);
        EXPECT_EQ(x.Cpk.Why, y.Cpk.Why);
        if (x.Cpk.Value && y.Cpk.Value) {
            EXPECT_TRUE(close(*x.Cpk.Value, *y.Cpk.Value));
        }
        // Equal counts in each bin also need both sides to have chosen the same axis; the series
        // are compared by length only.
        EXPECT_EQ(x.Histogram.Counts, y.Histogram.Counts);
        EXPECT_EQ(x.Series.size(), y.Series.size());
        EXPECT_EQ(x.FailingUnitCount, y.FailingUnitCount);
    }
    EXPECT_EQ(a.UnitRuns.size(), b.UnitRuns.size());
}

TEST_F(ReportFleetTest, TheFleetDatabaseGivesTheStoresFigures)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("results.sqlite"));
    {
        TResultsStore store(file);
        // The 80 runs mix the cases that could be treated differently by the two databases: two
        // labels, runs without a serial, serials that return after 60 runs, text in place of a
        // number and a NaN limit. Half an hour apart, they end at 23:30 on the second day.
        for (int i = 0; i < 80; ++i) {
            TReportRun r(i % 4 == 0 ? QStringLiteral("Lid") : QStringLiteral("Board"),
                i % 9 == 0 ? std::nullopt : std::optional<QString>(QStringLiteral("SN-%1").arg(i % 60)),
                Morning().addSecs(1800 * i));
            TMeasurement current = Value(QStringLiteral("Current"), 15.0 + std::cos(i), 10.0, 20.0);
            if (i % 13 == 0) {
                current.Value.reset();
                current.Text = QStringLiteral("OPEN");
                current.Passed = false;
            }
            r.Step(QStringLiteral("Supply"),
                { Value(QStringLiteral("Vout"), 5.0 + 0.2 * std::sin(i), 4.75, 5.25), current,
                    Value(QStringLiteral("Gain"), 3.0 + 0.1 * i, cdNan, 10.0) },
                i % 7 == 0);
            store.Store(r);
        }
    }
    {
        // The tables must exist before the pump can send anything to them.
        TPgConnection conn(Connection());
        MigrateFleet(conn, FleetSqlFolder());
    }
    TFleetPump pump(Connection(), file);
    // Each pass may send only part of the runs, so it is repeated until a pass reports something
    // other than sent.
    while (pump.Pass().Result == TFleetPump::fpSent) { }
    // The loop also ends when a pass fails, so this makes sure that it stopped because nothing was
    // left.
    ASSERT_EQ(pump.State().Waiting, 0);
    for (EReportSubgroups subgroups : { rsRuns, rsHour }) {
        // Once without a filter and once with all four fields set; the label Board then drops the
        // 20 Lid runs.
        for (const TReportFilter &filter : { TReportFilter(),
                 TReportFilter { QStringLiteral("2026-05-04"), QStringLiteral("2026-05-05"), QStringLiteral("Board"),
                     QStringLiteral("EOL-1") } }) {
            TReportOptions options;
            options.Subgroups = subgroups;
            options.Filter = filter;
            TStoreReportSource store(file);
            TFleetReportSource fleet(Connection());
            const TReportData fromStore = ReadReport(store, options);
            const TReportData fromFleet = ReadReport(fleet, options);
            ASSERT_TRUE(fromFleet.Unreadable.isEmpty()) << fromFleet.Unreadable.toStdString();
            // Two empty reports would agree as well, so the filter must leave some runs to
            // compare.
            EXPECT_GT(fromStore.Runs, 0);
            ExpectSame(fromStore, fromFleet);
            // One connection alone sums what the slices sum side by side.
            TFleetReportSource alone(Connection());
            alone.SetSlices(1);
            ExpectSame(ReadReport(alone, options), fromFleet);
        }
    }
    // A reader that may keep no temporary tables reads in a read-only
    // transaction, with the selection as a common table expression.
    const QString reader = QStringLiteral("tevrin_report_reader_%1").arg(QCoreApplication::applicationPid());
    {
        TPgConnection admin(Connection());
        // Roles belong to the whole PostgreSQL server and not to one database, so the process id
        // in the name keeps test programs that run side by side apart.
        admin.Exec(QStringLiteral("CREATE ROLE %1 LOGIN").arg(reader).toUtf8().constData());
        // PostgreSQL grants this right to PUBLIC by default, and every role has what PUBLIC has,
        // so taking it from the new role alone would change nothing.
        admin.Exec(
            QStringLiteral("REVOKE TEMPORARY ON DATABASE %1 FROM PUBLIC").arg(DatabaseName()).toUtf8().constData());
        // Covers the tables that exist at this moment, so it has to follow the migration.
        admin.Exec(
            QStringLiteral("GRANT SELECT ON ALL TABLES IN SCHEMA public TO %1").arg(reader).toUtf8().constData());
    }
    {
        TFleetReportSource limited(FleetTest::With(Connection(), QStringLiteral("user=") + reader));
        // Confirms that the source noticed the missing right; otherwise the comparison below would
        // only repeat the one with temporary tables.
        EXPECT_FALSE(limited.TemporaryTables());
        TStoreReportSource store(file);
        const TReportData fromStore = ReadReport(store, TReportOptions());
        const TReportData fromLimited = ReadReport(limited, TReportOptions());
        ASSERT_TRUE(fromLimited.Unreadable.isEmpty()) << fromLimited.Unreadable.toStdString();
        ExpectSame(fromStore, fromLimited);
    }
    TPgConnection admin(Connection());
    // Takes back the role's grants first, since PostgreSQL refuses to drop a role that still holds
    // privileges. The reader's own connection has ended with the scope above.
    admin.Exec(QStringLiteral("DROP OWNED BY %1").arg(reader).toUtf8().constData());
    admin.Exec(QStringLiteral("DROP ROLE %1").arg(reader).toUtf8().constData());
}

} // namespace
