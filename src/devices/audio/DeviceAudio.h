#pragma once

// The audio devices of a station: an input device per capture endpoint (level
// checks, recordings, the interactive checks) and an output device per render
// endpoint (tones and WAVE files as a stimulus). Both bind their endpoint at
// load by the start of its description and offer mute, default endpoint and
// volume. Streams run on workers of the capture and render objects; every
// handler here runs on the main thread.

#include "devices/audio/AudioControl.h"
#include "devices/audio/AudioStream.h"
#include "engine/Command.h"
#include "engine/Device.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

enum EDeviceAudioState : int {
    easNone = 0,
    easStarting = 1,
    easStarted = 2,
    easRunning = 3,
    easStopping = 4,
    easStopped = 5,
    easError = 6,
};

enum EVolumeValueType : int {
    evDecibel = 0,
    evScalar = 1,
};

class TDeviceAudioBase : public TDevice
{
public:
    TDeviceAudioBase();
    ~TDeviceAudioBase() override;

    // Endpoint controls; they raise what the control raises.
    void SetMute(bool bOn);
    void SetVolume(EVolumeValueType aValueType, const std::vector<float> &aArgs);
    void SetDefaultEndpointDevice();
    // True when a stream was running and will end.
    virtual bool Stop() = 0;

    EDeviceAudioState State() const { return FeState; }
    QString DeviceName() const { return fsDeviceName; }
    int ChannelCount() const { return fiChannelCount; }

protected:
    // Reads the endpoint name (value 2) and binds the control; false when no
    // active endpoint of that direction begins with it.
    bool InitEndpoint(EAudioIoType aAudioType, const QString &sDefinition);
    // Logs the Error entry and keeps its text for the waiting command.
    void ReportError(const QString &aFormat, const TFormatArgs &aArgs);
    // The capture or render stream failed: the device is in error and the
    // waiting command concludes with the stream's message.
    void StreamErrorEvent(const QString &aMessage);

    std::unique_ptr<TAudioControl> fAudioControl;
    QString fsDeviceName;
    int fiChannelCount = 0;
    EDeviceAudioState FeState = easNone;
};

class TDeviceAudioIn : public TDeviceAudioBase
{
public:
    TDeviceAudioIn();
    ~TDeviceAudioIn() override;

    static QString KeyName() { return QStringLiteral("AudioInput"); }

    void Info(QString &sName, QString &sVersion) const override;
    void Init(const QString &sDefinition) override;

    // Capture starts; true when the capture runs and the command must wait.
    bool CheckRms();
    bool StartRmsRecorder();
    bool StartWaveRecorder(const QString &sFileName);
    bool StartAvgRecorder(TCommand *aCmd);
    bool StartPeakRecorder(TCommand *aCmd);
    bool Stop() override;
    // The last RMS value of channel aId; kept from run to run.
    bool GetMeasuredValue(int aId, int &aValue) const;
    // Unbinds the capture's start, complete and value events.
    void ReleaseEvents();

    TAudioCapture *Capture() const { return fAudioCapture.get(); }

private:
    bool StartCapture(const QString &sTerm, const QString &sDebugPrefix, const QString &sInitFailure,
        const std::function<void()> &aBind);
    void BindStartEvent();
    void BindRmsReports();
    void CaptureStartEvent();
    void CaptureStoppedEvent();
    void RmsUpdateEvent(std::uint32_t aSource, std::int32_t aValue);
    void BindDeviceEvents();

    std::unique_ptr<TAudioCapture> fAudioCapture;
    int fiMeasurementCount = 0;
    std::vector<int> fRmsValues;
    // From an accepted start to the stopped event.
    bool fbCaptureRunning = false;
};

class TDeviceAudioOut : public TDeviceAudioBase
{
public:
    TDeviceAudioOut();
    ~TDeviceAudioOut() override;

    static QString KeyName() { return QStringLiteral("AudioOutput"); }

    void Info(QString &sName, QString &sVersion) const override;
    void Init(const QString &sDefinition) override;

    // Playback starts; true when it was accepted and the command must wait.
    // StartFile raises when the file cannot be loaded.
    bool StartSine(int iFrequency, int iDuration);
    bool StartFile(const QString &sFileName);
    bool Stop() override;

private:
    bool StartRender(const QString &sTerm);
    void RenderStartEvent();
    void RenderStoppedEvent();

    std::unique_ptr<TAudioRender> fAudioRender;
};

// The factories of the audio devices. Each keeps the commands it makes and
// lists them under its placeholder name ("S1", "AudioIn1", "AudioOut1"):
// a definition line naming that placeholder reaches a made command's step
// binding, which refuses it (10040A).
namespace DeviceAudio {
class TCmdListingFactory : public TCmdFactory
{
public:
    TCmdListingFactory(TDevice *AOwner, const QString &sLogFormat, std::uint32_t iUnknownId, std::uint32_t iExecuteId,
        const QString &sListName);
    using TCmdFactory::Init;
    TCommand *Init(const QString &sFunctionName, const QString &sParameter) override;

private:
    QString FsListName;
};

// "SetVolume" on both directions.
class TCmdCreateCmd : public TCmdListingFactory
{
public:
    explicit TCmdCreateCmd(TDevice *AOwner);
};
} // namespace DeviceAudio

namespace DeviceAudioIn {
class TCmdCreateCmd : public DeviceAudio::TCmdListingFactory
{
public:
    explicit TCmdCreateCmd(TDevice *AOwner);
};
} // namespace DeviceAudioIn

namespace DeviceAudioOut {
class TCmdCreateCmd : public DeviceAudio::TCmdListingFactory
{
public:
    explicit TCmdCreateCmd(TDevice *AOwner);
};
} // namespace DeviceAudioOut
