// Loading a large generated definition (reader and directive pass) beside
// the baseline of reading the same bytes and splitting them into lines.

#include "definition/InterpreterBase.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <malloc.h>

namespace {

constexpr int TotalLines = 100000;
constexpr int DefineCount = 200;
constexpr int IncludeCount = 50;
constexpr int BlockCount = 5000;

// One group of four nested blocks: an outer true block holding a false
// block (skipped with its nested block) and an "#else" that is taken.
void AddBlockGroup(QByteArray &aText, int aGroup, int &aLines, int &aBlocks)
{
    // The modulo keeps each name within the defines written to main.tvd: group 205 uses DEF_5, so
    // the outer "#ifdef" finds its define.
    const QByteArray def = "DEF_" + QByteArray::number(aGroup % DefineCount);
    aText += "#ifdef " + def
        + "\n"
          "Dut.Send(\""
        + def
        + " outer\";\"OK\")\n"
          "#if "
        + (aGroup % 4 == 0 ? QByteArray("1 < 2") : QByteArray("false"))
        + "\n"
          "  #ifndef "
        + def
        + "\n"
          "  Dut.Send(\"skipped twice\")\n"
          "  #endif\n"
          "#elif "
        + def
        + "_VALUE_NEVER\n"
          "#else\n"
          "  #ifndef NOT_DEFINED\n"
          "  Dut.Send(\""
        + def
        + " inner\";\"OK\") // done\n"
          "  #endif\n"
          "#endif\n"
          "#endif\n";
    // These must match the text above, 13 newlines and four opening directives (one "#ifdef", one
    // "#if", two "#ifndef"): the caller fills each file up to its line quota and stops at the
    // block limit by them.
    aLines += 13;
    aBlocks += 4;
}

void AddStep(QByteArray &aText, int aStep, int &aLines)
{
    const QByteArray def = "DEF_" + QByteArray::number(aStep % DefineCount);
    aText += "Dut.Send(\"" + def + " step " + QByteArray::number(aStep) + "\";\"OK\") /* check */\n";
    ++aLines;
}

// Writes main.tvd (defines, includes, steps) and the include files.
qsizetype GenerateDefinition(const QString &aFolder)
{
    // Integer division over the 51 files (main and 50 includes) gives 1960 lines each, 99960 in
    // all.
    const int perFile = TotalLines / (IncludeCount + 1);
    // 1250 groups over 51 files is 24, rounded up to 25 by the added one. Files 0 to 49 then use
    // up all 5000 blocks, and the last include holds steps only.
    const int groupsPerFile = BlockCount / 4 / (IncludeCount + 1) + 1;
    int blocks = 0;
    qsizetype bytes = 0;
    for (int f = 0; f <= IncludeCount; ++f) {
        QByteArray text;
        int lines = 0;
        if (f == 0) {
            // The defines come before the includes, so they are already set when the blocks of an
            // included file are evaluated.
            for (int d = 0; d < DefineCount; ++d) {
                text += "#define DEF_" + QByteArray::number(d) + " Value" + QByteArray::number(d) + "\n";
                ++lines;
            }
            for (int i = 1; i <= IncludeCount; ++i) {
                // The number and folder must agree with the name the file is written under below,
                // there with a forward slash.
                text += "#include \"inc\\part" + QByteArray::number(i) + ".tvd\"\n";
                ++lines;
            }
        }
        for (int g = 0; g < groupsPerFile && blocks < BlockCount; ++g)
            AddBlockGroup(text, f * groupsPerFile + g, lines, blocks);
        // Steps fill what the directives left: main.tvd has 200 + 50 + 25 * 13 = 575 lines by now
        // and gets 1385 steps.
        for (int s = 0; lines < perFile; ++s)
            AddStep(text, s, lines);
        const QString name = f == 0 ? QStringLiteral("main.tvd") : QStringLiteral("inc/part%1.tvd").arg(f);
        QDir(aFolder).mkpath(QStringLiteral("inc"));
        QFile file(QDir(aFolder).filePath(name));
        // A short write counts as a failure too; the caller then gets -1 instead of a byte count.
        if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
            return -1;
        bytes += text.size();
    }
    return bytes;
}

struct TFixture {
    QTemporaryDir Dir;
    // Initialised from Dir, so it has to stay declared after it: members are built in order of
    // declaration.
    qsizetype Bytes = GenerateDefinition(Dir.path());
    QStringList Files()
    {
        QStringList files { QDir(Dir.path()).filePath(QStringLiteral("main.tvd")) };
        for (int i = 1; i <= IncludeCount; ++i)
            files << QDir(Dir.path()).filePath(QStringLiteral("inc/part%1.tvd").arg(i));
        return files;
    }
};

// Built on the first call and shared by both benchmarks, so they read the same files.
TFixture &Fixture()
{
    static TFixture fixture;
    return fixture;
}

void BM_ReadAndSplitBaseline(benchmark::State &aState)
{
    const QStringList files = Fixture().Files();
    for (auto _ : aState) {
        qsizetype lines = 0;
        for (const QString &name : files) {
            QFile file(name);
            if (!file.open(QIODevice::ReadOnly))
                aState.SkipWithError("cannot read the fixture");
            // Every file ends in a newline, so split yields one empty piece more than there are
            // lines.
            lines += file.readAll().split('\n').size();
        }
        benchmark::DoNotOptimize(lines);
    }
    aState.SetBytesProcessed(aState.iterations() * Fixture().Bytes);
}
BENCHMARK(BM_ReadAndSplitBaseline)->Unit(benchmark::kMillisecond);

std::size_t HeapInUse()
{
    // Large blocks that malloc maps directly are counted in hblkhd, not in uordblks, so both are
    // needed to see whole-file buffers.
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// Samples the heap right after each file's bytes were read, when they sit
// beside all chunks read before: near the peak of the load, which adds the
// lines of that file kept so far.
class TMeasuringInterpreter : public TInterpreterBase
{
public:
    std::size_t FiPeak = 0;

protected:
    QByteArray LoadFileBytes(const QString &aName) override
    {
        QByteArray bytes = TInterpreterBase::LoadFileBytes(aName);
        // Sampled while bytes is still alive, so the raw file counts towards the peak.
        FiPeak = std::max(FiPeak, HeapInUse());
        return bytes;
    }
};

void BM_LoadWithDirectives(benchmark::State &aState)
{
    const QString main = Fixture().Files().front();
    int remaining = 0;
    double heapPerLine = 0;
    double peakPerLine = 0;
    for (auto _ : aState) {
        // Taken anew in each iteration, so that the fixture and anything still held from earlier
        // rounds drop out of the difference.
        const std::size_t before = HeapInUse();
        TMeasuringInterpreter interpreter;
        interpreter.FileLoad(main);
        interpreter.ProcessDirectives();
        // What the loaded definition holds: the chunks, their lines and the
        // defines.
        heapPerLine = double(HeapInUse() - before) / TotalLines;
        // The heap after the directive pass is compared as well, in case it exceeds every sample
        // taken during loading.
        peakPerLine = double(std::max(interpreter.FiPeak, HeapInUse()) - before) / TotalLines;
        // Reset each round, so the counter reports the non-empty lines of one load, not a sum over
        // iterations.
        remaining = 0;
        for (int c = 0; c < interpreter.ChunkCount(); ++c)
            for (const QString &line : interpreter.Chunk(c).Text)
                remaining += line.isEmpty() ? 0 : 1;
    }
    aState.SetBytesProcessed(aState.iterations() * Fixture().Bytes);
    aState.counters["lines_left"] = remaining;
    aState.counters["heap_bytes_per_line"] = heapPerLine;
    aState.counters["peak_heap_bytes_per_line"] = peakPerLine;
}
BENCHMARK(BM_LoadWithDirectives)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Generates the files now, so that writing them does not fall into the first benchmark's time.
    Fixture();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
