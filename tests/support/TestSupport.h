#pragma once

#include <QString>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

namespace TestSupport {

// Points XDG_CONFIG_HOME (and XDG_DATA_HOME below it) at a fresh temporary
// folder for this test program, so a test never reads or writes the user's
// real settings or results store, and XDG_RUNTIME_DIR at another, so that
// the runners of test programs that run side by side never meet on a
// socket's lock file.
void IsolateUserSettings();

// Runs the event loop until pred() is true or the limit passes; returns pred().
bool WaitFor(const std::function<bool()> &pred, std::chrono::milliseconds limit = std::chrono::seconds(10));

// Writes bytes to a file, creating folders; returns false on failure.
bool WriteFile(const QString &path, const QByteArray &data);
QByteArray ReadFile(const QString &path);

// Times a wait that must never end before its time. Qt's default (coarse)
// timers move their expiry to a nearby whole second, up to 5 % early; the
// probe waits until a wait of aWait begun now would end just after a whole
// second of the monotonic clock, so such a timer shows, and starts its clock.
// Start the wait right after making the probe.
class TWaitProbe
{
public:
    explicit TWaitProbe(std::chrono::milliseconds aWait);
    // Once the wait has ended: fails when less than aWait has passed.
    ::testing::AssertionResult NotBeforeItsTime() const;

private:
    std::chrono::milliseconds fWait;
    std::chrono::steady_clock::time_point fStart;
};

} // namespace TestSupport
