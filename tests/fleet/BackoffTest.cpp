// The uploader's wait after failures: doubling from one second, never above
// the cap, each wait drawn between half and all of its ceiling.

#include "fleet/Backoff.h"

#include <gtest/gtest.h>

#include <set>

namespace {

TEST(BackoffTest, DoublesUpToTheCapWithJitter)
{
    TBackoff backoff(7);
    const double ceilings[] = { 1, 2, 4, 8, 16, 32, 60, 60, 60, 60 };
    for (const double ceiling : ceilings) {
        const double wait = backoff.Next();
        EXPECT_GE(wait, ceiling / 2) << ceiling;
        EXPECT_LE(wait, ceiling) << ceiling;
    }
    for (int i = 0; i < 1000; ++i)
        EXPECT_LE(backoff.Next(), TBackoff::crCapSeconds);
    EXPECT_EQ(backoff.Failures(), 1010);
}

TEST(BackoffTest, ASuccessStartsAgainFromOneSecond)
{
    TBackoff backoff(7);
    for (int i = 0; i < 5; ++i)
        backoff.Next();
    backoff.Reset();
    EXPECT_LE(backoff.Next(), TBackoff::crFirstSeconds);
}

// Stations that lost the server at the same moment come back spread out.
TEST(BackoffTest, StationsDrawWaitsOfTheirOwn)
{
    std::set<double> waits;
    for (std::uint64_t seed = 1; seed <= 20; ++seed) {
        TBackoff backoff(seed);
        for (int i = 0; i < 6; ++i)
            backoff.Next();
        waits.insert(backoff.Next());
    }
    EXPECT_GT(waits.size(), 15u);
    EXPECT_GE(*waits.begin(), 30.0);
    EXPECT_LE(*waits.rbegin(), 60.0);
}

} // namespace
