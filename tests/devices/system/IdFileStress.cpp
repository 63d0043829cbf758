// Registers serial numbers from one ID file in a loop, as a station of a
// production line would: next number, register, and on a duplicate (another
// station was faster) try again. Prints every number once it is registered.
// Usage: idfile_stress <file> <count> <sorted 0|1>

#include "devices/system/IdFile.h"
#include "devices/system/IdFileStore.h"
#include "foundation/Msg.h"

#include <QString>

#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv)
{
    if (argc != 4)
        return 2;
    const QString file = QString::fromLocal8Bit(argv[1]);
    const int count = std::atoi(argv[2]);
    const bool sorted = std::atoi(argv[3]) != 0;
    const TRange noRanges;
    for (int done = 0; done < count;) {
        try {
            const std::int64_t next = IdFile::NextId(file, sorted, noRanges);
            IdFile::Register(file, QString::number(next));
            std::printf("%lld\n", static_cast<long long>(next));
            std::fflush(stdout);
            ++done;
        } catch (const EMsg &e) {
            if (e.Id().Code() != 0x11A714) {
                std::fprintf(stderr, "%s\n", e.what());
                return 1;
            }
        } catch (const std::exception &e) {
            std::fprintf(stderr, "%s\n", e.what());
            return 1;
        }
    }
    return 0;
}
