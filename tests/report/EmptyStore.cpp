// Makes an empty results store of the newest schema at the file named on
// the command line, for tests that fill it by plain SQL.

#include "foundation/Msg.h"
#include "results/ResultsStore.h"

#include <cstdio>

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: report_empty_store FILE\n");
        return 2;
    }
    try {
        TResultsStore store(QString::fromLocal8Bit(argv[1]));
    } catch (const Exception &e) {
        std::fprintf(stderr, "%s\n", qPrintable(e.Message()));
        return 1;
    }
    return 0;
}
