#include "devices/audio/DeviceAudio.h"

#include "devices/audio/AudioCheckCommands.h"
#include "devices/audio/AudioCommands.h"
#include "devices/audio/AudioInCommands.h"
#include "devices/audio/AudioOutCommands.h"
#include "foundation/CommaSeparatedValue.h"

// --- factories --------------------------------------------------------------

DeviceAudio::TCmdListingFactory::TCmdListingFactory(TDevice *AOwner, const QString &sLogFormat,
    std::uint32_t iUnknownId, std::uint32_t iExecuteId, const QString &sListName)
    : TCmdFactory(AOwner, sLogFormat, iUnknownId, iExecuteId)
    , FsListName(sListName)
{
}

TCommand *DeviceAudio::TCmdListingFactory::Init(const QString &sFunctionName, const QString &sParameter)
{
    TCommand *cmd = TCmdFactory::Init(sFunctionName, sParameter);
    return Owner()->AddCommand(FsListName, cmd);
}

DeviceAudio::TCmdCreateCmd::TCmdCreateCmd(TDevice *AOwner)
    : TCmdListingFactory(
        AOwner, QStringLiteral("Audio TCmdCreateCmd.Init2: %s %s"), 0x401100, 0x40120A, QStringLiteral("S1"))
{
    Add<TCmdSetVolume>(QStringLiteral("SetVolume"));
}

DeviceAudioIn::TCmdCreateCmd::TCmdCreateCmd(TDevice *AOwner)
    : TCmdListingFactory(
        AOwner, QStringLiteral("AudioIn TCmdCreateCmd.Init2: %s %s"), 0x413100, 0x413200, QStringLiteral("AudioIn1"))
{
    Add<TCmdCheckRms>(QStringLiteral("Check.RMS"));
    Add<TCmdStartRms>(QStringLiteral("Start.RMS.Measurements"));
    Add<TCmdStartPeakCheck>(QStringLiteral("Start.Peak.Check"));
    Add<TCmdStartAvgCheck>(QStringLiteral("Start.AVG.Check"));
    Add<TCmdStartWaveRecorder>(QStringLiteral("Start.Recorder"));
}

DeviceAudioOut::TCmdCreateCmd::TCmdCreateCmd(TDevice *AOwner)
    : TCmdListingFactory(
        AOwner, QStringLiteral("AudioOut TCmdCreateCmd.Init2: %s %s"), 0x422100, 0x422200, QStringLiteral("AudioOut1"))
{
    Add<TCmdStartSine>(QStringLiteral("Start.Sine"));
    Add<TCmdStartFile>(QStringLiteral("Start.File"));
}

// --- base -------------------------------------------------------------------

TDeviceAudioBase::TDeviceAudioBase()
    : fAudioControl(std::make_unique<TAudioControl>())
{
    // The derived device is not constructed yet when these commands receive the pointer, so their
    // constructors may keep it but must not call Stop or anything else the derived class supplies.
    AddCommand(QStringLiteral("MuteOn"), std::make_unique<DeviceAudio::TCmdMuteOn>(this));
    AddCommand(QStringLiteral("MuteOff"), std::make_unique<DeviceAudio::TCmdMuteOff>(this));
    AddCommand(QStringLiteral("SetAsDefault"), std::make_unique<DeviceAudio::TCmdSetAsDefault>(this));
    (new DeviceAudio::TCmdCreateCmd(this))->RegisterAll();
}

TDeviceAudioBase::~TDeviceAudioBase() = default;

bool TDeviceAudioBase::InitEndpoint(EAudioIoType aAudioType, const QString &sDefinition)
{
    TCommaSeparatedValue csv;
    csv.SetStringLineWithLast(sDefinition);
    fsDeviceName = csv.GetStringTrimmed(2);
    if (!fAudioControl->Init(aAudioType, fsDeviceName))
        return false;
    fiChannelCount = fAudioControl->ChannelCount();
    TMsg::Info(QStringLiteral("Initialized Audio ") + fAudioControl->Info());
    return true;
}

void TDeviceAudioBase::SetMute(bool bOn)
{
    fAudioControl->SetMute(bOn);
}

void TDeviceAudioBase::SetVolume(EVolumeValueType aValueType, const std::vector<float> &aArgs)
{
    // Only evScalar selects the scalar call; any other value type takes the SetVolume path.
    if (aValueType == evScalar)
        fAudioControl->SetVolumeScalar(aArgs);
    else
        fAudioControl->SetVolume(aArgs);
}

void TDeviceAudioBase::SetDefaultEndpointDevice()
{
    fAudioControl->SetDefaultEndpointDevice();
}

void TDeviceAudioBase::StreamErrorEvent(const QString &aMessage)
{
    FeState = easError;
    ReportError(QStringLiteral("Error in device \"%s\": %s"), { Name, aMessage });
    FireResult();
}

void TDeviceAudioBase::ReportError(const QString &aFormat, const TFormatArgs &aArgs)
{
    // The text is formatted once and read back for the log, so the log entry and the text kept for
    // the command are the same.
    SetErrorTextFmt(aFormat, aArgs);
    TMsg::Error(ErrorText());
}

// --- input ------------------------------------------------------------------

TDeviceAudioIn::TDeviceAudioIn()
    : fAudioCapture(std::make_unique<TAudioCapture>())
{
    AddCommand(
        QStringLiteral("Stop"), std::make_unique<DeviceAudio::TCmdStop>(this, QStringLiteral("AudioIn"), 0x412100));
    (new DeviceAudioIn::TCmdCreateCmd(this))->RegisterAll();
    BindDeviceEvents();
}

TDeviceAudioIn::~TDeviceAudioIn()
{
    // A running capture is detached first, so no event reaches a command
    // that is being freed.
    ReleaseEvents();
    fAudioCapture.reset();
    FreeCommands();
}

void TDeviceAudioIn::Info(QString &sName, QString &sVersion) const
{
    sName = QStringLiteral("Audio Input");
    sVersion = QStringLiteral("V1.01.01");
}

void TDeviceAudioIn::BindDeviceEvents()
{
    fAudioCapture->OnCaptureError = [this](const QString &aMessage) { StreamErrorEvent(aMessage); };
    fAudioCapture->OnStopped = [this](void *) { CaptureStoppedEvent(); };
}

void TDeviceAudioIn::Init(const QString &sDefinition)
{
    TMsg::Debug(QStringLiteral("Audio TDeviceAudioIn.Init: ") + sDefinition);
    if (!InitEndpoint(eaInput, sDefinition))
        throw EMsg(QStringLiteral("Audio input device \"%s\" not found!"), { fsDeviceName }, 0x41110A, 0);
    // One slot per channel, all 0 until a first report arrives. The lower bound of 0 matters
    // because a negative count cast to size_t would ask for a huge table.
    fRmsValues.assign(std::size_t(std::max(fiChannelCount, 0)), 0);
    // This first term names only the endpoint; each later start replaces it with a full term that
    // also has a function.
    if (!fAudioCapture->Init(QStringLiteral("DeviceName=") + fsDeviceName))
        throw EMsg(QStringLiteral("Audio input device \"%s\" initialization failed!"), { fsDeviceName }, 0x411114, 0);
    BindDeviceEvents();
}

namespace {

// Both texts are filled in by one arg call, so a "%2" inside a device name is not taken for the
// second placeholder, as it could be with two chained calls. "Mic" and "RecordRms" give
// "DeviceName=Mic;Function=RecordRms".
QString Term(const QString &sDeviceName, const QString &sFunction)
{
    return QStringLiteral("DeviceName=%1;Function=%2").arg(sDeviceName, sFunction);
}

const QString &EventOn()
{
    static const QString text = QStringLiteral(";Event=On");
    return text;
}

} // namespace

// The handlers are bound only once the capture is known to be idle: a
// refused start must leave a running background capture as it is (an RMS
// report count rebound here would stop it).
bool TDeviceAudioIn::StartCapture(
    const QString &sTerm, const QString &sDebugPrefix, const QString &sInitFailure, const std::function<void()> &aBind)
{
    ClearErrorText();
    TMsg::Debug(sDebugPrefix + sTerm);
    // The flag covers the time until the stopped event has been handled here, and Running covers a
    // worker started directly on the object that Capture returns. Both must be clear before the
    // term or the handlers are touched.
    if (fbCaptureRunning || fAudioCapture->Running()) {
        ReportError(QStringLiteral("Device \"%s\" is running already!"), { Name });
        return false;
    }
    if (!fAudioCapture->Init(sTerm)) {
        ReportError(sInitFailure, { Name });
        return false;
    }
    // Handlers go in before the worker exists, so that its first event already finds them.
    aBind();
    // Start can also raise while it sets up the wave. The exception then passes through with
    // fbCaptureRunning still false, so a later start is not refused because of it.
    if (!fAudioCapture->Start()) {
        ReportError(QStringLiteral("Device \"%s\" is running already!"), { Name });
        return false;
    }
    // Setting the flag and state after Start is early enough: events are queued for this same
    // thread, so the start event cannot be handled before this method returns and easStarting
    // cannot overwrite easStarted.
    fbCaptureRunning = true;
    FeState = easStarting;
    return true;
}

// Takes one report per channel and then stops by itself. The waiting command is woken by the
// stopped event, or by an error, but not by the start.
bool TDeviceAudioIn::CheckRms()
{
    return StartCapture(Term(fsDeviceName, QStringLiteral("RecordRms")) + EventOn(),
        QStringLiteral("AudioIn analyzer initialization: "),
        QStringLiteral("Device \"%s\" RMS analyzer initialization failed!"), [this] {
            // The counter is tested after it is decremented and stops the run below zero, so it
            // starts at one less than the reports wanted. With 2 channels it starts at 1, goes to
            // 0 on the first report and to -1 on the second, which stops the capture.
            fiMeasurementCount = fiChannelCount - 1;
            fAudioCapture->OnCaptureStart = nullptr;
            BindRmsReports();
        });
}

// Uses the same analyser as CheckRms but leaves it running in the background: the start event
// already wakes the command, and GetMeasuredValue reads the latest values meanwhile.
bool TDeviceAudioIn::StartRmsRecorder()
{
    return StartCapture(Term(fsDeviceName, QStringLiteral("RecordRms")) + EventOn(),
        QStringLiteral("AudioIn analyzer initialization: "),
        QStringLiteral("Device \"%s\" analyzer initialization failed!"), [this] {
            // Large enough to act as "until stopped", yet still a limit: the capture ends itself
            // after 1000001 reports, counted over all channels together.
            fiMeasurementCount = 1000000;
            BindStartEvent();
            BindRmsReports();
        });
}

// The term has no "Event=On" because a recording yields no values to report. The start event wakes
// the command, and the recording goes on until it is stopped or fails.
bool TDeviceAudioIn::StartWaveRecorder(const QString &sFileName)
{
    return StartCapture(
        Term(fsDeviceName, QStringLiteral("RecordFile")) + QStringLiteral(";FileName=") + sFileName + QLatin1Char(';'),
        QStringLiteral("AudioIn recorder initialization: "),
        QStringLiteral("Device \"%s\" recorder initialization failed!"), [this] {
            BindStartEvent();
            fAudioCapture->OnWmAudioWave1 = nullptr;
        });
}

namespace {

// Gives the comma-separated form the Offsets and Thresholds values need: 3 and -2 become "3,-2",
// and an empty array gives an empty text.
QString Joined(const TIntegerArray &aValues)
{
    QStringList parts;
    for (const std::int32_t v : aValues)
        parts << QString::number(v);
    return parts.join(QLatin1Char(','));
}

} // namespace

// Sends the values to the command itself and not to the device's RMS table. The handlers hold the
// command as a plain pointer, so it must stay alive until they are unbound, which ReleaseEvents
// does.
bool TDeviceAudioIn::StartAvgRecorder(TCommand *aCmd)
{
    auto *cmd = dynamic_cast<DeviceAudioIn::TCmdStartAvgCheck *>(aCmd);
    // A command of another type is refused before the capture is touched, so a run in progress is
    // not disturbed.
    if (cmd == nullptr)
        throw EMsg(0x411300, 0);
    // With offsets 3 and -2 and thresholds of 40 the term reads
    // "DeviceName=Mic;Function=RecordAvg;Offsets=3,-2;Thresholds=40,40;Event=On".
    const QString term = Term(fsDeviceName, QStringLiteral("RecordAvg")) + QStringLiteral(";Offsets=")
        + Joined(cmd->fOffsets) + QStringLiteral(";Thresholds=") + Joined(cmd->fThresholds) + EventOn();
    return StartCapture(term, QStringLiteral("AudioIn average recorder initialization: "),
        QStringLiteral("Device \"%s\" average recorder initialization failed!"), [this, cmd] {
            fAudioCapture->OnWmAudioWave1 = [cmd](void *, std::uint32_t aSource, std::int32_t aValue) {
                cmd->AverageUpdateEvent(aSource, aValue);
            };
            fAudioCapture->OnWmAudioWave3
                = [cmd](void *, std::uint32_t aSource, std::int32_t aValue) { cmd->PeakUpdateEvent(aSource, aValue); };
            fAudioCapture->OnWmAudioWave4
                = [cmd](void *, std::uint32_t aSource, std::int32_t aValue) { cmd->AccuResetEvent(aSource, aValue); };
            fAudioCapture->OnCaptureComplete = [cmd](TWaveCapture *aSender) { cmd->CaptureCompleteEvent(aSender); };
        });
}

// Works like StartAvgRecorder, with minimum, maximum and delta values going to the command through
// a plain pointer that must stay valid while the handlers are bound.
bool TDeviceAudioIn::StartPeakRecorder(TCommand *aCmd)
{
    auto *cmd = dynamic_cast<DeviceAudioIn::TCmdStartPeakCheck *>(aCmd);
    if (cmd == nullptr)
        throw EMsg(0x411300, 0);
    return StartCapture(Term(fsDeviceName, QStringLiteral("RecordPeak")) + EventOn(),
        QStringLiteral("AudioIn peak recorder initialization: "),
        QStringLiteral("Device \"%s\" peak recorder initialization failed!"), [this, cmd] {
            // Without a start handler the state stays easStarting during the run, and the start
            // does not call NotifyResult.
            fAudioCapture->OnCaptureStart = nullptr;
            fAudioCapture->OnWmAudioWave2 = [cmd](void *, std::uint32_t aSource, std::int32_t aValue) {
                cmd->MinSampleUpdateEvent(aSource, aValue);
            };
            fAudioCapture->OnWmAudioWave3 = [cmd](void *, std::uint32_t aSource, std::int32_t aValue) {
                cmd->MaxSampleUpdateEvnt(aSource, aValue);
            };
            fAudioCapture->OnWmAudioWave4 = [cmd](void *, std::uint32_t aSource, std::int32_t aValue) {
                cmd->SampleDeltaUpdateEvent(aSource, aValue);
            };
        });
}

void TDeviceAudioIn::BindStartEvent()
{
    fAudioCapture->OnCaptureStart = [this](void *) { CaptureStartEvent(); };
}

void TDeviceAudioIn::BindRmsReports()
{
    fAudioCapture->OnWmAudioWave1
        = [this](void *, std::uint32_t aSource, std::int32_t aValue) { RmsUpdateEvent(aSource, aValue); };
}

// Only requests the end: the worker finishes later, and CaptureStoppedEvent then completes the
// change of state. Calling it on an idle device is harmless and returns false.
bool TDeviceAudioIn::Stop()
{
    // Unbound before the request, so a start event still in the queue cannot put easStarted over
    // easStopping, and late RMS reports no longer count.
    fAudioCapture->OnCaptureStart = nullptr;
    fAudioCapture->OnWmAudioWave1 = nullptr;
    fAudioCapture->OnWmAudioWave3 = nullptr;
    fAudioCapture->OnWmAudioWave4 = nullptr;
    if (fAudioCapture->Stop()) {
        FeState = easStopping;
        return true;
    }
    TMsg::Trace(QStringLiteral("Device \"%s\" idle - stop ignored"), { Name });
    return false;
}

// Cuts the links to commands without stopping the capture. The error and stopped handlers stay, so
// the device still learns how the run ends.
void TDeviceAudioIn::ReleaseEvents()
{
    if (!fAudioCapture)
        return;
    fAudioCapture->OnCaptureStart = nullptr;
    fAudioCapture->OnCaptureComplete = nullptr;
    fAudioCapture->OnWmAudioWave1 = nullptr;
    fAudioCapture->OnWmAudioWave2 = nullptr;
    fAudioCapture->OnWmAudioWave3 = nullptr;
    fAudioCapture->OnWmAudioWave4 = nullptr;
}

bool TDeviceAudioIn::GetMeasuredValue(int aId, int &aValue) const
{
    // The negative test comes before the cast, which would turn -1 into a huge index. On false
    // aValue is left as it was; a channel not yet measured gives true and 0.
    if (aId < 0 || aId >= fiChannelCount || std::size_t(aId) >= fRmsValues.size())
        return false;
    aValue = fRmsValues[std::size_t(aId)];
    return true;
}

void TDeviceAudioIn::CaptureStartEvent()
{
    FeState = easStarted;
    TMsg::Debug(QStringLiteral("AudioIn capture start event"));
    FireResult();
}

void TDeviceAudioIn::CaptureStoppedEvent()
{
    fbCaptureRunning = false;
    FeState = easStopped;
    TMsg::Debug(QStringLiteral("AudioIn stopped event"));
    fAudioCapture->OnCaptureStart = nullptr;
    fAudioCapture->OnWmAudioWave1 = nullptr;
    FireResult();
}

void TDeviceAudioIn::RmsUpdateEvent(std::uint32_t aSource, std::int32_t aValue)
{
    // Source numbers from 255 up are not treated as channels: they are traced and do not count as
    // measurements.
    if (aSource >= 255) {
        TMsg::Trace(QStringLiteral("Unknown value update %x = %d"), { unsigned(aSource), int(aValue) });
        return;
    }
    // The table size is tested as well because a negative channel count would become a huge
    // unsigned limit and let any source through. For 2 channels a source of 2 is reported under
    // 0x411201, the base number plus the highest channel index.
    if (aSource >= std::uint32_t(fiChannelCount) || aSource >= fRmsValues.size()) {
        // Raised in an event of the capture: reported as the application's
        // error handler reports it, so the event loop goes on.
        const EMsg error(0x411200 + std::uint32_t(std::max(fiChannelCount - 1, 0)), int(aSource));
        TMsg::Fatal(error.Message());
        return;
    }
    TMsg::Info(QStringLiteral("Measured sample RMS: Channel %d = %d"), { int(aSource), int(aValue) });
    fRmsValues[aSource] = aValue;
    // Reports are counted whatever channel they come from. Stop also unbinds this handler, so
    // reports queued after the last wanted one change nothing.
    if (--fiMeasurementCount < 0)
        Stop();
}

// --- output -----------------------------------------------------------------

TDeviceAudioOut::TDeviceAudioOut()
    : fAudioRender(std::make_unique<TAudioRender>())
{
    AddCommand(
        QStringLiteral("Stop"), std::make_unique<DeviceAudio::TCmdStop>(this, QStringLiteral("AudioOut"), 0x421100));
    (new DeviceAudioOut::TCmdCreateCmd(this))->RegisterAll();
    fAudioRender->OnError = [this](const QString &aMessage) { StreamErrorEvent(aMessage); };
    fAudioRender->OnStopped = [this](void *) { RenderStoppedEvent(); };
}

TDeviceAudioOut::~TDeviceAudioOut()
{
    // The render object goes first, which detaches a running worker, so no event can call into the
    // device while its commands are freed.
    fAudioRender.reset();
    FreeCommands();
}

void TDeviceAudioOut::Info(QString &sName, QString &sVersion) const
{
    sName = QStringLiteral("Audio Output");
    sVersion = QStringLiteral("V1.00.00");
}

void TDeviceAudioOut::Init(const QString &sDefinition)
{
    TMsg::Debug(QStringLiteral("AudioOut TDeviceAudioOut.Init: ") + sDefinition);
    if (!InitEndpoint(eaOutput, sDefinition))
        throw EMsg(QStringLiteral("Audio output device \"%s\" not found!"), { fsDeviceName }, 0x42010A, 0);
}

bool TDeviceAudioOut::StartSine(int iFrequency, int iDuration)
{
    return StartRender(QStringLiteral("DeviceName=%1;Function=Sine;Frequency=%2;Duration=%3")
                           .arg(fsDeviceName)
                           .arg(iFrequency)
                           .arg(iDuration));
}

// Both values are filled in by one arg call, so a percent sign followed by a digit in the device
// name is left alone.
bool TDeviceAudioOut::StartFile(const QString &sFileName)
{
    return StartRender(QStringLiteral("DeviceName=%1;Function=File;FileName=%2").arg(fsDeviceName, sFileName));
}

bool TDeviceAudioOut::StartRender(const QString &sTerm)
{
    ClearErrorText();
    if (!fAudioRender->Init(sTerm))
        return false;
    fAudioRender->OnRenderStart = [this](void *) { RenderStartEvent(); };
    // A file that cannot be loaded raises from here, so FeState is not set to easStarting for a
    // playback that never began.
    if (!fAudioRender->Start()) {
        ReportError(QStringLiteral("Device \"%s\" is running already!"), { Name });
        return false;
    }
    FeState = easStarting;
    return true;
}

bool TDeviceAudioOut::Stop()
{
    // Dropped first, so that a start event still queued cannot turn easStopping back into
    // easStarted. The stopped handler stays bound and reports the end.
    fAudioRender->OnRenderStart = nullptr;
    if (fAudioRender->Stop()) {
        FeState = easStopping;
        return true;
    }
    TMsg::Trace(QStringLiteral("Device \"%s\" idle - stop ignored"), { Name });
    return false;
}

void TDeviceAudioOut::RenderStartEvent()
{
    FeState = easStarted;
    TMsg::Debug(QStringLiteral("AudioOut render start event"));
    FireResult();
}

void TDeviceAudioOut::RenderStoppedEvent()
{
    FeState = easStopped;
    TMsg::Debug(QStringLiteral("AudioOut stopped event"));
    fAudioRender->OnRenderStart = nullptr;
    FireResult();
}
