// The wait timer: never fires before its interval, even over a coarse Qt
// timer; fires once; starts again from now; stops; and a receiver may
// delete it or its context.

#include "foundation/WaitTimer.h"

#include "TestSupport.h"

#include <QObject>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <ostream>

namespace {

using namespace std::chrono_literals;
using TestSupport::WaitFor;

struct TTypeRow {
    const char *fsName;
    Qt::TimerType feType;
};

const TTypeRow kTypes[] = {
    { "Precise", Qt::PreciseTimer },
    // Comes early at the probe's phase: only the steady-clock check keeps it on time.
    { "Coarse", Qt::CoarseTimer },
};

void PrintTo(const TTypeRow &aRow, std::ostream *aOut)
{
    *aOut << aRow.fsName;
}

class WaitTimerTypeTest : public ::testing::TestWithParam<TTypeRow>
{
};

TEST_P(WaitTimerTypeTest, NeverFiresBeforeItsInterval)
{
    TWaitTimer timer;
    timer.setTimerType(GetParam().feType);
    int fired = 0;
    QObject::connect(&timer, &TWaitTimer::timeout, [&] { ++fired; });
    const TestSupport::TWaitProbe probe { 600ms };
    timer.start(600);
    ASSERT_TRUE(WaitFor([&] { return fired > 0; }));
    EXPECT_TRUE(probe.NotBeforeItsTime());
    EXPECT_EQ(fired, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Types, WaitTimerTypeTest, ::testing::ValuesIn(kTypes), [](const auto &aInfo) { return aInfo.param.fsName; });

TEST(WaitTimerTest, FiresOnceAndIsInactiveFromItsHandlerOn)
{
    TWaitTimer timer;
    timer.setInterval(20);
    std::vector<bool> activeWhenFired;
    QObject::connect(&timer, &TWaitTimer::timeout, [&] { activeWhenFired.push_back(timer.isActive()); });
    timer.start();
    EXPECT_TRUE(timer.isActive());
    ASSERT_TRUE(WaitFor([&] { return !activeWhenFired.empty(); }));
    WaitFor([] { return false; }, 100ms);
    EXPECT_EQ(activeWhenFired, std::vector<bool> { false });
    EXPECT_FALSE(timer.isActive());
    EXPECT_EQ(timer.interval(), 20);
}

TEST(WaitTimerTest, StartingAgainCountsFromNow)
{
    TWaitTimer timer;
    bool fired = false;
    QObject::connect(&timer, &TWaitTimer::timeout, [&] { fired = true; });
    timer.start(600000);
    WaitFor([] { return false; }, 50ms);
    timer.setInterval(200);
    const auto again = std::chrono::steady_clock::now();
    timer.start();
    ASSERT_TRUE(WaitFor([&] { return fired; }));
    EXPECT_GE(std::chrono::steady_clock::now() - again, 200ms);
}

TEST(WaitTimerTest, StopKeepsItFromFiring)
{
    TWaitTimer timer;
    bool fired = false;
    QObject::connect(&timer, &TWaitTimer::timeout, [&] { fired = true; });
    timer.start(20);
    timer.stop();
    EXPECT_FALSE(timer.isActive());
    WaitFor([] { return false; }, 100ms);
    EXPECT_FALSE(fired);
}

TEST(WaitTimerTest, NegativeIntervalFiresAtOnce)
{
    TWaitTimer timer;
    bool fired = false;
    QObject::connect(&timer, &TWaitTimer::timeout, [&] { fired = true; });
    timer.start(-5);
    EXPECT_EQ(timer.interval(), 0);
    EXPECT_TRUE(WaitFor([&] { return fired; }, 1s));
}

TEST(WaitTimerTest, AReceiverMayDeleteTheTimer)
{
    auto *timer = new TWaitTimer;
    bool deleted = false;
    QObject::connect(timer, &QObject::destroyed, [&] { deleted = true; });
    QObject::connect(timer, &TWaitTimer::timeout, [timer] { delete timer; });
    timer->start(0);
    EXPECT_TRUE(WaitFor([&] { return deleted; }, 1s));
}

TEST(WaitTimerTest, SingleShotRunsOnceAndNeverAfterItsContextIsGone)
{
    QObject context;
    int runs = 0;
    TWaitTimer::singleShot(10, &context, [&] { ++runs; });
    ASSERT_TRUE(WaitFor([&] { return runs > 0; }));
    WaitFor([] { return false; }, 50ms);
    EXPECT_EQ(runs, 1);
    // The timer it made has gone with its shot.
    EXPECT_TRUE(WaitFor([&] { return context.findChildren<TWaitTimer *>().isEmpty(); }));

    bool lateRun = false;
    auto gone = std::make_unique<QObject>();
    TWaitTimer::singleShot(10, gone.get(), [&] { lateRun = true; });
    gone.reset();
    WaitFor([] { return false; }, 60ms);
    EXPECT_FALSE(lateRun);
}

} // namespace
