// Registers serial numbers from one ID file in a loop, as a station of a
// production line would: next number, register, and on a duplicate (another
// station was faster) try again. Prints "next N" for every number handed out,
// "registered N" once it is registered and "duplicate N" for each refusal.
// Usage: idfile_stress <file> <count> <sorted 0|1> [holder]
// Without a holder the station is this host, as in production.

#include "devices/system/IdFile.h"
#include "devices/system/IdFileStore.h"
#include "foundation/Msg.h"

#include <QString>

#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv)
{
    if (argc != 4 && argc != 5)
        return 2;
    const QString file = QString::fromLocal8Bit(argv[1]);
    const int count = std::atoi(argv[2]);
    const bool sorted = std::atoi(argv[3]) != 0;
    IdFile::TLeaseTerms terms;
    if (argc == 5)
        terms.fsHolder = QString::fromLocal8Bit(argv[4]);
    const TRange noRanges;
    for (int done = 0; done < count;) {
        std::int64_t next = 0;
        try {
            next = IdFile::NextId(file, sorted, noRanges, IdFile::ciLockWaitMSecs, terms);
            std::printf("next %lld\n", static_cast<long long>(next));
            std::fflush(stdout);
            IdFile::Register(file, QString::number(next));
            std::printf("registered %lld\n", static_cast<long long>(next));
            std::fflush(stdout);
            ++done;
        } catch (const EMsg &e) {
            if (e.Id().Code() != 0x11A714) {
                std::fprintf(stderr, "%s\n", e.what());
                return 1;
            }
            std::printf("duplicate %lld\n", static_cast<long long>(next));
            std::fflush(stdout);
        } catch (const std::exception &e) {
            std::fprintf(stderr, "%s\n", e.what());
            return 1;
        }
    }
    return 0;
}
