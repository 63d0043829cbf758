#pragma once

// One connection to the audio server on a main loop of its own, driven by
// the thread that made it. Every wait has a time limit and, on a stream's
// worker, also ends at that worker's stop request.

#include "devices/audio/AudioDeviceList.h"

#include <QString>

#include <pulse/pulseaudio.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <vector>

class TPulseConnection
{
public:
    using TClock = std::chrono::steady_clock;

    // bStop (may be null) ends every wait early.
    explicit TPulseConnection(const std::atomic<bool> *bStop = nullptr);
    ~TPulseConnection();
    TPulseConnection(const TPulseConnection &) = delete;
    TPulseConnection &operator=(const TPulseConnection &) = delete;

    // Never starts a server of its own. False with the reason in LastError.
    bool Connect(std::chrono::milliseconds aLimit);
    QString LastError() const { return FsError; }
    pa_context *Context() const { return FContext; }

    // Runs the main loop once, waiting at most iTimeoutMs for something to do.
    void Iterate(int iTimeoutMs);
    // Iterates until bDone() is true; false on a time-out, a stop request or
    // a broken connection (LastError says which).
    bool WaitUntil(const std::function<bool()> &bDone, std::chrono::milliseconds aLimit);
    // Runs one operation to its end, then frees it.
    bool Wait(pa_operation *aOperation, std::chrono::milliseconds aLimit);
    bool StopRequested() const { return FStop && FStop->load(); }

    // The sinks or sources in the server's index order.
    bool Endpoints(EAudioIoType aAudioType, std::vector<TAudioEndpoint> &aList, std::chrono::milliseconds aLimit);
    // The volume of every channel of one sink or source, by its name.
    bool Volume(EAudioIoType aAudioType, const QString &sName, pa_cvolume &aVolume, std::chrono::milliseconds aLimit);
    // The server's names of its default sink and source.
    bool Defaults(QString &sSink, QString &sSource, std::chrono::milliseconds aLimit);
    // Calls that report only success: set volume, mute, default.
    bool Run(
        const std::function<pa_operation *(pa_context_success_cb_t, void *)> &aCall, std::chrono::milliseconds aLimit);

    // The error text of the connection's last failure.
    QString ServerError() const;

private:
    pa_mainloop *FLoop;
    pa_context *FContext;
    const std::atomic<bool> *FStop;
    QString FsError;
};
