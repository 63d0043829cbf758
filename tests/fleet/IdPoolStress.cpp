// A station's socket drawing serial numbers from a pool of the fleet
// database in a loop, as GetNextID and RegisterID do: next number,
// register, and on a duplicate (which must not happen) try again. Prints
// "next N" for every number handed out, "registered N" once it is
// registered and "duplicate N" for each refusal; with --times also
// "pair MICROSECONDS" for each next-and-register round trip.
// Usage: idpool_stress CONNECTION POOL COUNT HOLDER LEASE_SECONDS [--times]

#include "fleet/FleetIdService.h"

#include <QString>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char **argv)
{
    if (argc != 6 && argc != 7)
        return 2;
    const TIdRequest request { QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[4]),
        QStringLiteral("stress.tvd"), std::atoi(argv[5]) };
    const int count = std::atoi(argv[3]);
    const bool times = argc == 7 && std::strcmp(argv[6], "--times") == 0;
    TFleetIdService service(QString::fromLocal8Bit(argv[1]), QString(), 0);
    try {
        for (int done = 0; done < count;) {
            const auto start = std::chrono::steady_clock::now();
            const TIdAnswer next = service.Next(request);
            if (next.Kind != TIdAnswer::iaOk) {
                std::fprintf(stderr, "no number: %d\n", int(next.Kind));
                return 1;
            }
            std::printf("next %lld\n", static_cast<long long>(next.Number));
            std::fflush(stdout);
            const TIdAnswer registered = service.Register(request, QString::number(next.Number));
            if (registered.Kind == TIdAnswer::iaDuplicate) {
                std::printf("duplicate %lld\n", static_cast<long long>(next.Number));
                std::fflush(stdout);
                continue;
            }
            const auto took = std::chrono::steady_clock::now() - start;
            std::printf("registered %lld\n", static_cast<long long>(next.Number));
            if (times)
                std::printf("pair %lld\n",
                    static_cast<long long>(std::chrono::duration_cast<std::chrono::microseconds>(took).count()));
            std::fflush(stdout);
            ++done;
        }
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
