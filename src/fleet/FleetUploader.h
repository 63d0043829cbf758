#pragma once

// The uploader of a Tevrin process that has a fleet set (the window,
// tevrin-cli run): a thread of its own with its own connection and its own
// store, pumping the station's outbox into the fleet database while the
// runs go on. It waits after a failure (TBackoff: capped, with jitter),
// looks again when woken (a run was stored) or now and then (another
// process may have stored runs), and hands what it knows to the main thread
// by a queued call: StatusChanged then Status(). A run never waits for it.

#include "FleetPump.h"
#include "FleetSettings.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

struct TFleetStatus {
    bool Known = false; // the uploader has looked at the outbox at least once
    int Waiting = 0;
    QString OldestStart; // ISO 8601; empty when none waits
    QString OldestUuid;
    // The last attempt's error; empty after one that succeeded.
    QString LastError;
    int ServerSchema = 0; // 0: not connected yet
    std::int64_t Sent = 0; // runs this uploader took off the outbox
    std::int64_t Passes = 0; // attempts so far, failed ones included
    // The last Wake that the pass behind this status began after.
    std::uint64_t Wakes = 0;
};

class TFleetUploader : public QObject
{
    Q_OBJECT
public:
    // How often an idle uploader looks at the outbox by itself.
    static constexpr int ciIdleLookMs = 30000;

    TFleetUploader(const TFleetSettings &aSettings, const QString &sStoreFile, QObject *aParent = nullptr);
    // Stops the thread after the batch in flight, if any.
    ~TFleetUploader() override;

    // Looks at the outbox soon, unless it waits after a failure. Any thread.
    // Returns the number of this wake.
    std::uint64_t Wake();
    // Main thread: what the uploader last reported.
    const TFleetStatus &Status() const { return FStatus; }
    QString DisplayName() const { return FsDisplay; }
    // "Fleet: N runs waiting".
    static QString StatusText(const TFleetStatus &aStatus);

    // Main thread: runs the event loop until a pass that began after this
    // call has left no run waiting or has failed, or iMs passed. True when
    // nothing waits.
    bool Drain(int iMs);

signals:
    void StatusChanged();

private:
    void Work();
    bool Report(TFleetPump &aPump, const TFleetPump::TPass &aPass, TFleetStatus &aStatus);
    // Waits iMs (or until woken, when bWakeable) unless stopping; false
    // when stopping. aSeen: the wakes counted so far, updated.
    bool Pause(int iMs, bool bWakeable, std::uint64_t &aSeen);
    void Publish(const TFleetStatus &aStatus);

    TFleetSettings FSettings;
    QString FsStoreFile;
    QString FsDisplay;
    TFleetStatus FStatus;
    bool fbWarned = false;
    std::mutex FMutex;
    std::condition_variable FWake;
    std::uint64_t FiWakes = 0;
    bool fbStop = false;
    // Set with fbStop: a connection attempt or statement in flight gives up.
    std::atomic<bool> FbAbort { false };
    std::thread FThread;
};
