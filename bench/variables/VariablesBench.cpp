// Expression evaluation and variable substitution, each beside its baseline.
// After the table the ratios are printed; the evaluation target is <= 20x.

#include "foundation/Msg.h"
#include "variables/ExpressionParser.h"
#include "variables/VariableManager.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

namespace {

// Both texts and the native condition compute the same thing: 0.18 * 2 is about 0.36, below 0.5,
// and 3 equals 3, so the result is true.
const QString cCondition = QStringLiteral("(4.93 - 4.75) * 2 < 0.5 and 3 = 3");
const QString cConditionOnVariables = QStringLiteral("(a - b) * 2 < 0.5 and c = 3");

void BM_NativeCondition(benchmark::State &aState)
{
    double a = 4.93, b = 4.75, c = 3;
    for (auto _ : aState) {
        // Makes the compiler assume the value may have changed; otherwise it could work out the
        // condition once, and the baseline would measure an empty loop.
        benchmark::DoNotOptimize(a);
        benchmark::DoNotOptimize(b);
        benchmark::DoNotOptimize(c);
        double r = ((a - b) * 2 < 0.5) && (c == 3) ? 1.0 : 0.0;
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_NativeCondition);

// Host variables keep every step in the chain: nothing can be folded.
void BM_ChainOnVariables(benchmark::State &aState)
{
    double a = 4.93, b = 4.75, c = 3;
    TExpressionParser parser;
    // The parser is given addresses, so the variables are declared before it and outlive it.
    parser.DefineVariable("a", &a);
    parser.DefineVariable("b", &b);
    parser.DefineVariable("c", &c);
    // Compiled once outside the loop; the index picks the expression, and only its evaluation is
    // timed.
    const int index = parser.AddExpression(cConditionOnVariables);
    for (auto _ : aState) {
        benchmark::DoNotOptimize(a);
        double r = parser.GetResults(index);
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_ChainOnVariables);

void BM_ChainUnfolded(benchmark::State &aState)
{
    TExpressionParser parser;
    // Switched off before AddExpression builds the chain, so the constant operations remain to be
    // evaluated in each iteration.
    parser.FOptimize = false;
    const int index = parser.AddExpression(cCondition);
    for (auto _ : aState) {
        double r = parser.GetResults(index);
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_ChainUnfolded);

void BM_ChainFolded(benchmark::State &aState)
{
    TExpressionParser parser;
    const int index = parser.AddExpression(cCondition);
    for (auto _ : aState) {
        double r = parser.GetResults(index);
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_ChainFolded);

// What a command does for every condition.
void BM_ParserPerEvaluation(benchmark::State &aState)
{
    for (auto _ : aState) {
        // Declared inside the loop, so each iteration pays for constructing the parser, compiling,
        // evaluating and destroying it.
        TExpressionParser parser;
        bool r = parser.GetAsBoolean(parser.AddExpression(cCondition));
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_ParserPerEvaluation);

void BM_ParserConstruction(benchmark::State &aState)
{
    for (auto _ : aState) {
        TExpressionParser parser;
        // Letting the address escape keeps the otherwise unused object from being optimized away.
        benchmark::DoNotOptimize(&parser);
    }
}
BENCHMARK(BM_ParserConstruction);

// 100 variables, a 200-character text that refers to ten of them.
QString FillStore()
{
    // The library may call a benchmark function several times while it settles the iteration
    // count; dropping the old store gives every call the same 100 values. Pointers to the store
    // taken earlier must not be used afterwards.
    TVariableManager::InstanceRelease();
    TVariableManager *store = TVariableManager::Instance();
    // Numbers are padded to three digits: i = 7 stores 49 under Var007.
    for (int i = 0; i < 100; ++i)
        store->SetValue(QStringLiteral("Var%1").arg(i, 3, 10, QLatin1Char('0')), std::int64_t(i * 7));
    QString text;
    for (int i = 0; text.size() < 200; i += 10)
        text += QStringLiteral("Value %Var%1 in range; ").arg(i % 100, 3, 10, QLatin1Char('0'));
    // Each piece has 24 characters, so the loop stops after nine, at 216; the cut leaves eight
    // whole pieces and the start of the ninth.
    return text.left(200);
}

// The least any substitution must do: look for each of the 100 patterns once.
void BM_PatternScanBaseline(benchmark::State &aState)
{
    const QString text = FillStore();
    // Built before the loop, so that only the scans are timed.
    QStringList patterns;
    for (int i = 0; i < 100; ++i)
        patterns << QStringLiteral("%Var%1").arg(i, 3, 10, QLatin1Char('0'));
    for (auto _ : aState) {
        int found = 0;
        for (const QString &pattern : patterns)
            found += text.contains(pattern) ? 1 : 0;
        benchmark::DoNotOptimize(found);
    }
}
BENCHMARK(BM_PatternScanBaseline);

void BM_InsertValues(benchmark::State &aState)
{
    const QString text = FillStore();
    // Fetched after FillStore, which replaces the instance.
    TVariableManager *store = TVariableManager::Instance();
    for (auto _ : aState) {
        QString r = store->InsertValues(text);
        benchmark::DoNotOptimize(r);
    }
    TVariableManager::InstanceRelease();
}
BENCHMARK(BM_InsertValues);

// Keeps the console table and remembers each real time per iteration.
class TRatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run> &aRuns) override
    {
        // Aggregates such as mean or median are skipped; when a benchmark is repeated, its last
        // run overwrites the earlier ones.
        for (const Run &run : aRuns)
            if (run.run_type == Run::RT_Iteration)
                fTimes[run.benchmark_name()] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(aRuns);
    }
    void PrintRatio(const char *aWhat, const char *aName, const char *aBaseline, double aTarget = 0) const
    {
        // A filter on the command line can leave either benchmark out; the line is then dropped,
        // as it is for a baseline of zero, which could not be divided by.
        const auto n = fTimes.find(aName);
        const auto b = fTimes.find(aBaseline);
        if (n == fTimes.end() || b == fTimes.end() || b->second <= 0)
            return;
        // The times carry no unit here, so both benchmarks must report in the same one. With 30 ns
        // against 2 ns the ratio is 15.0x, which meets a target of 20; a target of 0 prints no
        // verdict.
        const double ratio = n->second / b->second;
        std::printf("%-44s %10.1fx %s", aWhat, ratio, aBaseline);
        if (aTarget > 0)
            std::printf("  (target <= %.0fx: %s)", aTarget, ratio <= aTarget ? "met" : "MISSED");
        std::printf("\n");
    }

private:
    std::map<std::string, double> fTimes;
};

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    TRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nRatios to the baseline of the same run:\n");
    // The names must match the registered functions exactly; after a rename the ratio would vanish
    // without a message.
    reporter.PrintRatio("compiled chain, host variables", "BM_ChainOnVariables", "BM_NativeCondition", 20);
    reporter.PrintRatio("compiled chain, unfolded constants", "BM_ChainUnfolded", "BM_NativeCondition", 20);
    reporter.PrintRatio("compiled chain, folded", "BM_ChainFolded", "BM_NativeCondition", 20);
    reporter.PrintRatio("new parser + AddExpression + result", "BM_ParserPerEvaluation", "BM_NativeCondition");
    reporter.PrintRatio("InsertValues, 100 variables, 200 characters", "BM_InsertValues", "BM_PatternScanBaseline");
    benchmark::Shutdown();
    return 0;
}
