#include "TestSupport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <algorithm>
#include <cstdlib>
#include <thread>
#include <unistd.h>

namespace TestSupport {

namespace {

// mkdtemp makes the folder for its owner alone, as a runtime folder must be.
// Empty when it cannot.
QByteArray NewFolder()
{
    QByteArray tmpl = QDir::tempPath().toLocal8Bit() + "/tevrin-test-XXXXXX";
    const char *made = mkdtemp(tmpl.data());
    return made != nullptr ? QByteArray(made) : QByteArray();
}

} // namespace

void IsolateUserSettings()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    const QByteArray config = NewFolder();
    if (config.isEmpty())
        return;
    setenv("XDG_CONFIG_HOME", config.constData(), 1);
    // The station's results store lives under the data folder.
    setenv("XDG_DATA_HOME", (config + "/data").constData(), 1);
    const QByteArray runtime = NewFolder();
    if (!runtime.isEmpty())
        setenv("XDG_RUNTIME_DIR", runtime.constData(), 1);
}

bool WaitFor(const std::function<bool()> &pred, std::chrono::milliseconds limit)
{
    QDeadlineTimer deadline(limit);
    while (!pred()) {
        // Asked once more at the deadline, so a change made by the last round of events still
        // counts.
        if (deadline.hasExpired())
            return pred();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        if (!pred())
            QThread::msleep(1);
    }
    return true;
}

bool WriteFile(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return f.write(data) == data.size();
}

QByteArray ReadFile(const QString &path)
{
    QFile f(path);
    // A file that cannot be opened reads as empty.
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

TWaitProbe::TWaitProbe(std::chrono::milliseconds aWait)
    : fWait(aWait)
{
    using namespace std::chrono;
    // Far enough past the second that a timer starting a little late still
    // rounds down, well inside the 5 % a coarse timer may take.
    const nanoseconds past = std::min<nanoseconds>(milliseconds(20), aWait / 40);
    const nanoseconds end = (steady_clock::now() + aWait).time_since_epoch() % seconds(1);
    nanoseconds sleep = past - end;
    if (sleep < nanoseconds::zero())
        sleep += seconds(1);
    std::this_thread::sleep_for(sleep);
    fStart = steady_clock::now();
}

::testing::AssertionResult TWaitProbe::NotBeforeItsTime() const
{
    using namespace std::chrono;
    const auto passed = duration_cast<microseconds>(steady_clock::now() - fStart);
    if (passed >= fWait)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "a wait of " << fWait.count() << " ms ended after "
                                         << double(passed.count()) / 1000.0 << " ms";
}

} // namespace TestSupport
