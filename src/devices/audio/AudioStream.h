#pragma once

// Capture and render streams: each owner connects one audio endpoint to one
// wave object for one measurement or playback, on a worker thread of its
// own. Every event reaches the owner's user on the main thread, queued, in
// the order start, value events, complete, stopped (or error, stopped).
//
// Configuration term: pairs name=value separated by ";", for example
// "DeviceName=Mic;Function=RecordRms;Event=On". Names and function names
// ignore case; "Event=On" (case-sensitive) asks the capture owner for a
// message window that turns the analysers' values into value events.
//   DeviceName   start of the endpoint's friendly name
//   Function     capture: RecordFile, RecordRms, RecordAvg, RecordPeak;
//                render: File, Sine
//   FileName     RecordFile: file to write; File: file to play
//   Offsets, Thresholds   RecordAvg: comma-separated integers per channel
//   Frequency, Duration   Sine: Hz and ms (0 = until stopped)

#include "devices/audio/WaveCapture.h"
#include "devices/audio/WaveRender.h"
#include "foundation/Msg.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

// The value of sName in a configuration term (name ignores case); empty
// when missing.
QString AudioConfigValue(const QString &sConfigTerm, const QString &sName);

using TNotifyWmAudioWave = std::function<void(void *Sender, std::uint32_t aSource, std::int32_t aValue)>;
using TNotifyAudioError = std::function<void(const QString &sMessage)>;
// Sender is the capture's wave object, handed over after its Complete: the
// worker no longer touches it.
using TNotifyCaptureComplete = std::function<void(TWaveCapture *Sender)>;

struct TAudioStreamShared;
class TAudioMsgWindowQueued;

// The capture worker's set-up: the wave object for the term's function.
class TAudioCaptureThread
{
public:
    // Reads DeviceName and creates the wave for Function, analysers posting
    // to aMsgWndHandle; false for an unknown function. May raise
    // (InitOffsets, InitThresholds).
    bool Init(const QString &sConfig, TAudioMsgWindowPtr aMsgWndHandle);

    QString DeviceName() const { return fsDeviceName; }
    std::unique_ptr<TWaveCapture> TakeWave() { return std::move(fWave); }

private:
    std::unique_ptr<TWaveCapture> fWave;
    QString fsDeviceName;
};

// The render worker's set-up: the wave source for the term's function.
class TAudioRenderThread
{
public:
    // Reads DeviceName; "File" loads FileName (may raise), "Sine" takes
    // Frequency and Duration; any other function leaves no wave, and the run
    // then ends at once with only the stopped event.
    void Init(const QString &sConfig);

    QString DeviceName() const { return fsDeviceName; }
    std::unique_ptr<TWaveRender> TakeWave() { return std::move(fWave); }

private:
    std::unique_ptr<TWaveRender> fWave;
    QString fsDeviceName;
};

// What the capture and render owners share: at most one worker, its stop
// request, and its end on the main thread.
class TAudioStreamOwner
{
public:
    TAudioStreamOwner(const TAudioStreamOwner &) = delete;
    TAudioStreamOwner &operator=(const TAudioStreamOwner &) = delete;

    // False when idle; otherwise asks the worker to stop: it ends within
    // about 100 ms and the stopped event follows.
    bool Stop();
    bool Running() const { return bool(FWorker); }
    QString ConfigTerm() const { return fsConfigTerm; }

protected:
    TAudioStreamOwner() = default;
    // A running worker is detached (no further event) and stopped.
    ~TAudioStreamOwner();

    using TRun = std::function<void(const std::shared_ptr<TAudioStreamShared> &aShared)>;
    // Starts aRun on a worker of its own; false while one runs.
    bool Launch(TRun aRun);
    // The term's endpoint name.
    QString DeviceName() const;
    // Main thread, in the order the worker posted them.
    virtual void ReportError(const QString &sMessage) = 0;
    virtual void ReportStopped() = 0;

    QString fsConfigTerm;

private:
    friend struct TAudioStreamShared;
    void WorkerEnded();

    std::shared_ptr<TAudioStreamShared> FShared;
    std::unique_ptr<std::thread> FWorker;
};

class TAudioCapture : public TAudioStreamOwner
{
public:
    TAudioCapture() = default;
    ~TAudioCapture();

    // Stores the term; "Event=On" makes sure the message window exists.
    // Always true on Linux.
    bool Init(const QString &sConfigTerm);
    // False while a worker exists or for an unknown function; raises what
    // the wave's set-up raises.
    bool Start();
    // The same with a wave of the caller's, on the term's DeviceName.
    bool Start(std::unique_ptr<TWaveCapture> aWave);

    // The message window made by a term with "Event=On" (null before): an
    // analyser of the caller's posts here to raise the value events.
    TAudioMsgWindowPtr MsgWindow() const;

    TNotifyEvent OnCaptureStart; // sender = this capture
    TNotifyCaptureComplete OnCaptureComplete; // sender = the wave
    TNotifyAudioError OnCaptureError;
    TNotifyEvent OnStopped; // sender = this capture
    TNotifyWmAudioWave OnWmAudioWave1;
    TNotifyWmAudioWave OnWmAudioWave2;
    TNotifyWmAudioWave OnWmAudioWave3;
    TNotifyWmAudioWave OnWmAudioWave4;

private:
    friend class TAudioMsgWindowQueued;
    void ReportError(const QString &sMessage) override;
    void ReportStopped() override;
    void Dispatch(std::uint32_t iMsg, std::uint32_t iSource, std::int32_t iValue);

    std::shared_ptr<TAudioMsgWindowQueued> fMsgWndHandle;
};

class TAudioRender : public TAudioStreamOwner
{
public:
    // Stores the term. Always true on Linux.
    bool Init(const QString &sConfigTerm);
    // False while a worker exists; a WAVE file that cannot be loaded raises.
    bool Start();
    // The same with a wave of the caller's, on the term's DeviceName.
    bool Start(std::unique_ptr<TWaveRender> aWave);
    // (Stop: output ends at once and the queued audio is dropped.)

    TNotifyEvent OnRenderStart; // sender = this render
    TNotifyAudioError OnError;
    TNotifyEvent OnStopped; // sender = this render

private:
    void ReportError(const QString &sMessage) override;
    void ReportStopped() override;
};
