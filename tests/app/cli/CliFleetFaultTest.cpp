// The fleet's fault test: stations (tevrin-cli processes with stores of
// their own) run while the server goes away and comes back, their
// processes and later uploaders are killed with SIGKILL at random moments
// (some kill themselves right after the server's COMMIT, before the
// station's mark), and one station's store is copied and uploaded by a
// second process. Afterwards the server holds every run exactly once, with
// every node, value and measurement.
//
// The suite runs a short version against the test run's server, whose
// outages are cuts of a loopback forwarder. bench/fleet/fault-bench runs the
// long one against a server of its own that it really stops and starts:
//   TEVRIN_FLEET_FAULT_STATIONS, _RUNS (per station), _KILLS (at least),
//   _LIMIT (seconds for all of it, default 120),
//   TEVRIN_FLEET_FAULT_SERVER (a program called with "stop" or "start").

#include "FleetTestSupport.h"

#include "TestSupport.h"
#include "fleet/FleetSchema.h"
#include "results/Sqlite.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <tuple>

using namespace FleetTest;

namespace {

int Setting(const char *sName, int iDefault)
{
    const int value = qEnvironmentVariableIntValue(sName);
    return value > 0 ? value : iDefault;
}

// A run as both sides count it: nodes, logged values, measurements.
using TRunParts = std::tuple<qint64, qint64, qint64>;
using TRunCounts = std::map<QString, TRunParts>;

// One slot that runs one tevrin-cli after another.
struct TSlot {
    QString Store;
    QString Station;
    std::unique_ptr<QProcess> Process;
    bool KilledByUs = false;
    bool WithHook = false;
    bool Done = false;
};

class TFaultBench
{
public:
    TFaultBench(const QString &sFolder, const QString &sDatabase, const QString &sFleet)
        : FsFolder(sFolder)
        , FsDatabase(sDatabase)
        , FsFleet(sFleet)
        , FiStations(Setting("TEVRIN_FLEET_FAULT_STATIONS", 3))
        , FiRuns(Setting("TEVRIN_FLEET_FAULT_RUNS", 20))
        , FiKills(Setting("TEVRIN_FLEET_FAULT_KILLS", 20))
        , FiLimitSeconds(Setting("TEVRIN_FLEET_FAULT_LIMIT", 120))
        , FsServerControl(qEnvironmentVariable("TEVRIN_FLEET_FAULT_SERVER"))
    {
        if (FsServerControl.isEmpty()) {
            FForward = std::make_unique<TTcpForward>();
            FsFleet = FForward->Through(sFleet);
        }
    }

    bool Ready() const { return !FForward || FForward->Port() != 0; }
    int Stations() const { return FiStations; }
    int Runs() const { return FiRuns; }
    int Kills() const { return FiKills; }
    int Killed() const { return FiKilled; }
    int KilledThemselves() const { return FiHookKills; }
    int Outages() const { return FiOutages; }

    // The stations' runs, then the uploads of every store and the copy;
    // false when they did not end within the limit.
    bool Run(const QString &sDefinition)
    {
        FsDefinition = sDefinition;
        FClock.start();
        for (int i = 0; i < FiStations; ++i)
            FSlots.push_back({ StoreOf(i), QStringLiteral("ST-%1").arg(i + 1), nullptr });
        if (!Loop([this] { return StationsTick(); }))
            return false;
        CopyFirstStore();
        SetServer(true);
        FSlots.push_back({ CopyFile(), QStringLiteral("ST-1"), nullptr });
        return Loop([this] { return UploadsTick(); });
    }

    QString StoreOf(int i) const { return QDir(FsFolder).filePath(QStringLiteral("station%1.sqlite").arg(i + 1)); }
    QString CopyFile() const { return QDir(FsFolder).filePath(QStringLiteral("copy.sqlite")); }

    static std::int64_t Stored(const QString &sStore)
    {
        if (!QFile::exists(sStore))
            return 0;
        TSqliteDb db(sStore, false);
        db.SetBusyTimeout(30000);
        // A store just made has no tables yet.
        if (db.QueryInt("SELECT count(*) FROM sqlite_master WHERE name = 'runs'") == 0)
            return 0;
        return db.QueryInt("SELECT count(*) FROM runs");
    }

private:
    bool Loop(const std::function<bool()> &aTick)
    {
        QEventLoop loop;
        QTimer tick;
        bool done = false;
        QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
            done = aTick();
            if (done || FClock.elapsed() > std::int64_t(FiLimitSeconds) * 1000)
                loop.quit();
        });
        tick.start(20);
        loop.exec();
        for (TSlot &slot : FSlots) {
            if (slot.Process) {
                slot.Process->kill();
                slot.Process->waitForFinished();
            }
        }
        return done;
    }

    // iKillAfter: the process kills itself right after that COMMIT; 0: a
    // third of the processes do after one of their first three.
    void Launch(TSlot &aSlot, const QStringList &aArgs, int iKillAfter = 0)
    {
        aSlot.Process = std::make_unique<QProcess>();
        aSlot.Process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        aSlot.Process->setStandardOutputFile(QProcess::nullDevice());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), FsFolder);
        // Each station is a machine of its own, with its own socket locks.
        const QString runtime = QDir(FsFolder).filePath(QStringLiteral("runtime-") + aSlot.Station);
        QDir().mkpath(runtime);
        QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        if (iKillAfter == 0 && FRandom.bounded(3) == 0)
            iKillAfter = 1 + FRandom.bounded(3);
        aSlot.WithHook = iKillAfter > 0;
        if (aSlot.WithHook)
            env.insert(QStringLiteral("TEVRIN_FLEET_KILL_AFTER_COMMIT"), QString::number(iKillAfter));
        aSlot.Process->setProcessEnvironment(env);
        aSlot.KilledByUs = false;
        aSlot.Process->start(QStringLiteral(TEVRIN_CLI_PATH), aArgs);
        aSlot.Process->waitForStarted();
    }

    // True when the slot's process has ended; counts the kills that the
    // kill-after-commit hook made.
    bool Ended(TSlot &aSlot, int *aExitCode = nullptr)
    {
        if (!aSlot.Process)
            return true;
        if (aSlot.Process->state() != QProcess::NotRunning)
            return false;
        if (aSlot.Process->exitStatus() == QProcess::CrashExit && aSlot.WithHook && !aSlot.KilledByUs)
            ++FiHookKills;
        if (aExitCode)
            *aExitCode = aSlot.Process->exitStatus() == QProcess::NormalExit ? aSlot.Process->exitCode() : -1;
        aSlot.Process.reset();
        return true;
    }

    // Now and then one running process is killed; never one that is to
    // kill itself after a COMMIT.
    void MaybeKill()
    {
        if (FiKilled >= FiKills || (FNextKill.isValid() && FNextKill.elapsed() < FiKillGapMs))
            return;
        std::vector<TSlot *> running;
        for (TSlot &slot : FSlots) {
            if (slot.Process && slot.Process->state() == QProcess::Running && !slot.WithHook)
                running.push_back(&slot);
        }
        if (running.empty())
            return;
        TSlot *victim = running[FRandom.bounded(int(running.size()))];
        victim->KilledByUs = true;
        victim->Process->kill();
        ++FiKilled;
        FNextKill.start();
        FiKillGapMs = 80 + FRandom.bounded(200);
    }

    void SetServer(bool bUp)
    {
        if (bUp == fbServerUp)
            return;
        fbServerUp = bUp;
        if (!bUp)
            ++FiOutages;
        if (FForward) {
            if (bUp)
                FForward->Start();
            else
                FForward->Stop();
            return;
        }
        QProcess::execute(FsServerControl, { bUp ? QStringLiteral("start") : QStringLiteral("stop") });
    }

    // Outages: a short one when a third of the runs are in, and from when
    // the first station has 70 % of its runs to the end of the stations'
    // runs, so that its copy holds runs that still wait.
    void Outages(std::int64_t iStored, std::int64_t iFirst)
    {
        const std::int64_t all = std::int64_t(FiStations) * FiRuns;
        if (!fbShortOutageDone && iStored * 3 >= all) {
            if (fbServerUp) {
                SetServer(false);
                FOutage.start();
            } else if (FOutage.elapsed() > 400) {
                SetServer(true);
                fbShortOutageDone = true;
            }
        } else if (fbShortOutageDone && iFirst * 10 >= std::int64_t(FiRuns) * 7) {
            SetServer(false);
        }
    }

    bool StationsTick()
    {
        std::int64_t stored = 0;
        bool done = true;
        for (TSlot &slot : FSlots) {
            const std::int64_t runs = Stored(slot.Store);
            stored += runs;
            if (!Ended(slot))
                done = false;
            else if (runs < FiRuns) {
                done = false;
                Launch(slot,
                    { "run", "--quiet", "--runs", QString::number(FiRuns - runs), "--store", slot.Store, "--station",
                        slot.Station, "--fleet", FsFleet, FsDefinition });
            }
        }
        Outages(stored, Stored(FSlots[0].Store));
        MaybeKill();
        return done;
    }

    bool UploadsTick()
    {
        bool done = true;
        for (TSlot &slot : FSlots) {
            int exitCode = -1;
            if (!Ended(slot, &exitCode)) {
                done = false;
                continue;
            }
            slot.Done = slot.Done || exitCode == 0;
            // Until the kills are made, uploaders are started again. The
            // copy's first one dies right after its first COMMIT: its runs
            // wait in both stores.
            if (!slot.Done || FiKilled < FiKills) {
                done = false;
                const bool firstOfCopy = slot.Store == CopyFile() && !fbCopyStarted;
                fbCopyStarted = fbCopyStarted || firstOfCopy;
                Launch(slot, { "fleet", "upload", "--wait", "60", "--store", slot.Store, "--fleet", FsFleet },
                    firstOfCopy ? 1 : 0);
            }
        }
        MaybeKill();
        return done;
    }

    void CopyFirstStore()
    {
        // Copied while its last runs wait: the server was away for them.
        {
            TSqliteDb db(StoreOf(0), false);
            db.SetBusyTimeout(30000);
            db.Exec("PRAGMA wal_checkpoint(TRUNCATE)");
        }
        QFile::remove(CopyFile());
        QFile::copy(StoreOf(0), CopyFile());
    }

    QString FsFolder;
    QString FsDatabase;
    QString FsFleet;
    QString FsDefinition;
    int FiStations;
    int FiRuns;
    int FiKills;
    int FiLimitSeconds;
    QString FsServerControl;
    QElapsedTimer FClock;
    std::unique_ptr<TTcpForward> FForward;
    std::vector<TSlot> FSlots;
    QRandomGenerator FRandom { quint32(QCoreApplication::applicationPid()) };
    QElapsedTimer FNextKill;
    int FiKillGapMs = 0;
    int FiKilled = 0;
    int FiHookKills = 0;
    int FiOutages = 0;
    bool fbServerUp = true;
    bool fbShortOutageDone = false;
    bool fbCopyStarted = false;
    QElapsedTimer FOutage;
};

TRunCounts StoreCounts(const QString &sStore)
{
    TSqliteDb db(sStore, false);
    TSqliteStatement select(db,
        "SELECT r.run_uuid, (SELECT count(*) FROM nodes n WHERE n.run_id = r.run_id), "
        "(SELECT count(*) FROM node_values v WHERE v.run_id = r.run_id), "
        "(SELECT count(*) FROM measurements m WHERE m.run_id = r.run_id) FROM runs r");
    TRunCounts counts;
    while (select.Step())
        counts[select.Text(0)] = { select.Int(1), select.Int(2), select.Int(3) };
    return counts;
}

TRunCounts ServerCounts(TPgConnection &aConn)
{
    const TPgResult r = aConn.Exec("SELECT r.run_uuid, (SELECT count(*) FROM nodes n WHERE n.run_uuid = r.run_uuid), "
                                   "(SELECT count(*) FROM node_values v WHERE v.run_uuid = r.run_uuid), "
                                   "(SELECT count(*) FROM measurements m WHERE m.run_uuid = r.run_uuid) FROM runs r");
    TRunCounts counts;
    for (int i = 0; i < r.Rows(); ++i)
        counts[r.Text(i, 0)] = { r.Int(i, 1), r.Int(i, 2), r.Int(i, 3) };
    return counts;
}

class CliFleetFaultTest : public TFleetServerTest
{
protected:
    QString Definition()
    {
        const QString file = FDir.filePath(QStringLiteral("station.tvd"));
        QFile f(file);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("Set(FileInfo;\"Fault station\";\"1.0\")\n"
                "Set(Float;Supply)\n"
                "Device.Create(SystemControl;Sys)\n"
                "Test.Case(\"Measure\";Expanded)\n"
                "{\n"
                "Sys.Calculate(\"Supply voltage\"\xc2\xa7Supply;4.93;Supply)\n"
                "Sys.Evaluate(\"Supply within 4.75 .. 5.25 V\";%Supply >= 4.75 and %Supply <= 5.25)\n"
                "Sys.Evaluate(\"Supply above 4 V\";%Supply > 4)\n"
                "Sys.Delay(\"Settle\";60)\n"
                "}\n");
        return file;
    }

    QTemporaryDir FDir;
};

TEST_F(CliFleetFaultTest, EveryRunReachesTheServerExactlyOnce)
{
    {
        TPgConnection conn(Connection());
        MigrateFleet(conn, FleetSqlFolder());
    }
    TFaultBench bench(FDir.path(), DatabaseName(), Connection());
    ASSERT_TRUE(bench.Ready()) << "socat could not forward a loopback port to the server";
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(bench.Run(Definition())) << "the stations and uploaders did not finish in time";

    TRunCounts local;
    for (int i = 0; i < bench.Stations(); ++i) {
        const TRunCounts station = StoreCounts(bench.StoreOf(i));
        EXPECT_EQ(int(station.size()), bench.Runs()) << "station " << i + 1;
        local.insert(station.begin(), station.end());
    }
    TPgConnection conn(Connection());
    const std::int64_t runs = conn.Exec("SELECT count(*) FROM runs").Int(0, 0);
    const std::int64_t distinct = conn.Exec("SELECT count(DISTINCT run_uuid) FROM runs").Int(0, 0);
    EXPECT_EQ(runs, std::int64_t(bench.Stations()) * bench.Runs());
    EXPECT_EQ(distinct, runs);
    EXPECT_TRUE(ServerCounts(conn) == local) << "a run's nodes, values or measurements differ";
    EXPECT_GE(bench.Killed(), bench.Kills());
    EXPECT_GE(bench.KilledThemselves(), 1) << "no process died between the server's COMMIT and its mark";
    EXPECT_GE(bench.Outages(), 2);
    std::printf("fault bench: %d stations x %d runs, %lld runs on the server (%lld distinct), %d SIGKILLs, %d of "
                "them right after a COMMIT, %d outages, %.1f s\n",
        bench.Stations(), bench.Runs(), qlonglong(runs), qlonglong(distinct), bench.Killed() + bench.KilledThemselves(),
        bench.KilledThemselves(), bench.Outages(), double(clock.elapsed()) / 1000.0);
}

} // namespace
