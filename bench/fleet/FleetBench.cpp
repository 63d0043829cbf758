// The fleet database, each figure beside its baseline in the same run, in a
// folder on the build's disk (fsync costs what it costs on a station), into
// the server that TEVRIN_TEST_FLEET names (bench/fleet/fleet-bench starts
// one of its own); the bench makes a database of its own there and drops it.
//
// - 20 uploaders (threads, each with its own store and connection)
//   draining 500 runs of 100 steps each (100 measurements and 101 logged
//   values a run): runs per second into the server, beside the same 10,000
//   runs appended as JSON lines with lock and fsync by 20 writers at once
//   (what --json does). Target: at least 1,000 runs/s.
// - one station's backlog of 10,000 such runs drained by its uploader,
//   beside the same runs appended as JSON lines by one writer. Target:
//   under 30 s.
// "bench_fleet uploaders" or "bench_fleet backlog" measures one of them.

#include "SyntheticRun.h"

#include "fleet/FleetPump.h"
#include "fleet/FleetSchema.h"
#include "fleet/Pg.h"
#include "foundation/LockedFile.h"
#include "results/ResultsStore.h"
#include "results/Sqlite.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

using TClock = std::chrono::steady_clock;

constexpr int ciSteps = 100;
constexpr int ciRunsPerStation = 500;
constexpr int ciStations = 20;
constexpr int ciBacklog = 10000;

double SecondsSince(TClock::time_point aStart)
{
    return std::chrono::duration<double>(TClock::now() - aStart).count();
}

// A text in the form of a UUID, made by SQLite: copies of a store get runs
// of their own.
const char *const cNewUuid = "lower(hex(randomblob(4)) || '-' || hex(randomblob(2)) || '-7' || "
                             "substr(hex(randomblob(2)), 2) || '-8' || substr(hex(randomblob(2)), 2) || '-' || "
                             "hex(randomblob(6)))";

// ciRunsPerStation runs in one store, each stored as a station stores it.
void MakeStation(const QString &sFile)
{
    TResultsStore store(sFile);
    for (int i = 0; i < ciRunsPerStation; ++i) {
        TSyntheticRun run(ciSteps, 1, QStringLiteral("SN-%1").arg(i));
        run.Summary().Start = run.Summary().Start.addMSecs(i);
        store.Store(run);
    }
}

// A copy of the station's store with runs of its own, for station sName.
void CopyStation(const QString &sFrom, const QString &sTo, const QString &sName)
{
    QFile::copy(sFrom, sTo);
    TSqliteDb db(sTo, false);
    db.Exec("BEGIN");
    db.Exec((QByteArray("UPDATE runs SET run_uuid = ") + cNewUuid).constData());
    db.Exec(QStringLiteral("UPDATE stations SET name = '%1'").arg(sName).toUtf8().constData());
    db.Exec("COMMIT");
}

// The station's runs repeated until the store holds iRuns, each copy with
// run keys and uuids of its own.
void GrowStation(const QString &sFile, int iRuns)
{
    TSqliteDb db(sFile, false);
    db.Exec("BEGIN");
    for (int copy = 1; copy * ciRunsPerStation < iRuns; ++copy) {
        const QByteArray shift = QByteArray::number(copy * ciRunsPerStation);
        const QByteArray sql = "INSERT INTO runs (run_id, run_uuid, schema_version, station_id, socket, serial, "
                               "definition_id, definition_path, operator, started_at, started_ms, duration, outcome, "
                               "failed_steps) SELECT run_id + "
            + shift + ", " + cNewUuid
            + ", schema_version, station_id, socket, serial, definition_id, definition_path, operator, started_at, "
              "started_ms, duration, outcome, failed_steps FROM runs WHERE run_id <= "
            + QByteArray::number(ciRunsPerStation) + ";" + "INSERT INTO nodes SELECT run_id + " + shift
            + ", node_index, number, caption, kind, state, error, " + "started_ms, duration FROM nodes WHERE run_id <= "
            + QByteArray::number(ciRunsPerStation) + ";" + "INSERT INTO node_values SELECT run_id + " + shift
            + ", node_index, seq, name, value FROM node_values " + "WHERE run_id <= "
            + QByteArray::number(ciRunsPerStation) + ";" + "INSERT INTO measurements SELECT run_id + " + shift
            + ", node_index, seq, name, value, value_text, unit, low, high, comparison, verdict, expected, expression, "
              "evaluated FROM measurements WHERE run_id <= "
            + QByteArray::number(ciRunsPerStation) + ";";
        db.Exec(sql.constData());
    }
    db.Exec("COMMIT");
}

// Runs per second: every store drained by an uploader of its own at once.
double Drain(const QString &sFleet, const QStringList &aStores)
{
    std::atomic<int> failures { 0 };
    std::vector<std::thread> uploaders;
    const auto start = TClock::now();
    for (const QString &store : aStores) {
        uploaders.emplace_back([&, store] {
            TFleetPump pump(sFleet, store);
            while (true) {
                const TFleetPump::TPass pass = pump.Pass();
                if (pass.Result == TFleetPump::fpEmpty)
                    break;
                if (pass.Result == TFleetPump::fpFailed) {
                    std::fprintf(stderr, "%s\n", qPrintable(pass.Error));
                    ++failures;
                    break;
                }
            }
        });
    }
    for (std::thread &t : uploaders)
        t.join();
    return failures > 0 ? 0.0 : SecondsSince(start);
}

// Seconds for iWriters writers appending iRuns lines each, each line under
// the lock and synced, as --json appends a run.
double AppendLines(const QString &sFolder, int iWriters, int iRuns)
{
    const QByteArray line = SyntheticJsonLine(TSyntheticRun(ciSteps, 1, QStringLiteral("SN-1")));
    std::vector<std::thread> writers;
    const auto start = TClock::now();
    for (int w = 0; w < iWriters; ++w) {
        const QString file = QDir(sFolder).filePath(QStringLiteral("results-%1.jsonl").arg(w));
        writers.emplace_back([&, file] {
            for (int i = 0; i < iRuns; ++i)
                AppendLocked(file, line);
        });
    }
    for (std::thread &t : writers)
        t.join();
    return SecondsSince(start);
}

std::int64_t ServerRuns(const QString &sFleet)
{
    TPgConnection conn(sFleet);
    return conn.Exec("SELECT count(*) FROM runs").Int(0, 0);
}

void Uploaders(const QString &sFolder, const QString &sFleet, const QStringList &aStores)
{
    const double lines = AppendLines(sFolder, ciStations, ciRunsPerStation);
    const double drained = Drain(sFleet, aStores);
    const int all = ciStations * ciRunsPerStation;
    std::printf("%d uploaders x %d runs of %d steps: %.2f s, %.0f runs/s into the server (%lld runs there); the "
                "same runs appended as JSON lines by %d writers: %.2f s, %.0f runs/s (target >= 1000 runs/s: %s)\n",
        ciStations, ciRunsPerStation, ciSteps, drained, drained > 0 ? all / drained : 0.0,
        qlonglong(ServerRuns(sFleet)), ciStations, lines, all / lines,
        drained > 0 && all / drained >= 1000.0 ? "met" : "NOT met");
}

void Backlog(const QString &sFolder, const QString &sFleet, const QString &sStation)
{
    const QString backlog = QDir(sFolder).filePath(QStringLiteral("backlog.sqlite"));
    CopyStation(sStation, backlog, QStringLiteral("BACKLOG"));
    GrowStation(backlog, ciBacklog);
    const double lines = AppendLines(sFolder, 1, ciBacklog);
    const double drained = Drain(sFleet, { backlog });
    std::printf("a backlog of %d runs drained by one uploader: %.2f s, %.0f runs/s (%lld runs on the server); the "
                "same runs appended as JSON lines by one writer: %.2f s (target < 30 s: %s)\n",
        ciBacklog, drained, drained > 0 ? ciBacklog / drained : 0.0, qlonglong(ServerRuns(sFleet)), lines,
        drained > 0 && drained < 30.0 ? "met" : "NOT met");
}

// sOnly: "uploaders" or "backlog" for one of the two figures.
void Run(const QString &sFolder, const QString &sFleet, const QString &sOnly)
{
    {
        TPgConnection conn(sFleet);
        MigrateFleet(conn, FleetSqlFolder());
    }
    const QString first = QDir(sFolder).filePath(QStringLiteral("station.sqlite"));
    MakeStation(first);
    QStringList stores;
    for (int i = 0; i < ciStations && sOnly != QLatin1String("backlog"); ++i) {
        stores << QDir(sFolder).filePath(QStringLiteral("station%1.sqlite").arg(i + 1));
        CopyStation(first, stores.last(), QStringLiteral("ST-%1").arg(i + 1));
    }
    if (sOnly != QLatin1String("backlog"))
        Uploaders(sFolder, sFleet, stores);
    if (sOnly != QLatin1String("uploaders"))
        Backlog(sFolder, sFleet, first);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QString server = qEnvironmentVariable("TEVRIN_TEST_FLEET");
    if (server.isEmpty()) {
        std::fprintf(stderr, "TEVRIN_TEST_FLEET is not set: run bench/fleet/fleet-bench, which starts a server\n");
        return 1;
    }
    QTemporaryDir dir(QCoreApplication::applicationDirPath() + QStringLiteral("/bench-fleet-XXXXXX"));
    if (!dir.isValid()) {
        std::fprintf(stderr, "cannot make a folder beside the program\n");
        return 1;
    }
    const QString database = QStringLiteral("tevrin_bench_%1").arg(QCoreApplication::applicationPid());
    try {
        TPgConnection admin(server);
        admin.Exec(QStringLiteral("CREATE DATABASE %1").arg(database).toUtf8().constData());
        Run(dir.path(), server + QStringLiteral(" dbname=") + database,
            argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString());
        admin.Exec(QStringLiteral("DROP DATABASE %1 WITH (FORCE)").arg(database).toUtf8().constData());
    } catch (const Exception &e) {
        std::fprintf(stderr, "%s\n", qPrintable(e.Message()));
        return 1;
    }
    return 0;
}
