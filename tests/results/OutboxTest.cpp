// The results store as the fleet's outbox: the waiting runs, oldest first
// and whole, the mark after the server took them, and what the uploaders
// last met.

#include "SyntheticRun.h"

#include "results/Outbox.h"
#include "results/ResultsStore.h"
#include "results/Sqlite.h"
#include "results/StoreSchema.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Checks the upload queue that an outbox reads out of a results store. Tests open a store on a
// file in a temporary folder, put runs in and build the outbox on that same store. Next hands out
// waiting runs within a run limit and a row limit, and the row ids it returns are what
// MarkUploaded takes to end their wait. State sums up what still waits, with the last error and
// the upload time, so tests read it after a change.
class OutboxTest : public ::testing::Test
{
protected:
    QString File() const { return FDir.filePath(QStringLiteral("results.sqlite")); }

    // iRuns runs of iSteps steps with two measurements each; their uuids.
    std::vector<QString> StoreRuns(TResultsStore &aStore, int iRuns, int iSteps = 3)
    {
        std::vector<QString> uuids;
        for (int i = 0; i < iRuns; ++i) {
            TSyntheticRun run(iSteps, 2, QStringLiteral("SN-%1").arg(i));
            // Start moves on by i seconds, so the order of storing is also the order of age and
            // the returned uuids can serve as the expected outbox order.
            run.Summary().Start = run.Summary().Start.addSecs(i);
            aStore.Store(run);
            uuids.push_back(run.Summary().RunUuid);
        }
        return uuids;
    }

    // Keeps the order of the batch, so one vector comparison checks which runs came and in what
    // sequence.
    static std::vector<QString> Uuids(const std::vector<TOutboxRun> &aRuns)
    {
        std::vector<QString> uuids;
        for (const TOutboxRun &run : aRuns)
            uuids.push_back(run.RunUuid);
        return uuids;
    }

    // Made anew for each test and removed with the fixture, after the stores local to the test
    // body are gone.
    QTemporaryDir FDir;
};

TEST_F(OutboxTest, WaitingRunsComeOldestFirstWithEverythingTheStoreHolds)
{
    TResultsStore store(File());
    TSyntheticRun run(2, 2, QStringLiteral("SN-9"));
    // Steps count from 0 here: the failed one is "Step 2", which is node 2 because node 0 is the
    // case itself.
    run.Fail(1);
    run.Summary().Socket = 3;
    store.Store(run);
    const std::vector<QString> later = StoreRuns(store, 2);
    TOutbox outbox(store);
    // Both limits lie far above the three stored runs, so neither cuts the batch.
    const std::vector<TOutboxRun> runs = outbox.Next(10, 100000);
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(Uuids(runs), std::vector<QString>({ run.Summary().RunUuid, later[0], later[1] }));
    const TOutboxRun &first = runs[0];
    EXPECT_EQ(first.SchemaVersion, ciResultsSchemaVersion);
    EXPECT_EQ(first.Station, QStringLiteral("EOL-1"));
    EXPECT_EQ(first.Socket, 3);
    EXPECT_EQ(first.Serial, QStringLiteral("SN-9"));
    EXPECT_EQ(first.Label, QStringLiteral("Board"));
    EXPECT_EQ(first.Version, QStringLiteral("1.2"));
    EXPECT_EQ(first.Sha256, QStringLiteral("0f").repeated(32));
    EXPECT_EQ(first.DefinitionPath, QStringLiteral("/station/board.tvd"));
    EXPECT_EQ(first.Operator, QStringLiteral("QA"));
    EXPECT_EQ(first.StartedAt, run.Summary().Start.toString(Qt::ISODateWithMs));
    // The same instant as StartedAt, which is text, but in milliseconds since the epoch.
    EXPECT_EQ(first.StartedMs, run.Summary().Start.toMSecsSinceEpoch());
    EXPECT_DOUBLE_EQ(first.Duration, 1.5);
    EXPECT_EQ(first.Outcome, QStringLiteral("failed"));
    EXPECT_EQ(first.FailedSteps, 1);
    ASSERT_EQ(first.Nodes.size(), 3u);
    EXPECT_EQ(first.Nodes[2].Index, 2);
    EXPECT_EQ(first.Nodes[2].Number, QStringLiteral("1.2."));
    EXPECT_EQ(first.Nodes[2].Caption, QStringLiteral("Step 2"));
    EXPECT_EQ(first.Nodes[2].Kind, QStringLiteral("step"));
    EXPECT_EQ(first.Nodes[2].State, QStringLiteral("failed"));
    EXPECT_EQ(first.Nodes[2].Error, QStringLiteral("4.1 <= 5.0 <= 4.9"));
    EXPECT_EQ(first.Nodes[2].StartedMs, first.StartedMs + 10);
    EXPECT_EQ(first.Nodes[2].Duration, 0.01);
    ASSERT_EQ(first.Values.size(), 3u);
    EXPECT_EQ(first.Values[0].Name, QStringLiteral("Supply"));
    EXPECT_EQ(first.Values[0].Value, QStringLiteral("4.93"));
    ASSERT_EQ(first.Measurements.size(), 4u);
    // Two steps with two measurements each give indexes 0 to 3, so the last is Seq 1 of node 2.
    // Its value 5.93 lies above the upper limit 5.25, hence the failed verdict.
    const TOutboxMeasurement &m = first.Measurements[3];
    EXPECT_EQ(m.Node, 2);
    EXPECT_EQ(m.Seq, 1);
    EXPECT_EQ(m.Name, QStringLiteral("M1"));
    EXPECT_EQ(m.Value, 5.93);
    EXPECT_EQ(m.Text, QStringLiteral("4.93"));
    EXPECT_EQ(m.Low, 4.75);
    EXPECT_EQ(m.High, 5.25);
    EXPECT_EQ(m.Comparison, QStringLiteral("LE..LE"));
    EXPECT_EQ(m.Verdict, QStringLiteral("failed"));
    // A measurement judged by limits has no expected value, and that arrives as an empty optional,
    // not as a zero.
    EXPECT_FALSE(m.Expected.has_value());
}

TEST_F(OutboxTest, ABatchStopsAtItsRowsButHoldsAtLeastOneRun)
{
    TResultsStore store(File());
    const std::vector<QString> uuids = StoreRuns(store, 5, 10);
    TOutbox outbox(store);
    // A run of 10 steps: 11 nodes, 11 values, 20 measurements.
    EXPECT_EQ(outbox.Next(10, 84).size(), 2u);
    // One run is 42 rows. At a limit of 84 two runs fill it exactly and the batch ends; at 85 the
    // 84 rows so far are still below it, so a third run joins whole and takes the batch to 126.
    EXPECT_EQ(outbox.Next(10, 85).size(), 3u);
    // The first run comes even though its 42 rows exceed the limit; otherwise a run larger than
    // the limit could never be uploaded.
    EXPECT_EQ(outbox.Next(10, 1).size(), 1u);
    EXPECT_EQ(outbox.Next(4, 100000).size(), 4u);
}

TEST_F(OutboxTest, MarkedRunsLeaveTheOutboxAndSkippedOnesAreLeftOut)
{
    TResultsStore store(File());
    const std::vector<QString> uuids = StoreRuns(store, 4);
    TOutbox outbox(store);
    const std::vector<TOutboxRun> runs = outbox.Next(2, 100000);
    // Marking goes by the store's row ids, not by uuids.
    outbox.MarkUploaded({ runs[0].RowId, runs[1].RowId });
    const TOutboxState state = outbox.State();
    EXPECT_EQ(state.Waiting, 2);
    EXPECT_EQ(state.OldestUuid, uuids[2]);
    EXPECT_FALSE(state.UploadedAt.isEmpty());
    const std::vector<TOutboxRun> rest = outbox.Next(10, 100000);
    EXPECT_EQ(Uuids(rest), std::vector<QString>({ uuids[2], uuids[3] }));
    // The third argument names row ids to pass over, so a waiting run can be left out of a batch
    // without being marked as uploaded.
    EXPECT_EQ(Uuids(outbox.Next(10, 100000, { rest[0].RowId })), std::vector<QString>({ uuids[3] }));
    // The runs themselves stay in the store.
    EXPECT_EQ(store.LastRuns(10).size(), 4u);
}

TEST_F(OutboxTest, TheLastErrorIsKeptUntilRunsGetThrough)
{
    TResultsStore store(File());
    StoreRuns(store, 2);
    TOutbox outbox(store);
    EXPECT_EQ(outbox.State().LastError, QString());
    outbox.RecordError(QStringLiteral("Fleet database \"host=db\": cannot connect: refused"));
    // A second outbox on the same store sees the error, so it is not held in the object that
    // recorded it.
    TOutboxState state = TOutbox(store).State();
    EXPECT_EQ(state.LastError, QStringLiteral("Fleet database \"host=db\": cannot connect: refused"));
    EXPECT_FALSE(state.ErrorAt.isEmpty());
    EXPECT_TRUE(state.UploadedAt.isEmpty());
    // One run getting through is enough to clear the error, though the other still waits.
    outbox.MarkUploaded({ outbox.Next(1, 100000)[0].RowId });
    state = outbox.State();
    EXPECT_EQ(state.LastError, QString());
    EXPECT_EQ(state.Waiting, 1);
}

// A store of the first schema (before the uploaders' status) keeps its
// runs waiting when it is opened by this program.
TEST_F(OutboxTest, AStoreOfTheFirstSchemaIsMigratedWithItsRunsWaiting)
{
    {
        // Lives in a block of its own, so this raw connection is gone before the store opens the
        // file.
        TSqliteDb db(File(), true);
        db.Exec("PRAGMA journal_mode=WAL");
        db.Exec(StoreMigrations()[0]);
        // A fresh SQLite file has user_version 0; 1 records that just the first migration has been
        // applied.
        db.Exec("PRAGMA user_version=1");
        // The run refers to station 1 and definition 1, the ids the first rows of the empty tables
        // get, so the order of the inserts matters. Its started_ms is the same instant as
        // started_at: 10:00 at +01:00, or 09:00 UTC.
        db.Exec("INSERT INTO stations (name) VALUES ('EOL-1');"
                "INSERT INTO definitions (label, version, sha256) VALUES ('Board', '1', 'ab');"
                "INSERT INTO runs (run_uuid, schema_version, station_id, socket, definition_id, definition_path, "
                "operator, started_at, started_ms, duration, outcome, failed_steps) VALUES ('0190a000-0000-7000-8000-"
                "000000000001', 2, 1, 0, 1, '/b.tvd', 'QA', '2027-01-04T10:00:00.000+01:00', 1799053200000, 1.0, "
                "'passed', 0)");
    }
    TResultsStore store(File());
    // Opening alone brings the file to the current schema; no separate call is made.
    EXPECT_EQ(store.SchemaVersion(), TResultsStore::ciSchemaVersion);
    const TOutboxState state = TOutbox(store).State();
    EXPECT_EQ(state.Waiting, 1);
    EXPECT_EQ(state.OldestUuid, QStringLiteral("0190a000-0000-7000-8000-000000000001"));
    EXPECT_EQ(state.LastError, QString());
}

} // namespace
