/*
 * Tests the results store against a real SQLite file in a temporary folder, then the writer that
 * fills it when a run ends. The store tests hand synthetic runs to TResultsStore and check the
 * outcome from two sides: the store's own queries, and plain SQL over a separate TSqliteDb
 * connection. The writer tests drive a one-step definition through a TProcessRunner and compare
 * the final dialog's verdict with what reached the file. The folder belongs to the fixture, which
 * gtest makes anew for each test, so no test sees another's rows.
 */
#include "SyntheticRun.h"

#include "EngineFixtures.h"
#include "TestSupport.h"
#include "results/ResultsStore.h"
#include "results/ResultsWriter.h"
#include "results/Sqlite.h"
#include "variables/VariableManager.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

class ResultsStoreTest : public ::testing::Test
{
protected:
    // The station folder does not exist when a test begins: a store opened here has to create it
    // as well as the file.
    QString File() const { return fDir.filePath(QStringLiteral("station/results.sqlite")); }
    // Opens a connection of its own for each query, so it sees only what has been committed, even
    // while the test still holds a store open.
    std::int64_t Count(const char *sSql) const
    {
        TSqliteDb db(File(), false);
        return db.QueryInt(sSql);
    }
    QTemporaryDir fDir;
};

} // namespace

TEST_F(ResultsStoreTest, ANewStoreHasTheNewestSchemaInWriteAheadMode)
{
    {
        TResultsStore store(File());
        EXPECT_EQ(store.SchemaVersion(), TResultsStore::ciSchemaVersion);
    }
    TSqliteDb db(File(), false);
    // Write-ahead mode is kept in the database file itself, so a new connection reports what the
    // store had set.
    EXPECT_EQ(db.QueryText("PRAGMA journal_mode"), QStringLiteral("wal"));
    EXPECT_EQ(db.QueryInt("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name IN "
                          "('stations', 'definitions', 'runs', 'nodes', 'node_values', 'measurements')"),
        6);
    EXPECT_EQ(db.QueryInt("SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name IN "
                          "('runs_by_serial', 'runs_by_definition', 'runs_waiting', 'measurements_by_name')"),
        4);
}

// Every field of the record comes back: the run's, its nodes', its values'
// and its measurements'.
TEST_F(ResultsStoreTest, ARunIsStoredWholeAndReadBack)
{
    TResultsStore store(File());
    TSyntheticRun older(3, 2, QStringLiteral("SN-7"));
    // The index counts from 0: this is the second step, which comes back below as "1.2. Step 2".
    older.Fail(1);
    older.Summary().Socket = 2;
    store.Store(older);
    TSyntheticRun other(1, 0, std::nullopt);
    // The records are made within moments of each other; moving the starts by one and two seconds
    // gives them a definite order.
    other.Summary().Start = other.Summary().Start.addSecs(1);
    store.Store(other);
    TSyntheticRun newer(1, 1, QStringLiteral("SN-7"));
    newer.Summary().Start = newer.Summary().Start.addSecs(2);
    store.Store(newer);

    // Newest first, and without measurements: the newest run has one, yet its list stays empty
    // here.
    const std::vector<TStoredRun> last = store.LastRuns(2);
    ASSERT_EQ(last.size(), 2u);
    EXPECT_EQ(last[0].RunUuid, newer.Summary().RunUuid);
    EXPECT_EQ(last[1].RunUuid, other.Summary().RunUuid);
    EXPECT_FALSE(last[1].Serial.has_value());
    EXPECT_TRUE(last[0].Measurements.empty());

    // Oldest first, with measurements. The run without a serial number belongs to no unit and is
    // left out.
    const std::vector<TStoredRun> history = store.UnitHistory(QStringLiteral("SN-7"));
    ASSERT_EQ(history.size(), 2u);
    const TStoredRun &run = history[0];
    EXPECT_EQ(run.RunUuid, older.Summary().RunUuid);
    EXPECT_EQ(run.Start, older.Summary().Start.toString(Qt::ISODateWithMs));
    EXPECT_EQ(run.Station, QStringLiteral("EOL-1"));
    EXPECT_EQ(run.Socket, 2);
    EXPECT_EQ(run.Label, QStringLiteral("Board"));
    EXPECT_EQ(run.Version, QStringLiteral("1.2"));
    EXPECT_EQ(run.Operator, QStringLiteral("QA"));
    EXPECT_EQ(run.Outcome, QStringLiteral("failed"));
    EXPECT_EQ(run.FailedSteps, QStringList { QStringLiteral("1.2. Step 2") });
    // Three steps with two measurements each; the case itself has none.
    ASSERT_EQ(run.Measurements.size(), 6u);
    // Index 1 is the second measurement of step 1: its value 4.93 + 1 = 5.93 lies above the high
    // limit 5.25, hence "failed", while the text stays "4.93".
    const TStoredMeasurement &m = run.Measurements[1];
    EXPECT_EQ(m.Node, QStringLiteral("1.1."));
    EXPECT_EQ(m.Name, QStringLiteral("M1"));
    EXPECT_EQ(m.Text, QStringLiteral("4.93"));
    EXPECT_DOUBLE_EQ(m.Value.value_or(0), 5.93);
    EXPECT_DOUBLE_EQ(m.Low.value_or(0), 4.75);
    EXPECT_DOUBLE_EQ(m.High.value_or(0), 5.25);
    EXPECT_EQ(m.Comparison, QStringLiteral("LE..LE"));
    EXPECT_EQ(m.Verdict, QStringLiteral("failed"));
    EXPECT_FALSE(m.Expected.has_value());
    EXPECT_EQ(history[1].Measurements.size(), 1u);

    // Three runs, but one row each: runs of the same station and definition share them.
    EXPECT_EQ(Count("SELECT count(*) FROM stations"), 1);
    EXPECT_EQ(Count("SELECT count(*) FROM definitions"), 1);
    // Run 1 is the first one stored, the failed one: its case and three steps make 4 nodes, and
    // with one logged value each, 4 values.
    EXPECT_EQ(Count("SELECT count(*) FROM nodes WHERE run_id = 1"), 4);
    EXPECT_EQ(Count("SELECT count(*) FROM node_values WHERE run_id = 1"), 4);
    EXPECT_EQ(Count("SELECT failed_steps FROM runs WHERE run_id = 1"), 1);
    EXPECT_EQ(Count("SELECT count(*) FROM runs WHERE uploaded_at IS NULL"), 3);
    // Durations are stored in seconds: each step's 10 ms become 0.01. The case lasts 1.5 s and is
    // not a step.
    EXPECT_EQ(Count("SELECT count(*) FROM nodes WHERE run_id = 1 AND kind = 'step' AND duration = 0.01"), 3);
}

TEST_F(ResultsStoreTest, ARecordThatBreaksOffLeavesNothingBehind)
{
    TResultsStore store(File());
    store.Store(TSyntheticRun(2, 1));
    TSyntheticRun broken(5, 1);
    // The break comes after the case and three steps were handed over, so rows already written
    // have to be rolled back.
    broken.FailAfter = 3;
    try {
        store.Store(broken);
        FAIL() << "no error";
    } catch (const Exception &e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Results store \"%1\": the record broke off").arg(File()));
    }
    // Only the first run's rows remain: one case and two steps make 3 nodes, and one measurement
    // per step makes 2.
    EXPECT_EQ(Count("SELECT count(*) FROM runs"), 1);
    EXPECT_EQ(Count("SELECT count(*) FROM nodes"), 3);
    EXPECT_EQ(Count("SELECT count(*) FROM measurements"), 2);
    // The same store object must still work after the error; a transaction left open would get in
    // the way of this one.
    store.Store(TSyntheticRun(1, 1));
    EXPECT_EQ(Count("SELECT count(*) FROM runs"), 2);
}

// A store of a later Tevrin is never touched: not migrated, not written.
TEST_F(ResultsStoreTest, AStoreOfANewerSchemaIsRefusedAndLeftAsItIs)
{
    {
        TResultsStore store(File());
        store.Store(TSyntheticRun(1, 1));
    }
    {
        TSqliteDb db(File(), false);
        // The schema number lives in SQLite's user_version, so raising it is enough to make the
        // file look newer.
        db.Exec("PRAGMA user_version=99");
    }
    // Both connections are closed by now, and the last one to close normally folds the write-ahead
    // log into the main file, so its bytes stand for the whole content.
    const QByteArray before = TestSupport::ReadFile(File());
    try {
        TResultsStore store(File());
        FAIL() << "opened";
    } catch (const Exception &e) {
        EXPECT_EQ(e.Message(),
            QStringLiteral(
                "Results store \"%1\": made by a newer Tevrin (schema 99, this one knows %2 and older); it is "
                "left as it is")
                .arg(File())
                .arg(TResultsStore::ciSchemaVersion));
    }
    EXPECT_EQ(TestSupport::ReadFile(File()), before);
    EXPECT_EQ(Count("PRAGMA user_version"), 99);
}

TEST_F(ResultsStoreTest, AnOlderStoreIsMigratedOnce)
{
    {
        // SQLite creates a missing file but not a missing folder, and here no store has made it
        // yet.
        ASSERT_TRUE(QDir().mkpath(QFileInfo(File()).absolutePath()));
        TSqliteDb db(File(), true);
        // A new SQLite file has user_version 0, so this one counts as older than any numbered
        // schema. The extra table shows whether migration keeps what it does not know.
        db.Exec("CREATE TABLE kept (x INTEGER); INSERT INTO kept VALUES (42)");
    }
    // This store is a temporary and closes at the end of the statement, so the next one opens a
    // file that is already migrated and must leave its run in place.
    TResultsStore(File()).Store(TSyntheticRun(1, 0));
    TResultsStore again(File());
    EXPECT_EQ(again.SchemaVersion(), TResultsStore::ciSchemaVersion);
    EXPECT_EQ(again.LastRuns(5).size(), 1u);
    EXPECT_EQ(Count("SELECT x FROM kept"), 42);
}

TEST(ResultsStoreNamesTest, NetworkFileSystemsAreNamedLocalOnesNot)
{
    const struct {
        const char *name;
        // 64 bits wide because 0xFF534D42 and 0xFE534D42 do not fit a signed 32-bit number and
        // would turn negative.
        std::int64_t type;
        const char *shown;
    } rows[] = {
        { "nfs", 0x6969, "NFS" },
        { "smb", 0x517B, "SMB" },
        { "cifs", 0xFF534D42, "CIFS" },
        { "smb2", 0xFE534D42, "SMB2" },
        { "ext4", 0xEF53, "" },
        { "tmpfs", 0x01021994, "" },
        { "btrfs", 0x9123683E, "" },
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(TResultsStore::NetworkFileSystem(row.type), QString::fromLatin1(row.shown));
    }
}

TEST(ResultsStoreNamesTest, TheDefaultStoreIsInTheUsersDataFolder)
{
    const QByteArray saved = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", "/srv/station-data");
    EXPECT_EQ(TResultsStore::DefaultFileName(), QStringLiteral("/srv/station-data/tevrin/results.sqlite"));
    qputenv("XDG_DATA_HOME", saved);
}

// --- the writer at the end of a run ------------------------------------------

namespace {

// Builds on the store's fixture for its file and Count, and adds a runner with one passing step. A
// test chooses the store file itself, since SetUp sets none.
class ResultsWriterTest : public ResultsStoreTest
{
protected:
    void SetUp() override
    {
        RegisterTestDevice();
        TVariableManager::InstanceRelease();
        fRunner = std::make_unique<TProcessRunner>(&fOperator);
        fRecorder = std::make_unique<TRunRecorder>(fRunner.get());
        // The writer gets plain pointers to the runner and the recorder, so both must be made
        // before it and outlive it; TearDown releases the three in reverse.
        fWriter = std::make_unique<TResultsWriter>(fRunner.get(), fRecorder.get());
        TTreeBuilder build(*fRunner, &fDevice);
        build.Step(QStringLiteral("Run"), QStringLiteral("\"Only\";Ok"), build.Case(QStringLiteral("A")));
        build.Ready();
    }
    void TearDown() override
    {
        fWriter.reset();
        fRecorder.reset();
        fRunner.reset();
    }
    bool RunToEnd()
    {
        // Counted before the start, so that a second run in the same test waits for its own dialog
        // and is not satisfied by the first one's. False means that no dialog came in time.
        const std::size_t dialogs = fOperator.fFinalDialogs.size();
        fRunner->Start();
        return TestSupport::WaitFor([&] { return fOperator.fFinalDialogs.size() > dialogs; });
    }

    TScriptOperator fOperator;
    TTestDevice fDevice;
    std::unique_ptr<TProcessRunner> fRunner;
    std::unique_ptr<TRunRecorder> fRecorder;
    std::unique_ptr<TResultsWriter> fWriter;
};

} // namespace

TEST_F(ResultsWriterTest, EveryRunIsStoredBeforeTheFinalDialog)
{
    fWriter->SetStoreFile(File());
    // -1 tells a hook that was never called from a store without runs.
    std::int64_t storedAtDialog = -1;
    // Runs as the final dialog comes up and counts over a second connection, so the run has to be
    // committed by then, not merely begun.
    fOperator.fOnFinal = [&] { storedAtDialog = Count("SELECT count(*) FROM runs"); };
    ASSERT_TRUE(RunToEnd());
    EXPECT_EQ(storedAtDialog, 1);
    ASSERT_TRUE(RunToEnd());
    EXPECT_EQ(storedAtDialog, 2);
    EXPECT_TRUE(fOperator.fFinalDialogs.back().fbPassed);
    EXPECT_EQ(fWriter->NotStored(), 0);
    const std::vector<TStoredRun> runs = TResultsStore(File()).LastRuns(5);
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].RunUuid, fRecorder->Summary().RunUuid);
}

// A folder that cannot be made: the passed steps do not make a passed run.
TEST_F(ResultsWriterTest, ARunThatIsNotStoredDoesNotPass)
{
    // A file in the folder's place makes creating the folder fail whatever rights the user has,
    // which taking away write permission would not do for root.
    ASSERT_TRUE(TestSupport::WriteFile(fDir.filePath("blocker"), "a file, not a folder"));
    const QString file = fDir.filePath("blocker/results.sqlite");
    fWriter->SetStoreFile(file);
    TMsgCatcher messages;
    ASSERT_TRUE(RunToEnd());
    const QString reason = QStringLiteral("Results not stored: Results store \"%1\": cannot create the folder \"%2\"")
                               .arg(file, fDir.filePath("blocker"));
    EXPECT_FALSE(fOperator.fFinalDialogs.back().fbPassed);
    EXPECT_EQ(fOperator.fFinalDialogs.back().fFailures, QStringList { reason });
    EXPECT_TRUE(messages.Has(eError, reason));
    EXPECT_EQ(fWriter->NotStored(), 1);
    // The record keeps the outcome of the steps; the failed store shows only in the dialog, the
    // message and the counter.
    EXPECT_EQ(fRecorder->LastRecord()["outcome"].toString(), "passed");

    // Mended, the next run is stored and passes again.
    fWriter->SetStoreFile(File());
    ASSERT_TRUE(RunToEnd());
    EXPECT_TRUE(fOperator.fFinalDialogs.back().fbPassed);
    // The counter runs over the writer's life: a later success does not take it back to 0.
    EXPECT_EQ(fWriter->NotStored(), 1);
}

TEST_F(ResultsWriterTest, WithoutAStoreFileNothingIsWritten)
{
    ASSERT_TRUE(RunToEnd());
    EXPECT_TRUE(fOperator.fFinalDialogs.back().fbPassed);
    // Looks for the file directly, since Count would have to open the database to ask.
    EXPECT_FALSE(QFileInfo::exists(File()));
}
