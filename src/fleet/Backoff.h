#pragma once

// How long an uploader waits after a failed attempt: doubling from one
// second up to the cap, each wait drawn between half and all of that, so
// the stations of a factory that lost their server at the same moment do
// not all come back at the same moment.

#include <cstdint>
#include <random>

class TBackoff
{
public:
    static constexpr double crFirstSeconds = 1.0;
    static constexpr double crCapSeconds = 60.0;

    explicit TBackoff(std::uint64_t iSeed = std::random_device()())
        : FRandom(iSeed)
    {
    }

    // The wait after one more failure, in seconds.
    double Next();
    void Reset() { FiFailures = 0; }
    int Failures() const { return FiFailures; }

private:
    std::mt19937_64 FRandom;
    int FiFailures = 0;
};
