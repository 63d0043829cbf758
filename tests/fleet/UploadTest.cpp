// Runs of a real station store forwarded into the server of the test run:
// each exactly once and whole, through refusals, failed logins and stops.

#include "FleetTestSupport.h"
#include "SyntheticRun.h"

#include "EngineFixtures.h"
#include "TestSupport.h"
#include "fleet/FleetPump.h"
#include "fleet/FleetSchema.h"
#include "fleet/FleetUploader.h"
#include "fleet/FleetWriter.h"
#include "foundation/Uuid7.h"
#include "results/Outbox.h"
#include "results/ResultsStore.h"
#include "results/Sqlite.h"

#include <QCoreApplication>
#include <QFile>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <thread>

using namespace FleetTest;

namespace {

class UploadTest : public TMigratedFleetTest
{
protected:
    QString StoreFile() const { return FDir.filePath(QStringLiteral("results.sqlite")); }

    void StoreRuns(int iRuns, int iSteps = 2)
    {
        TResultsStore store(StoreFile());
        for (int i = 0; i < iRuns; ++i) {
            TSyntheticRun run(iSteps, 2, QStringLiteral("SN-%1").arg(i));
            run.Summary().Start = run.Summary().Start.addSecs(i);
            if (i % 2 == 1)
                run.Fail(0);
            store.Store(run);
        }
    }

    int Waiting()
    {
        TResultsStore store(StoreFile());
        return TOutbox(store).State().Waiting;
    }

    std::int64_t Server(const char *sSql) { return FConn->Exec(sSql).Int(0, 0); }

    // Passes until nothing waits (or iLimit passes); the last pass.
    static TFleetPump::TPass PumpAll(TFleetPump &aPump, int iLimit = 20)
    {
        TFleetPump::TPass pass;
        for (int i = 0; i < iLimit; ++i) {
            pass = aPump.Pass();
            if (pass.Result != TFleetPump::fpSent)
                break;
        }
        return pass;
    }

    TFleetSettings Settings(const QString &sConnection) const
    {
        TFleetSettings settings;
        settings.Database = sConnection;
        return settings;
    }

    QTemporaryDir FDir;
};

TEST_F(UploadTest, EveryRunArrivesWholeAndOnce)
{
    StoreRuns(5);
    std::vector<TOutboxRun> local;
    {
        TResultsStore store(StoreFile());
        local = TOutbox(store).Next(10, 100000);
    }
    TFleetPump pump(Connection(), StoreFile());
    const TFleetPump::TPass pass = PumpAll(pump);
    EXPECT_EQ(pass.Result, TFleetPump::fpEmpty) << pass.Error;
    EXPECT_EQ(Waiting(), 0);
    EXPECT_EQ(Server("SELECT count(*) FROM runs"), 5);
    EXPECT_EQ(Server("SELECT count(DISTINCT run_uuid) FROM runs"), 5);
    EXPECT_EQ(Server("SELECT count(*) FROM nodes"), 15);
    EXPECT_EQ(Server("SELECT count(*) FROM node_values"), 15);
    EXPECT_EQ(Server("SELECT count(*) FROM measurements"), 20);
    EXPECT_EQ(Server("SELECT count(*) FROM stations"), 1);
    EXPECT_EQ(Server("SELECT count(*) FROM definitions"), 1);

    // The second run (a failed one) field by field.
    const TOutboxRun &run = local[1];
    const TPgResult r = FConn->Exec(
        "SELECT r.schema_version, s.name, r.socket, r.serial, d.label, d.version, d.sha256, r.definition_path, "
        "r.operator, (extract(epoch FROM r.started_at) * 1000)::bigint, r.utc_offset, r.duration, r.outcome, "
        "r.failed_steps FROM runs r JOIN stations s USING (station_id) JOIN definitions d USING (definition_id) "
        "WHERE r.run_uuid = $1",
        TPgParams().Add(run.RunUuid));
    ASSERT_EQ(r.Rows(), 1);
    EXPECT_EQ(r.Int(0, 0), run.SchemaVersion);
    EXPECT_EQ(r.Text(0, 1), run.Station);
    EXPECT_EQ(r.Int(0, 2), run.Socket);
    EXPECT_EQ(r.Text(0, 3), *run.Serial);
    EXPECT_EQ(r.Text(0, 4), run.Label);
    EXPECT_EQ(r.Text(0, 5), run.Version);
    EXPECT_EQ(r.Text(0, 6), run.Sha256);
    EXPECT_EQ(r.Text(0, 7), run.DefinitionPath);
    EXPECT_EQ(r.Text(0, 8), run.Operator);
    EXPECT_EQ(r.Int(0, 9), run.StartedMs);
    EXPECT_EQ(r.Int(0, 10), QDateTime::fromString(run.StartedAt, Qt::ISODateWithMs).offsetFromUtc());
    EXPECT_EQ(r.Text(0, 11), QStringLiteral("1.5"));
    EXPECT_EQ(r.Text(0, 12), QStringLiteral("failed"));
    EXPECT_EQ(r.Int(0, 13), 1);

    const TPgResult nodes = FConn->Exec(
        "SELECT node_index, number, caption, kind, state, error, (extract(epoch FROM started_at) * 1000)::bigint, "
        "duration FROM nodes WHERE run_uuid = $1 ORDER BY node_index",
        TPgParams().Add(run.RunUuid));
    ASSERT_EQ(nodes.Rows(), int(run.Nodes.size()));
    for (int i = 0; i < nodes.Rows(); ++i) {
        const TOutboxNode &n = run.Nodes[std::size_t(i)];
        EXPECT_EQ(nodes.Int(i, 0), n.Index);
        EXPECT_EQ(nodes.Text(i, 1), n.Number);
        EXPECT_EQ(nodes.Text(i, 2), n.Caption);
        EXPECT_EQ(nodes.Text(i, 3), n.Kind);
        EXPECT_EQ(nodes.Text(i, 4), n.State);
        EXPECT_EQ(nodes.Text(i, 5), n.Error);
        EXPECT_EQ(nodes.Int(i, 6), *n.StartedMs);
        EXPECT_EQ(nodes.Text(i, 7).toDouble(), *n.Duration);
    }
    const TPgResult measurements = FConn->Exec(
        "SELECT node_index, seq, name, value, value_text, unit, low, high, comparison, verdict, expected IS NULL "
        "FROM measurements WHERE run_uuid = $1 ORDER BY node_index, seq",
        TPgParams().Add(run.RunUuid));
    ASSERT_EQ(measurements.Rows(), int(run.Measurements.size()));
    for (int i = 0; i < measurements.Rows(); ++i) {
        const TOutboxMeasurement &m = run.Measurements[std::size_t(i)];
        EXPECT_EQ(measurements.Int(i, 0), m.Node);
        EXPECT_EQ(measurements.Int(i, 1), m.Seq);
        EXPECT_EQ(measurements.Text(i, 2), m.Name);
        EXPECT_EQ(measurements.Text(i, 3).toDouble(), *m.Value);
        EXPECT_EQ(measurements.Text(i, 4), m.Text);
        EXPECT_EQ(measurements.Text(i, 5), m.Unit);
        EXPECT_EQ(measurements.Text(i, 6).toDouble(), *m.Low);
        EXPECT_EQ(measurements.Text(i, 7).toDouble(), *m.High);
        EXPECT_EQ(measurements.Text(i, 8), m.Comparison);
        EXPECT_EQ(measurements.Text(i, 9), m.Verdict);
        EXPECT_EQ(measurements.Text(i, 10), QStringLiteral("t"));
    }
    EXPECT_EQ(
        FConn->Exec(
                 "SELECT value FROM node_values WHERE run_uuid = $1 AND node_index = 1", TPgParams().Add(run.RunUuid))
            .Text(0, 0),
        QStringLiteral("4.93"));
}

// What a crash between the server's COMMIT and the station's mark leaves:
// the runs are sent again and the server writes nothing twice.
// A backlog goes out over several connections at once, a batch on each,
// oldest first; afterwards the pump keeps one connection.
TEST_F(UploadTest, ABacklogGoesOutOverSeveralConnections)
{
    const int runs = TFleetPump::ciBatchRuns * (TFleetPump::ciLanes + 1);
    std::vector<QString> uuids;
    {
        TResultsStore store(StoreFile());
        TSyntheticRun run(0, 0);
        for (int i = 0; i < runs; ++i) {
            run.Summary().RunUuid = NewUuid7();
            store.Store(run);
            uuids.push_back(run.Summary().RunUuid);
        }
    }
    const char *const lanes = "SELECT count(*) FROM pg_stat_activity WHERE application_name = 'tevrin' AND "
                              "datname = current_database() AND pid <> pg_backend_pid()";
    TFleetPump pump(Connection(), StoreFile());
    TFleetPump::TPass pass = pump.Pass();
    EXPECT_EQ(pass.Result, TFleetPump::fpSent) << pass.Error;
    EXPECT_EQ(pass.Sent, TFleetPump::ciBatchRuns * TFleetPump::ciLanes);
    EXPECT_EQ(Server(lanes), TFleetPump::ciLanes);
    {
        TResultsStore store(StoreFile());
        const std::vector<TOutboxRun> waiting = TOutbox(store).Next(1000, 1000000);
        ASSERT_EQ(waiting.size(), std::size_t(TFleetPump::ciBatchRuns));
        // The newest wait.
        EXPECT_EQ(waiting.front().RunUuid, uuids[std::size_t(runs - TFleetPump::ciBatchRuns)]);
    }
    pass = pump.Pass();
    EXPECT_EQ(pass.Sent, TFleetPump::ciBatchRuns);
    EXPECT_EQ(pump.Pass().Result, TFleetPump::fpEmpty);
    EXPECT_EQ(Server("SELECT count(*) FROM runs"), runs);
    EXPECT_EQ(Server(lanes), 1);
}

TEST_F(UploadTest, RunsSentAgainAddNothing)
{
    StoreRuns(4);
    {
        TFleetPump pump(Connection(), StoreFile());
        EXPECT_EQ(PumpAll(pump).Result, TFleetPump::fpEmpty);
    }
    {
        TSqliteDb db(StoreFile(), false);
        db.Exec("UPDATE runs SET uploaded_at = NULL");
    }
    EXPECT_EQ(Waiting(), 4);
    TFleetPump again(Connection(), StoreFile());
    const TFleetPump::TPass pass = again.Pass();
    EXPECT_EQ(pass.Result, TFleetPump::fpSent) << pass.Error;
    EXPECT_EQ(pass.Sent, 4);
    EXPECT_EQ(pass.Added, 0);
    EXPECT_EQ(Waiting(), 0);
    EXPECT_EQ(Server("SELECT count(*) FROM runs"), 4);
    EXPECT_EQ(Server("SELECT count(*) FROM nodes"), 12);
    EXPECT_EQ(Server("SELECT count(*) FROM measurements"), 16);
}

TEST_F(UploadTest, ARunTheServerRefusesIsSetAsideAndTheOthersGoOn)
{
    StoreRuns(3);
    QString refused;
    {
        TSqliteDb db(StoreFile(), false);
        // A text PostgreSQL cannot hold.
        db.Exec("UPDATE nodes SET caption = 'a' || char(0) || 'b' WHERE run_id = 2 AND node_index = 1");
        refused = db.QueryText("SELECT run_uuid FROM runs WHERE run_id = 2");
    }
    TFleetPump pump(Connection(), StoreFile());
    const TFleetPump::TPass pass = pump.Pass();
    // The others went: the pass sent runs, and says why one stays.
    EXPECT_EQ(pass.Result, TFleetPump::fpSent);
    EXPECT_EQ(pass.Sent, 2);
    EXPECT_TRUE(pass.Error.endsWith(QStringLiteral("(run %1 stays in the outbox)").arg(refused))) << pass.Error;
    EXPECT_EQ(pump.Pass().Result, TFleetPump::fpEmpty);
    EXPECT_EQ(Waiting(), 1);
    EXPECT_EQ(Server("SELECT count(*) FROM runs"), 2);
    EXPECT_EQ(FConn->Exec("SELECT count(*) FROM runs WHERE run_uuid = $1", TPgParams().Add(refused)).Int(0, 0), 0);
    TResultsStore store(StoreFile());
    EXPECT_EQ(TOutbox(store).State().LastError, pass.Error);
}

struct TSchemaRow {
    const char *Name;
    const char *Change; // on the migrated server, before the upload
    const char *Mend;
    const char *Error;
};

void PrintTo(const TSchemaRow &aRow, std::ostream *aOut)
{
    *aOut << aRow.Name;
}

class UploadSchemaTest : public UploadTest, public ::testing::WithParamInterface<TSchemaRow>
{
};

TEST_P(UploadSchemaTest, ARefusedSchemaKeepsTheRuns)
{
    StoreRuns(2);
    FConn->ExecScript(GetParam().Change);
    TFleetPump pump(Connection(), StoreFile());
    const TFleetPump::TPass pass = pump.Pass();
    EXPECT_EQ(pass.Result, TFleetPump::fpFailed);
    EXPECT_EQ(pass.Error,
        QStringLiteral("Fleet database \"%1\": %2; the runs wait in the outbox")
            .arg(TPgConnection::DisplayName(Connection()),
                QString::fromUtf8(GetParam().Error).replace(QLatin1Char('@'), QString::number(ciFleetSchemaVersion))));
    EXPECT_EQ(Waiting(), 2);
    FConn->ExecScript(GetParam().Mend);
    if (FleetSchemaVersion(*FConn) == 0)
        MigrateFleet(*FConn, FleetSqlFolder());
    EXPECT_EQ(PumpAll(pump).Result, TFleetPump::fpEmpty);
    EXPECT_EQ(Waiting(), 0);
    EXPECT_EQ(Server("SELECT count(*) FROM runs"), 2);
}

const TSchemaRow cSchemaRows[] = {
    { "None", "DROP SCHEMA public CASCADE; CREATE SCHEMA public", "SELECT 1",
        "the fleet database has no Tevrin schema yet: run \"tevrin-cli fleet migrate\"" },
    { "Newer", "INSERT INTO tevrin_schema (version, name) VALUES (99, 'later')",
        "DELETE FROM tevrin_schema WHERE version = 99",
        "the fleet database's schema version 99 is newer than this Tevrin knows (@): update Tevrin on this station" },
};

INSTANTIATE_TEST_SUITE_P(Rows, UploadSchemaTest, ::testing::ValuesIn(cSchemaRows),
    [](const ::testing::TestParamInfo<TSchemaRow> &aInfo) { return std::string(aInfo.param.Name); });

struct TLoginRow {
    const char *Name;
    const char *Field; // added to the test database's connection string
    bool Tcp; // over the loopback forwarder (libpq asks for TLS only there)
    const char *Reason;
};

void PrintTo(const TLoginRow &aRow, std::ostream *aOut)
{
    *aOut << aRow.Name;
}

class UploadLoginTest : public UploadTest, public ::testing::WithParamInterface<TLoginRow>
{
};

// The uploader tells why, keeps every run, and sends them all once the
// setting is mended.
TEST_P(UploadLoginTest, AFailedLoginKeepsTheRunsUntilTheSettingIsMended)
{
    StoreRuns(3);
    TTcpForward tcp;
    QString connection = Connection();
    if (GetParam().Tcp) {
        ASSERT_NE(tcp.Port(), 0);
        connection = With(connection, QStringLiteral("host=127.0.0.1 port=%1").arg(tcp.Port()));
    }
    {
        TFleetUploader uploader(Settings(With(connection, QString::fromUtf8(GetParam().Field))), StoreFile());
        ASSERT_TRUE(TestSupport::WaitFor([&] { return !uploader.Status().LastError.isEmpty(); }));
        EXPECT_TRUE(uploader.Status().LastError.contains(QString::fromUtf8(GetParam().Reason)))
            << uploader.Status().LastError;
        EXPECT_FALSE(uploader.Status().LastError.contains(QLatin1String("not-the-secret")));
        EXPECT_EQ(uploader.Status().Waiting, 3);
        EXPECT_EQ(uploader.Status().Sent, 0);
    }
    EXPECT_EQ(Waiting(), 3);
    EXPECT_EQ(Server("SELECT count(*) FROM runs"), 0);
    TFleetUploader mended(Settings(connection), StoreFile());
    EXPECT_TRUE(mended.Drain(20000)) << mended.Status().LastError;
    EXPECT_EQ(mended.Status().Sent, 3);
    EXPECT_EQ(Server("SELECT count(*) FROM runs"), 3);
}

const TLoginRow cLoginRows[] = {
    { "WrongPassword", "user=tevrin_pw password=not-the-secret", false,
        "password authentication failed for user \"tevrin_pw\"" },
    { "TlsRequired", "sslmode=require", true, "server does not support SSL, but SSL was required" },
    { "UnknownDatabase", "dbname=tevrin_no_such_database", false,
        "database \"tevrin_no_such_database\" does not exist" },
};

INSTANTIATE_TEST_SUITE_P(Rows, UploadLoginTest, ::testing::ValuesIn(cLoginRows),
    [](const ::testing::TestParamInfo<TLoginRow> &aInfo) { return std::string(aInfo.param.Name); });

TEST_F(UploadTest, TheUploaderSendsRunsAsTheyAreStored)
{
    StoreRuns(1);
    TFleetUploader uploader(Settings(Connection()), StoreFile());
    bool onMainThread = true;
    QObject::connect(&uploader, &TFleetUploader::StatusChanged, &uploader,
        [&] { onMainThread = onMainThread && QThread::currentThread() == qApp->thread(); });
    EXPECT_TRUE(uploader.Drain(20000)) << uploader.Status().LastError;
    StoreRuns(2);
    EXPECT_TRUE(uploader.Drain(20000)) << uploader.Status().LastError;
    EXPECT_EQ(uploader.Status().Sent, 3);
    EXPECT_EQ(uploader.Status().ServerSchema, ciFleetSchemaVersion);
    EXPECT_EQ(TFleetUploader::StatusText(uploader.Status()), QStringLiteral("Fleet: 0 runs waiting"));
    EXPECT_TRUE(onMainThread);
    EXPECT_EQ(Server("SELECT count(*) FROM runs"), 3);
}

TEST_F(UploadTest, TheOutboxWarnsWhenItGrowsToTheSetSize)
{
    StoreRuns(3);
    TMsgCatcher messages;
    TFleetSettings settings = Settings(With(Connection(), QStringLiteral("dbname=tevrin_no_such_database")));
    settings.OutboxWarning = 3;
    TFleetUploader uploader(settings, StoreFile());
    ASSERT_TRUE(TestSupport::WaitFor([&] { return uploader.Status().Known; }));
    EXPECT_EQ(TFleetUploader::StatusText(uploader.Status()), QStringLiteral("Fleet: 3 runs waiting"));
    EXPECT_TRUE(messages.Has(eWarning, QStringLiteral("Fleet: 3 runs wait for the fleet database (warning from 3 on)")))
        << messages.Texts(eWarning).join('\n');
}

// A server that takes the connection and never answers: the stop is seen
// long before the connection attempt's own limit.
TEST_F(UploadTest, AStopGivesUpAConnectionAttemptInFlight)
{
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    std::atomic<bool> stop { false };
    QString error;
    std::thread attempt([&] {
        try {
            TPgConnection conn(
                QStringLiteral("host=127.0.0.1 port=%1 user=x dbname=y sslmode=disable").arg(silent.serverPort()),
                &stop);
        } catch (const EPg &e) {
            error = e.Message();
        }
    });
    QThread::msleep(300);
    stop = true;
    attempt.join();
    EXPECT_TRUE(error.endsWith(QLatin1String(": stopped"))) << error;
}

} // namespace
