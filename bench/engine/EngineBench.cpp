// 100,000 synchronous steps run through the real runner and job path, beside
// one queued-invocation round trip on the same event loop in the same run:
// once with the tree built directly, once loaded from a generated definition
// file through the keyword interpreter. Targets: a step costs at most 5
// round trips; a tree node at most 1 KiB.
//
// The value log: a write to an empty log and one to a log of 40 MB (one
// header, then rows), each beside appending the same row to a file of its
// own with write and fsync, the two taking turns in the same folder.
// Target: a write costs at most twice the plain append, whatever the log's
// size.

#include "engine/EngineFixtures.h" // the test device, from tests/

#include "definition/Interpreter.h"
#include "engine/DeviceList.h"
#include "engine/ValueLog.h"
#include "foundation/BlockPool.h"
#include "foundation/Msg.h"
#include "variables/VariableManager.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QObject>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr int cSteps = 100000;
constexpr int cStepsPerCase = 100;

double gRoundTripNs = 0.0;
double gStepNs = 0.0;
double gBytesPerNode = 0.0;
double gLoadedStepNs = 0.0;
double gLoadedBytesPerNode = 0.0;
double gLoadedBytesPerStep = 0.0;
double gLoadMs = 0.0;

// The operator of a headless run that ends the event loop at the final dialog.
class TBenchOperator : public TScriptOperator
{
public:
    bool ShowFinalDialog(bool bPassed, const QStringList &aFailures) override
    {
        fbPassed = bPassed;
        (void)aFailures;
        fLoop.quit();
        return false;
    }
    bool fbPassed = false;
    QEventLoop fLoop;
};

// One hop posts the next, as the runner posts each step from the last one.
class TChain : public QObject
{
public:
    void Hop()
    {
        if (--fiLeft == 0) {
            fLoop.quit();
            return;
        }
        QMetaObject::invokeMethod(
            this, [this] { Hop(); }, Qt::QueuedConnection);
    }
    int fiLeft = 0;
    QEventLoop fLoop;
};

double Seconds(std::chrono::steady_clock::time_point aStart)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - aStart).count();
}

// What objects hold: malloc's blocks in use, less the pool's idle blocks.
std::size_t HeapInUse()
{
    return mallinfo2().uordblks - BlockPool::IdleBytes();
}

// Trace logging on, nobody listening: the lines are made and dropped, as in
// a headless run without a protocol.
void TraceWithoutSink()
{
    TMsgClass::ReleaseSingleton();
    TMsgClass::Instance()->Level = eTrace;
}

// Whole runs from Start to the final dialog; aBestNs keeps the best time per
// step.
void RunTimed(benchmark::State &aState, TProcessRunner &aRunner, TBenchOperator &aOp, double &aBestNs)
{
    for (auto _ : aState) {
        TTestDevice::Executed.clear();
        aRunner.SetProcessState(psReady);
        const auto start = std::chrono::steady_clock::now();
        aRunner.Start();
        aOp.fLoop.exec();
        aState.SetIterationTime(Seconds(start));
        const double ns = Seconds(start) * 1e9 / cSteps;
        aBestNs = aBestNs == 0.0 ? ns : std::min(aBestNs, ns);
        if (!aOp.fbPassed || TTestDevice::Executed.size() != cSteps)
            aState.SkipWithError("run did not pass every step");
    }
}

void BM_QueuedRoundTrip(benchmark::State &aState)
{
    TChain chain;
    for (auto _ : aState) {
        chain.fiLeft = cSteps;
        const auto start = std::chrono::steady_clock::now();
        QMetaObject::invokeMethod(
            &chain, [&chain] { chain.Hop(); }, Qt::QueuedConnection);
        chain.fLoop.exec();
        const double ns = Seconds(start) * 1e9 / cSteps;
        aState.SetIterationTime(Seconds(start));
        gRoundTripNs = gRoundTripNs == 0.0 ? ns : std::min(gRoundTripNs, ns);
    }
    aState.counters["ns_per_round_trip"] = gRoundTripNs;
}
BENCHMARK(BM_QueuedRoundTrip)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_RunnerSteps(benchmark::State &aState)
{
    RegisterTestDevice();
    TraceWithoutSink();
    TBenchOperator op;
    TTestDevice device;
    TProcessRunner runner(&op);

    // The keyword pass: bind every step line, then make the nodes.
    std::vector<TCommand *> commands;
    commands.reserve(cSteps);
    TCommand *factory = device.Command(QStringLiteral("Run"));
    for (int i = 0; i < cSteps; ++i)
        commands.push_back(factory->Init(QStringLiteral("Run"), QStringLiteral("\"Step %1\";Ok").arg(i)));
    const std::size_t before = HeapInUse();
    TTestNode *current = nullptr;
    for (int i = 0; i < cSteps; ++i) {
        if (i % cStepsPerCase == 0)
            current = TJob::CreateNewJob(
                QStringLiteral("Case %1").arg(i / cStepsPerCase), runner.Tree(), nullptr, nullptr, ecNormalCase, false)
                          ->TreeNode();
        TJob::CreateNewJob(
            QStringLiteral("Step %1").arg(i), runner.Tree(), current, commands[std::size_t(i)], ecWorkCase, false);
    }
    gBytesPerNode = double(HeapInUse() - before) / runner.Tree()->NodeCount();
    runner.AttachJobs();
    runner.SetOperatorName(QStringLiteral("Bench"));

    RunTimed(aState, runner, op, gStepNs);
    aState.counters["ns_per_step"] = gStepNs;
    aState.counters["bytes_per_node"] = gBytesPerNode;
    runner.ClearTree();
    TValueLog::InstanceRelease();
    TVariableManager::InstanceRelease();
}
BENCHMARK(BM_RunnerSteps)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// The same run as a station gets it: a definition file of 100,000 steps on
// the test device in cases of 100, read and interpreted by the keyword pass.
QByteArray GeneratedDefinition()
{
    QByteArray text = "Device.Create(TestDevice;Dut)\r\n";
    text.reserve(cSteps * 32);
    for (int i = 0; i < cSteps; ++i) {
        if (i % cStepsPerCase == 0)
            text += "Test.Case(\"Case " + QByteArray::number(i / cStepsPerCase) + "\")\r\n{\r\n";
        text += "Dut.Run(\"Step " + QByteArray::number(i) + "\";Ok)\r\n";
        if (i % cStepsPerCase == cStepsPerCase - 1)
            text += "}\r\n";
    }
    return text;
}

void BM_LoadedDefinitionSteps(benchmark::State &aState)
{
    RegisterTestDevice();
    TraceWithoutSink();
    TBenchOperator op;
    TProcessRunner runner(&op);
    QTemporaryDir dir;
    const QString fileName = dir.filePath(QStringLiteral("Generated.TVD"));
    QFile file(fileName);
    if (!file.open(QIODevice::WriteOnly) || file.write(GeneratedDefinition()) < 0) {
        aState.SkipWithError("cannot write the definition");
        return;
    }
    file.close();

    // Measured once the interpreter is gone: what stays is the tree, the
    // jobs, the device and one command per step. The tree's own share is
    // what clearing it gives back.
    const std::size_t before = HeapInUse();
    const auto loadStart = std::chrono::steady_clock::now();
    TInterpreterResult result = irNone;
    {
        TInterpreter interpreter(&op);
        interpreter.FileLoad(fileName);
        result = interpreter.LoadDefinition(runner.Tree());
    }
    gLoadMs = Seconds(loadStart) * 1e3;
    const int nodes = runner.Tree()->NodeCount();
    gLoadedBytesPerStep = double(HeapInUse() - before) / cSteps;
    if (result != irSuccess || nodes != cSteps + cSteps / cStepsPerCase) {
        aState.SkipWithError("the definition did not load");
        return;
    }
    runner.AttachJobs();
    runner.SetOperatorName(QStringLiteral("Bench"));

    RunTimed(aState, runner, op, gLoadedStepNs);
    const std::size_t withTree = HeapInUse();
    runner.ClearTree();
    gLoadedBytesPerNode = double(withTree - HeapInUse()) / nodes;
    aState.counters["ns_per_step"] = gLoadedStepNs;
    aState.counters["bytes_per_node"] = gLoadedBytesPerNode;
    aState.counters["bytes_per_step_loaded"] = gLoadedBytesPerStep;
    aState.counters["load_ms"] = gLoadMs;
    TDeviceList::InstanceRelease();
    TValueLog::InstanceRelease();
    TVariableManager::InstanceRelease();
}
BENCHMARK(BM_LoadedDefinitionSteps)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

constexpr int cLogWrites = 41;

double Median(std::vector<double> aValues)
{
    std::sort(aValues.begin(), aValues.end());
    return aValues[aValues.size() / 2];
}

// The baseline of a value-log write: the row appended and flushed to disk.
double PlainAppendMs(const QByteArray &aPath, const QByteArray &aRow)
{
    const auto start = std::chrono::steady_clock::now();
    const int fd = ::open(aPath.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    const bool ok = fd >= 0 && ::write(fd, aRow.constData(), size_t(aRow.size())) == aRow.size() && ::fsync(fd) == 0;
    if (fd >= 0)
        ::close(fd);
    return ok ? Seconds(start) * 1e3 : -1.0;
}

struct TLogFigures {
    double FirstMs = 0.0; // the first write after the log was set up
    double WriteMs = 0.0; // the median of the later ones
    double PlainMs = 0.0; // the median of the plain appends beside them
    qint64 BytesRead = 0; // read by the last write
};

// Writes to a log that starts with aExisting, each write beside a plain
// append of the same row.
TLogFigures LogFigures(const QString &aFolder, const QByteArray &aExisting)
{
    const QString logName = aFolder + QStringLiteral("/values.csv");
    const QByteArray plainName = QFile::encodeName(aFolder + QStringLiteral("/plain.csv"));
    QFile::remove(logName);
    QFile::remove(QString::fromLocal8Bit(plainName));
    QFile existing(logName);
    if (!existing.open(QIODevice::WriteOnly) || existing.write(aExisting) != aExisting.size())
        return {};
    existing.close();
    ::sync();

    TValueLog::InstanceRelease();
    TValueLog *log = TValueLog::Instance();
    log->Init(logName, QString());
    const QByteArray row = "-;-;Passed;Bench\r\n";
    TLogFigures figures;
    std::vector<double> writes;
    std::vector<double> plain;
    for (int i = 0; i < cLogWrites; ++i) {
        const auto start = std::chrono::steady_clock::now();
        log->Write(true, QStringLiteral("Bench"));
        const double ms = Seconds(start) * 1e3;
        if (i == 0)
            figures.FirstMs = ms;
        else
            writes.push_back(ms);
        plain.push_back(PlainAppendMs(plainName, row));
    }
    figures.WriteMs = Median(writes);
    figures.PlainMs = Median(plain);
    figures.BytesRead = log->BytesReadByLastWrite();
    TValueLog::InstanceRelease();
    return figures;
}

void PrintLogFigures()
{
    // Beside the build, not in a memory-backed /tmp: fsync must reach a disk.
    QTemporaryDir dir(QDir::currentPath() + QStringLiteral("/valuelog-bench-XXXXXX"));
    if (!dir.isValid()) {
        std::printf("value log: no folder for the files\n");
        return;
    }
    QByteArray big = "Start;Duration;Result;Operator\r\n";
    big.reserve(41 * 1024 * 1024);
    while (big.size() < 40 * 1024 * 1024)
        big += "2026-03-05 10:00:00;00:01:23;Passed;Station operator " + QByteArray::number(big.size()) + "\r\n";
    const TLogFigures empty = LogFigures(dir.path(), QByteArray());
    const TLogFigures large = LogFigures(dir.path(), big);
    for (const auto &[name, figures] : { std::pair { "an empty log", empty }, std::pair { "a 40 MB log", large } }) {
        const double ratio = figures.WriteMs / figures.PlainMs;
        std::printf("value log write to %s: %.3f ms (%lld bytes read), append with fsync of the same row %.3f ms: "
                    "%.2f times (target <= 2: %s); the first write after opening %.3f ms\n",
            name, figures.WriteMs, static_cast<long long>(figures.BytesRead), figures.PlainMs, ratio,
            ratio <= 2.0 ? "met" : "NOT met", figures.FirstMs);
    }
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (gRoundTripNs > 0.0 && gStepNs > 0.0) {
        std::printf("step / round trip: %.2f (target <= 5)\n", gStepNs / gRoundTripNs);
        std::printf("memory per tree node: %.0f bytes (target <= 1024)\n", gBytesPerNode);
    }
    if (gRoundTripNs > 0.0 && gLoadedStepNs > 0.0) {
        std::printf("loaded definition: step / round trip: %.2f (target <= 5)\n", gLoadedStepNs / gRoundTripNs);
        std::printf("loaded definition: memory per tree node: %.0f bytes (target <= 1024)\n", gLoadedBytesPerNode);
        std::printf(
            "loaded definition: memory per step with its node, job and command: %.0f bytes\n", gLoadedBytesPerStep);
        std::printf("loaded definition: %d steps read and interpreted in %.0f ms\n", cSteps, gLoadMs);
    }
    PrintLogFigures();
    return 0;
}
