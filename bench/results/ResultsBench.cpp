// The station's results store, each figure beside its baseline in the same
// run, in a folder on the disk the build is on (not a tmpfs: fsync must cost
// what it costs on a station):
//
// - storing a run of 100 steps with one measurement each (100 in all), one
//   transaction with synchronous=FULL, against appending the same run's JSON
//   line under a lock with fsync (what --json does). Target: at most 1.5
//   times the line.
// - 4 writer processes x 250 runs into one store at once: runs stored,
//   lost, and "database is locked" failures. Target: 1,000, 0, 0.
// - a writer killed with SIGKILL at random moments, 20 times: integrity
//   check and runs found partly stored. Target: ok, 0.
//
// Times are the median of many runs: the machine's other load only adds.

#include "SyntheticRun.h"

#include "foundation/LockedFile.h"
#include "results/ResultsStore.h"
#include "results/Sqlite.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <vector>

namespace {

using TClock = std::chrono::steady_clock;

constexpr int ciSteps = 100;
constexpr int ciRepeats = 200;

double Median(std::vector<double> aValues)
{
    std::sort(aValues.begin(), aValues.end());
    return aValues[aValues.size() / 2];
}

template <class F> double MedianMs(F aWork)
{
    std::vector<double> ms;
    for (int i = 0; i < ciRepeats; ++i) {
        const auto start = TClock::now();
        aWork();
        ms.push_back(std::chrono::duration<double, std::milli>(TClock::now() - start).count());
    }
    return Median(ms);
}

void StoreAgainstJsonLine(const QString &sFolder)
{
    TResultsStore store(sFolder + QStringLiteral("/store.sqlite"));
    const QString lines = sFolder + QStringLiteral("/results.jsonl");
    const TSyntheticRun sample(ciSteps, 1);
    const QByteArray line = SyntheticJsonLine(sample);
    // Both warm: the store's first run makes its station and definition.
    store.Store(TSyntheticRun(ciSteps, 1));
    AppendLocked(lines, line);
    const double jsonMs = MedianMs([&] { AppendLocked(lines, SyntheticJsonLine(TSyntheticRun(ciSteps, 1))); });
    const double storeMs = MedianMs([&] { store.Store(TSyntheticRun(ciSteps, 1)); });
    std::printf("store a run of %d steps, %d measurements: %.2f ms; its JSON line (%lld bytes) appended with lock "
                "and fsync: %.2f ms; %.2f times (target <= 1.5: %s)\n",
        ciSteps, ciSteps, storeMs, static_cast<long long>(line.size()), jsonMs, storeMs / jsonMs,
        storeMs <= 1.5 * jsonMs ? "met" : "NOT met");
}

#ifdef STORE_WRITER_PATH
QProcess *StartWriter(const QString &sStore, int iRuns)
{
    auto *writer = new QProcess;
    writer->start(QStringLiteral(STORE_WRITER_PATH), { sStore, QString::number(iRuns), "5", "2" });
    return writer;
}

void FourWriters(const QString &sFolder)
{
    const QString file = sFolder + QStringLiteral("/parallel.sqlite");
    constexpr int writers = 4;
    constexpr int runs = 250;
    const auto start = TClock::now();
    std::vector<QProcess *> processes;
    for (int i = 0; i < writers; ++i)
        processes.push_back(StartWriter(file, runs));
    int reported = 0;
    int lockErrors = 0;
    int failed = 0;
    for (QProcess *p : processes) {
        p->waitForFinished(300000);
        reported += int(p->readAllStandardOutput().count("stored "));
        const QByteArray errors = p->readAllStandardError();
        lockErrors += int(errors.count("locked"));
        failed += p->exitCode() != 0 ? 1 : 0;
        delete p;
    }
    const double seconds = std::chrono::duration<double>(TClock::now() - start).count();
    TSqliteDb db(file, false);
    const std::int64_t stored = db.QueryInt("SELECT count(DISTINCT run_uuid) FROM runs");
    std::printf("%d writer processes x %d runs at once: %lld stored, %lld lost, %d lock errors, %d writers failed, "
                "%.2f s (%.1f ms per run; one fsync'd commit each)\n",
        writers, runs, static_cast<long long>(stored), static_cast<long long>(reported - stored), lockErrors, failed,
        seconds, seconds * 1000.0 / (writers * runs));
}

void KilledWriters(const QString &sFolder)
{
    const QString file = sFolder + QStringLiteral("/killed.sqlite");
    constexpr int kills = 20;
    int reported = 0;
    for (int i = 0; i < kills; ++i) {
        QProcess *writer = StartWriter(file, 0);
        writer->waitForStarted();
        QThread::msleep(QRandomGenerator::global()->bounded(10, 150));
        ::kill(pid_t(writer->processId()), SIGKILL);
        writer->waitForFinished(10000);
        reported += int(writer->readAllStandardOutput().count("stored "));
        delete writer;
    }
    TSqliteDb db(file, false);
    const QString integrity = db.QueryText("PRAGMA integrity_check");
    const std::int64_t stored = db.QueryInt("SELECT count(*) FROM runs");
    const std::int64_t partial = db.QueryInt("SELECT count(*) FROM runs r WHERE "
                                             "(SELECT count(*) FROM nodes n WHERE n.run_id = r.run_id) <> 6 OR "
                                             "(SELECT count(*) FROM measurements m WHERE m.run_id = r.run_id) <> 10");
    std::printf("a writer killed %d times at random moments: integrity_check %s, %lld runs stored (%d reported "
                "committed), %lld partly stored (target: ok, 0)\n",
        kills, qPrintable(integrity), static_cast<long long>(stored), reported, static_cast<long long>(partial));
}
#endif

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Beside the program, on the build's disk.
    QTemporaryDir dir(QCoreApplication::applicationDirPath() + QStringLiteral("/bench-results-XXXXXX"));
    if (!dir.isValid()) {
        std::fprintf(stderr, "cannot make a folder beside the program\n");
        return 1;
    }
    try {
        StoreAgainstJsonLine(dir.path());
#ifdef STORE_WRITER_PATH
        FourWriters(dir.path());
        KilledWriters(dir.path());
#endif
    } catch (const Exception &e) {
        std::fprintf(stderr, "%s\n", qPrintable(e.Message()));
        return 1;
    }
    return 0;
}
