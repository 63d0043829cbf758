// 100,000 synchronous steps run through the real runner and job path, beside
// one queued-invocation round trip on the same event loop in the same run.
// Targets: a step costs at most 5 round trips; a tree node at most 1 KiB.

#include "engine/EngineFixtures.h" // the test device, from tests/

#include "devices/system/ValueLog.h"
#include "foundation/Msg.h"
#include "variables/VariableManager.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QObject>

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <memory>

namespace {

constexpr int cSteps = 100000;
constexpr int cStepsPerCase = 100;

double gRoundTripNs = 0.0;
double gStepNs = 0.0;
double gBytesPerNode = 0.0;

// The operator of a headless run that ends the event loop at the final dialog.
class TBenchOperator : public TFakeOperator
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

std::size_t HeapInUse()
{
    return mallinfo2().uordblks;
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
    TMsgClass::ReleaseSingleton();
    TMsgClass::Instance()->Level = eTrace; // trace lines are made, nothing receives them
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

    for (auto _ : aState) {
        runner.SetProcessState(psReady);
        const auto start = std::chrono::steady_clock::now();
        runner.Start();
        op.fLoop.exec();
        aState.SetIterationTime(Seconds(start));
        const double ns = Seconds(start) * 1e9 / cSteps;
        gStepNs = gStepNs == 0.0 ? ns : std::min(gStepNs, ns);
        if (!op.fbPassed)
            aState.SkipWithError("run did not pass");
    }
    aState.counters["ns_per_step"] = gStepNs;
    aState.counters["bytes_per_node"] = gBytesPerNode;
    runner.ClearTree();
    TValueLog::InstanceRelease();
    TVariableManager::InstanceRelease();
}
BENCHMARK(BM_RunnerSteps)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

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
    return 0;
}
