// A station process for the store's tests: writes synthetic runs into one
// store and prints "stored UUID" after each commit. Exits 3 with the error
// on standard error when a run cannot be stored.
//   results_store_writer STORE RUNS STEPS MEASUREMENTS   (RUNS 0: until killed)

#include "SyntheticRun.h"

#include "results/ResultsStore.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: results_store_writer STORE RUNS STEPS MEASUREMENTS\n");
        return 2;
    }
    const QString file = QString::fromLocal8Bit(argv[1]);
    const int runs = std::atoi(argv[2]);
    const int steps = std::atoi(argv[3]);
    const int measurements = std::atoi(argv[4]);
    try {
        TResultsStore store(file);
        for (int i = 0; runs == 0 || i < runs; ++i) {
            TSyntheticRun run(steps, measurements, QStringLiteral("SN%1").arg(i));
            store.Store(run);
            std::printf("stored %s\n", qPrintable(run.Summary().RunUuid));
            std::fflush(stdout);
        }
    } catch (const Exception &e) {
        std::fprintf(stderr, "%s\n", qPrintable(e.Message()));
        return 3;
    }
    return 0;
}
