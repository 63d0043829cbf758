/*
 * A worker thread repeats one cycle: a pump pass, a look at the outbox, a status posted to the
 * object's own thread, and a pause chosen by how the pass went. The wake counter and the stop flag
 * are shared under FMutex, while FStatus and fbWarned are touched only on the object's thread and
 * need no lock. Drain joins the two sides by waiting for a status whose wake number has reached
 * its own.
 */
#include "FleetUploader.h"

#include "Backoff.h"
#include "FleetPump.h"
#include "Pg.h"

#include "foundation/Msg.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <chrono>

TFleetUploader::TFleetUploader(const TFleetSettings &aSettings, const QString &sStoreFile, QObject *aParent)
    : QObject(aParent)
    , FSettings(aSettings)
    , FsStoreFile(sStoreFile)
    , FsDisplay(TPgConnection::DisplayName(aSettings.Database))
{
    FThread = std::thread([this] { Work(); });
}

TFleetUploader::~TFleetUploader()
{
    {
        // Set under the mutex, so the change cannot fall between Pause's test of its condition and
        // its sleep, where the notification would be lost.
        std::lock_guard<std::mutex> lock(FMutex);
        fbStop = true;
    }
    FbAbort = true;
    FWake.notify_all();
    FThread.join();
}

std::uint64_t TFleetUploader::Wake()
{
    std::uint64_t wakes = 0;
    {
        std::lock_guard<std::mutex> lock(FMutex);
        wakes = ++FiWakes;
    }
    FWake.notify_all();
    return wakes;
}

QString TFleetUploader::StatusText(const TFleetStatus &aStatus)
{
    return aStatus.Waiting == 1 ? QStringLiteral("Fleet: 1 run waiting")
                                : QStringLiteral("Fleet: %1 runs waiting").arg(aStatus.Waiting);
}

bool TFleetUploader::Pause(int iMs, bool bWakeable, std::uint64_t &aSeen)
{
    std::unique_lock<std::mutex> lock(FMutex);
    // The condition is tested before sleeping, so a wake counted during the pass ends the wait at
    // once.
    FWake.wait_for(lock, std::chrono::milliseconds(iMs), [&] { return fbStop || (bWakeable && FiWakes != aSeen); });
    aSeen = FiWakes;
    return !fbStop;
}

// The pass and the outbox after it, in aStatus; false when the outbox could
// not be read.
bool TFleetUploader::Report(TFleetPump &aPump, const TFleetPump::TPass &aPass, TFleetStatus &aStatus)
{
    ++aStatus.Passes;
    aStatus.Sent += aPass.Sent;
    aStatus.LastError = aPass.Error;
    aStatus.ServerSchema = aPump.ServerSchema();
    try {
        const TOutboxState state = aPump.State();
        aStatus.Known = true;
        aStatus.Waiting = state.Waiting;
        aStatus.OldestStart = state.OldestStart;
        aStatus.OldestUuid = state.OldestUuid;
        return true;
    } catch (const Exception &e) {
        aStatus.LastError = e.Message();
        return false;
    }
}

void TFleetUploader::Work()
{
    TFleetPump pump(FSettings.Database, FsStoreFile, &FbAbort);
    TBackoff backoff;
    TFleetStatus status;
    std::uint64_t seen = 0;
    bool going = true;
    while (going) {
        // Taken before the pass, so the status claims only wakes that the pass began after.
        status.Wakes = seen;
        const TFleetPump::TPass pass = pump.Pass();
        const bool looked = Report(pump, pass, status);
        Publish(status);
        if (pass.Result == TFleetPump::fpSent && looked) {
            // Runs went (even if a lane failed or a run was refused): on.
            backoff.Reset();
            going = Pause(0, true, seen);
        } else if (pass.Result == TFleetPump::fpEmpty && status.LastError.isEmpty()) {
            backoff.Reset();
            going = Pause(ciIdleLookMs, true, seen);
        } else {
            // A new run does not cut the wait after a failure short.
            going = Pause(int(backoff.Next() * 1000.0), false, seen);
        }
    }
}

void TFleetUploader::Publish(const TFleetStatus &aStatus)
{
    // The status is captured by copy because the worker goes on changing its own while the call is
    // queued.
    QMetaObject::invokeMethod(
        this,
        [this, aStatus] {
            // Warns on crossing the limit, not on each pass: with 10000, a rise from 9999 to 10000
            // warns, 10001 stays silent, and a fall to 9999 arms it again.
            const bool over = FSettings.OutboxWarning > 0 && aStatus.Waiting >= FSettings.OutboxWarning;
            if (over && !fbWarned)
                TMsg::Warning(QStringLiteral("Fleet: %1 runs wait for the fleet database (warning from %2 on)")
                                  .arg(aStatus.Waiting)
                                  .arg(FSettings.OutboxWarning));
            fbWarned = over;
            FStatus = aStatus;
            emit StatusChanged();
        },
        Qt::QueuedConnection);
}

bool TFleetUploader::Drain(int iMs)
{
    const std::uint64_t wake = Wake();
    const auto done = [&] { return FStatus.Wakes >= wake && (FStatus.Waiting == 0 || !FStatus.LastError.isEmpty()); };
    QEventLoop loop;
    QTimer limit;
    limit.setSingleShot(true);
    connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
    connect(this, &TFleetUploader::StatusChanged, &loop, [&] {
        if (done())
            loop.quit();
    });
    limit.start(iMs);
    loop.exec();
    // Checked afresh because the loop also ends on an error or the time limit.
    return FStatus.Known && FStatus.Waiting == 0 && FStatus.Wakes >= wake;
}
