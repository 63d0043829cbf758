#include "devices/audio/AudioStream.h"

#include "devices/audio/AudioDeviceList.h"
#include "devices/audio/CaptureFeeder.h"
#include "devices/audio/PulseConnection.h"
#include "foundation/Format.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QStringList>

#include <algorithm>
#include <atomic>

namespace {

// Connecting and opening a stream on a local server takes milliseconds; a
// stop request ends either wait at once.
constexpr std::chrono::milliseconds ciConnectLimit { 5000 };
constexpr std::chrono::milliseconds ciStreamReadyLimit { 5000 };
// How often a worker looks at its stop request and the server: a stop takes
// effect within two of these.
constexpr int ciPollMs = 10;
// Capture: the server is asked for fragments of this length, and the wave
// gets packets of exactly this length.
constexpr int ciCaptureFragmentMs = 10;
// Render: the audio queued in the server, and the length of each read from
// the wave. A short queue lets a stop and the end of a tone be heard at once.
constexpr int ciRenderQueueMs = 50;
constexpr int ciRenderReadMs = 10;
// Playing out the queue at the end of a wave, with room for a slow server.
constexpr std::chrono::milliseconds ciDrainLimit { 1000 };

std::uint32_t FramesFor(const TWaveFormatEx &aFormat, int iMs)
{
    return std::max<std::uint32_t>(1, std::uint32_t(std::uint64_t(aFormat.nSamplesPerSec) * iMs / 1000));
}

// Frames per read from a render wave: a whole number of milliseconds where
// the rate allows, because the sine counts its duration in whole
// milliseconds per read and would otherwise run long.
std::uint32_t RenderReadFrames(const TWaveFormatEx &aFormat)
{
    for (int ms = ciRenderReadMs; ms <= 5 * ciRenderReadMs; ++ms)
        if (std::uint64_t(aFormat.nSamplesPerSec) * ms % 1000 == 0)
            return FramesFor(aFormat, ms);
    return FramesFor(aFormat, ciRenderReadMs);
}

// A failure of the run: reported through the error event, then the worker ends.
class EStreamFailure : public Exception
{
public:
    using Exception::Exception;
};

// A stop request that came while the worker was still connecting: a
// render ends without a report, a capture goes on to complete its wave.
class EStreamAbort
{
};

// A stream stays on its endpoint: when the endpoint goes away, the server
// would otherwise move it to another one, and a measurement would go on
// with the wrong microphone or speaker. It fails instead.
pa_stream_flags_t StreamFlags()
{
    return pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
}

pa_sample_spec SampleSpec(const TWaveFormatEx &aFormat)
{
    return pa_sample_spec { PA_SAMPLE_S16LE, aFormat.nSamplesPerSec, std::uint8_t(aFormat.nChannels) };
}

pa_channel_map ChannelMap(const TAudioEndpoint &aEndpoint)
{
    pa_channel_map map;
    pa_channel_map_init(&map);
    map.channels = std::uint8_t(aEndpoint.fChannelMap.size());
    for (size_t i = 0; i < aEndpoint.fChannelMap.size() && i < PA_CHANNELS_MAX; ++i)
        map.map[i] = pa_channel_position_t(aEndpoint.fChannelMap[i]);
    if (!pa_channel_map_valid(&map))
        pa_channel_map_init_auto(&map, aEndpoint.fiChannels, PA_CHANNEL_MAP_DEFAULT);
    return map;
}

// One stream of one connection, disconnected and freed in any case.
class TPulseStream
{
public:
    TPulseStream(TPulseConnection &aConnection, const TAudioEndpoint &aEndpoint, const TWaveFormatEx &aFormat)
        : FConnection(aConnection)
    {
        const pa_sample_spec sampleFormat = SampleSpec(aFormat);
        const pa_channel_map map = ChannelMap(aEndpoint);
        FStream = pa_stream_new(aConnection.Context(), "Tevrin", &sampleFormat, &map);
    }
    ~TPulseStream()
    {
        if (!FStream)
            return;
        Disconnect();
        pa_stream_unref(FStream);
    }
    TPulseStream(const TPulseStream &) = delete;
    TPulseStream &operator=(const TPulseStream &) = delete;

    pa_stream *Stream() const { return FStream; }

    // Waits until the stream is ready; raises the "not ready" report.
    void WaitReady(int iConnectResult)
    {
        const bool ready = FStream && iConnectResult >= 0
            && FConnection.WaitUntil(
                [this] {
                    const pa_stream_state_t state = pa_stream_get_state(FStream);
                    return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
                },
                ciStreamReadyLimit)
            && pa_stream_get_state(FStream) == PA_STREAM_READY;
        if (ready || FConnection.StopRequested())
            return;
        const QString reason = FConnection.LastError().isEmpty() ? FConnection.ServerError() : FConnection.LastError();
        throw EStreamFailure(QStringLiteral("Initialisation failed - perhaps not ready! (%s)"), { reason });
    }

    // Raises the server's reason once the stream or the connection broke.
    void CheckGood() const
    {
        if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(FConnection.Context()))
            || !PA_STREAM_IS_GOOD(pa_stream_get_state(FStream)))
            throw EStreamFailure(FConnection.ServerError());
    }

    // Ends the stream at once: the server drops what is still queued.
    void Disconnect()
    {
        if (FStream && PA_STREAM_IS_GOOD(pa_stream_get_state(FStream)))
            pa_stream_disconnect(FStream);
    }

private:
    TPulseConnection &FConnection;
    pa_stream *FStream = nullptr;
};

// Looks up the endpoint and adapts its mix format; raises the run's reports.
TAudioEndpoint OpenEndpoint(
    TPulseConnection &aConnection, EAudioIoType aType, const QString &sDeviceName, TWaveFormatEx &aFormat)
{
    const bool capture = aType == eaInput;
    const bool connected = aConnection.Connect(ciConnectLimit);
    if (aConnection.StopRequested())
        throw EStreamAbort();
    if (!connected)
        throw EStreamFailure(capture ? QStringLiteral("Audio capture server connection failed: %s")
                                     : QStringLiteral("Audio render server connection failed: %s"),
            { aConnection.LastError() });
    std::vector<TAudioEndpoint> list;
    const bool listed = aConnection.Endpoints(aType, list, ciConnectLimit);
    if (aConnection.StopRequested())
        throw EStreamAbort();
    if (!listed)
        throw EStreamFailure(QStringLiteral("Device audio server connection failed: %s"), { aConnection.LastError() });
    std::optional<TAudioEndpoint> endpoint = TAudioDeviceList::Match(list, sDeviceName);
    if (!endpoint)
        throw EStreamFailure(capture ? QStringLiteral("Audio capture device \"%s\" not found!")
                                     : QStringLiteral("Audio render device \"%s\" not found!"),
            { sDeviceName });
    aFormat = TAudioDeviceList::MixFormat(*endpoint);
    TWaveBase::AdaptHwFormat(&aFormat);
    return *endpoint;
}

QString FailureText(const std::exception &aError)
{
    if (const auto *error = dynamic_cast<const Exception *>(&aError))
        return error->Message();
    return QString::fromLocal8Bit(aError.what());
}

} // namespace

// --- the state a worker shares with its owner

// The owner pointer is read and cleared on the main thread only; the
// worker reaches its owner solely through queued calls that look it up.
struct TAudioStreamShared {
    std::atomic<bool> fbTerminate { false };
    TAudioStreamOwner *fOwner = nullptr;

    // Runs aCall with the owner on the main thread, in the order of posting;
    // nothing once the owner is gone.
    static void Post(const std::shared_ptr<TAudioStreamShared> &aShared, std::function<void(TAudioStreamOwner &)> aCall)
    {
        QCoreApplication *app = QCoreApplication::instance();
        if (!app)
            return;
        QMetaObject::invokeMethod(
            app,
            [aShared, call = std::move(aCall)] {
                if (aShared->fOwner)
                    call(*aShared->fOwner);
            },
            Qt::QueuedConnection);
    }

    static void Error(const std::shared_ptr<TAudioStreamShared> &aShared, const QString &sMessage)
    {
        Post(aShared, [sMessage](TAudioStreamOwner &aOwner) { aOwner.ReportError(sMessage); });
    }

    static void Ended(const std::shared_ptr<TAudioStreamShared> &aShared)
    {
        Post(aShared, [](TAudioStreamOwner &aOwner) { aOwner.WorkerEnded(); });
    }
};

// The capture owner's message window: analysers post from the worker, the
// owner's value events run on the main thread.
class TAudioMsgWindowQueued : public TAudioMsgWindow, public std::enable_shared_from_this<TAudioMsgWindowQueued>
{
public:
    explicit TAudioMsgWindowQueued(TAudioCapture *aOwner)
        : fOwner(aOwner)
    {
    }

    void Post(std::uint32_t iMsg, std::uint32_t iSource, std::int32_t iValue) override
    {
        QCoreApplication *app = QCoreApplication::instance();
        if (!app)
            return;
        std::shared_ptr<TAudioMsgWindowQueued> self = shared_from_this();
        QMetaObject::invokeMethod(
            app,
            [self, iMsg, iSource, iValue] {
                if (self->fOwner)
                    self->fOwner->Dispatch(iMsg, iSource, iValue);
            },
            Qt::QueuedConnection);
    }

    // Main thread only.
    TAudioCapture *fOwner;
};

namespace {

// Moves captured blocks into the wave until a stop request or the wave ends it.
void CaptureStream(const std::shared_ptr<TAudioStreamShared> &aShared, const QString &sDeviceName, TWaveCapture &aWave)
{
    TPulseConnection connection(&aShared->fbTerminate);
    TWaveFormatEx format;
    const TAudioEndpoint endpoint = OpenEndpoint(connection, eaInput, sDeviceName, format);
    aWave.SetFormat(format);
    TPulseStream stream(connection, endpoint, format);
    pa_buffer_attr attr;
    attr.maxlength = std::uint32_t(-1);
    attr.tlength = std::uint32_t(-1);
    attr.prebuf = std::uint32_t(-1);
    attr.minreq = std::uint32_t(-1);
    attr.fragsize = FramesFor(format, ciCaptureFragmentMs) * format.nBlockAlign;
    const QByteArray source = endpoint.fsName.toUtf8();
    stream.WaitReady(
        stream.Stream() ? pa_stream_connect_record(stream.Stream(), source.constData(), &attr, StreamFlags()) : -1);
    if (aShared->fbTerminate)
        return;
    TAudioStreamShared::Post(aShared, [](TAudioStreamOwner &aOwner) {
        auto &capture = static_cast<TAudioCapture &>(aOwner);
        if (capture.OnCaptureStart)
            capture.OnCaptureStart(&capture);
    });
    TCaptureFeeder feeder(aWave, format, FramesFor(format, ciCaptureFragmentMs));
    bool more = true;
    while (more && !aShared->fbTerminate) {
        connection.Iterate(ciPollMs);
        stream.CheckGood();
        while (more && !aShared->fbTerminate && pa_stream_readable_size(stream.Stream()) > 0) {
            const void *data = nullptr;
            size_t bytes = 0;
            if (pa_stream_peek(stream.Stream(), &data, &bytes) < 0)
                throw EStreamFailure(connection.ServerError());
            if (bytes == 0)
                break;
            more = feeder.Feed(static_cast<const std::uint8_t *>(data), bytes);
            pa_stream_drop(stream.Stream());
        }
    }
    if (more)
        feeder.Flush();
}

void CaptureRun(const std::shared_ptr<TAudioStreamShared> &aShared, const QString &sDeviceName,
    const std::shared_ptr<TWaveCapture> &aWave)
{
    // A stop while connecting still completes the wave, without a start
    // event: an empty recording then reports so.
    try {
        CaptureStream(aShared, sDeviceName, *aWave);
    } catch (const EStreamAbort &) {
    }
    aWave->Complete();
    TAudioStreamShared::Post(aShared, [aWave](TAudioStreamOwner &aOwner) {
        auto &capture = static_cast<TAudioCapture &>(aOwner);
        if (capture.OnCaptureComplete)
            capture.OnCaptureComplete(aWave.get());
    });
}

// Writes up to the server's free space from the wave; false at its end.
bool FillRender(TPulseStream &aStream, TWaveRender &aWave, const TWaveFormatEx &aFormat,
    std::vector<std::uint8_t> &aBuffer, const std::atomic<bool> &bStop)
{
    const std::uint32_t frames = RenderReadFrames(aFormat);
    for (;;) {
        if (bStop)
            return true;
        const size_t writable = pa_stream_writable_size(aStream.Stream());
        if (writable == size_t(-1)) {
            aStream.CheckGood();
            return true;
        }
        if (writable < size_t(frames) * aFormat.nBlockAlign)
            return true;
        aBuffer.resize(size_t(frames) * aFormat.nBlockAlign);
        if (aWave.Read(aBuffer.data(), frames) == TWaveRender::crEndOfWave)
            return false;
        if (pa_stream_write(aStream.Stream(), aBuffer.data(), aBuffer.size(), nullptr, 0, PA_SEEK_RELATIVE) < 0)
            aStream.CheckGood();
    }
}

void RenderRun(const std::shared_ptr<TAudioStreamShared> &aShared, const QString &sDeviceName, TWaveRender &aWave)
{
    TPulseConnection connection(&aShared->fbTerminate);
    TWaveFormatEx format;
    const TAudioEndpoint endpoint = OpenEndpoint(connection, eaOutput, sDeviceName, format);
    aWave.SetFormat(format);
    TPulseStream stream(connection, endpoint, format);
    pa_buffer_attr attr;
    attr.maxlength = std::uint32_t(-1);
    attr.tlength = FramesFor(format, ciRenderQueueMs) * format.nBlockAlign;
    attr.prebuf = std::uint32_t(-1);
    attr.minreq = RenderReadFrames(format) * format.nBlockAlign;
    attr.fragsize = std::uint32_t(-1);
    const QByteArray sink = endpoint.fsName.toUtf8();
    stream.WaitReady(stream.Stream()
            ? pa_stream_connect_playback(stream.Stream(), sink.constData(), &attr, StreamFlags(), nullptr, nullptr)
            : -1);
    if (aShared->fbTerminate)
        return;
    std::vector<std::uint8_t> buffer;
    bool more = FillRender(stream, aWave, format, buffer, aShared->fbTerminate);
    TAudioStreamShared::Post(aShared, [](TAudioStreamOwner &aOwner) {
        auto &render = static_cast<TAudioRender &>(aOwner);
        if (render.OnRenderStart)
            render.OnRenderStart(&render);
    });
    while (more && !aShared->fbTerminate) {
        connection.Iterate(ciPollMs);
        stream.CheckGood();
        more = FillRender(stream, aWave, format, buffer, aShared->fbTerminate);
    }
    if (aShared->fbTerminate)
        return; // the stream's end drops the queued audio
    // A wave shorter than the prebuffer has not started playing yet.
    connection.Wait(pa_stream_trigger(stream.Stream(), nullptr, nullptr), ciDrainLimit);
    connection.Wait(pa_stream_drain(stream.Stream(), nullptr, nullptr), ciDrainLimit);
}

} // namespace

QString AudioConfigValue(const QString &sConfigTerm, const QString &sName)
{
    for (const QString &line : sConfigTerm.split(QLatin1Char(';'))) {
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq >= 0 && line.left(eq).compare(sName, Qt::CaseInsensitive) == 0)
            return line.mid(eq + 1);
    }
    return QString();
}

// --- workers' set-up

bool TAudioCaptureThread::Init(const QString &sConfig, TAudioMsgWindowPtr aMsgWndHandle)
{
    fsDeviceName = AudioConfigValue(sConfig, QStringLiteral("DeviceName"));
    const QString function = AudioConfigValue(sConfig, QStringLiteral("Function"));
    auto is
        = [&function](const char *aName) { return function.compare(QLatin1String(aName), Qt::CaseInsensitive) == 0; };
    if (is("RecordFile")) {
        auto wave = std::make_unique<TWaveCaptureStream>();
        wave->SetFileName(AudioConfigValue(sConfig, QStringLiteral("FileName")));
        fWave = std::move(wave);
    } else if (is("RecordRms")) {
        auto wave = std::make_unique<TWaveCaptureRms>(aMsgWndHandle);
        wave->SetMeasureTime(400);
        fWave = std::move(wave);
    } else if (is("RecordAvg")) {
        auto wave = std::make_unique<TWaveCaptureAvg>(aMsgWndHandle);
        wave->InitOffsets(AudioConfigValue(sConfig, QStringLiteral("Offsets")));
        wave->InitThresholds(AudioConfigValue(sConfig, QStringLiteral("Thresholds")));
        fWave = std::move(wave);
    } else if (is("RecordPeak")) {
        fWave = std::make_unique<TWaveCapturePeak>(aMsgWndHandle);
    } else {
        return false;
    }
    return true;
}

void TAudioRenderThread::Init(const QString &sConfig)
{
    fsDeviceName = AudioConfigValue(sConfig, QStringLiteral("DeviceName"));
    const QString function = AudioConfigValue(sConfig, QStringLiteral("Function"));
    if (function.compare(QLatin1String("File"), Qt::CaseInsensitive) == 0) {
        auto wave = std::make_unique<TWaveRenderFile>();
        wave->Load(AudioConfigValue(sConfig, QStringLiteral("FileName")));
        fWave = std::move(wave);
    } else if (function.compare(QLatin1String("Sine"), Qt::CaseInsensitive) == 0) {
        auto wave = std::make_unique<TWaveRenderSynthesizer>();
        wave->SetFrequency(std::uint32_t(StrToInt(AudioConfigValue(sConfig, QStringLiteral("Frequency")))));
        wave->SetDuration(std::uint32_t(StrToInt(AudioConfigValue(sConfig, QStringLiteral("Duration")))));
        fWave = std::move(wave);
    }
}

// --- owners

TAudioStreamOwner::~TAudioStreamOwner()
{
    if (!FWorker)
        return;
    // Detached: queued events find no owner, and the worker ends soon.
    FShared->fOwner = nullptr;
    FShared->fbTerminate = true;
    FWorker->join();
}

bool TAudioStreamOwner::Launch(TRun aRun)
{
    if (FWorker)
        return false;
    FShared = std::make_shared<TAudioStreamShared>();
    FShared->fOwner = this;
    FWorker = std::make_unique<std::thread>([shared = FShared, run = std::move(aRun)] {
        try {
            run(shared);
        } catch (const EStreamAbort &) {
        } catch (const std::exception &e) {
            TAudioStreamShared::Error(shared, FailureText(e));
        } catch (...) {
            TAudioStreamShared::Error(shared, QStringLiteral("Unknown audio stream failure"));
        }
        TAudioStreamShared::Ended(shared);
    });
    return true;
}

bool TAudioStreamOwner::Stop()
{
    if (!FWorker)
        return false;
    FShared->fbTerminate = true;
    return true;
}

QString TAudioStreamOwner::DeviceName() const
{
    return AudioConfigValue(fsConfigTerm, QStringLiteral("DeviceName"));
}

void TAudioStreamOwner::RaiseError(const TNotifyAudioError &aHandler, const QString &sMessage)
{
    if (aHandler)
        aHandler(sMessage);
    else
        TMsg::Error(sMessage);
}

void TAudioStreamOwner::RaiseStopped(const TNotifyEvent &aHandler, void *aSender)
{
    if (aHandler)
        aHandler(aSender);
}

void TAudioStreamOwner::WorkerEnded()
{
    // The worker's last act was to post this: it is ending or has ended.
    FWorker->join();
    FWorker.reset();
    FShared->fOwner = nullptr;
    FShared.reset();
    ReportStopped();
}

TAudioCapture::~TAudioCapture()
{
    if (fMsgWndHandle)
        fMsgWndHandle->fOwner = nullptr;
}

bool TAudioCapture::Init(const QString &sConfigTerm)
{
    if (sConfigTerm.contains(QLatin1String("Event=On")) && !fMsgWndHandle)
        fMsgWndHandle = std::make_shared<TAudioMsgWindowQueued>(this);
    fsConfigTerm = sConfigTerm;
    return true;
}

TAudioMsgWindowPtr TAudioCapture::MsgWindow() const
{
    return fMsgWndHandle;
}

bool TAudioCapture::Start()
{
    if (Running())
        return false;
    TAudioCaptureThread setup;
    if (!setup.Init(fsConfigTerm, fMsgWndHandle))
        return false;
    return Start(setup.TakeWave());
}

bool TAudioCapture::Start(std::unique_ptr<TWaveCapture> aWave)
{
    if (!aWave)
        return false;
    std::shared_ptr<TWaveCapture> wave(std::move(aWave));
    return Launch([device = DeviceName(), wave](
                      const std::shared_ptr<TAudioStreamShared> &aShared) { CaptureRun(aShared, device, wave); });
}

void TAudioCapture::ReportError(const QString &sMessage)
{
    RaiseError(OnCaptureError, sMessage);
}

void TAudioCapture::ReportStopped()
{
    RaiseStopped(OnStopped, this);
}

void TAudioCapture::Dispatch(std::uint32_t iMsg, std::uint32_t iSource, std::int32_t iValue)
{
    const TNotifyWmAudioWave *handler = nullptr;
    switch (iMsg) {
    case cWmAudioWave1:
        handler = &OnWmAudioWave1;
        break;
    case cWmAudioWave2:
        handler = &OnWmAudioWave2;
        break;
    case cWmAudioWave3:
        handler = &OnWmAudioWave3;
        break;
    case cWmAudioWave4:
        handler = &OnWmAudioWave4;
        break;
    default:
        return;
    }
    if (*handler) {
        const TNotifyWmAudioWave call = *handler; // a handler may rebind itself
        call(this, iSource, iValue);
    }
}

bool TAudioRender::Init(const QString &sConfigTerm)
{
    fsConfigTerm = sConfigTerm;
    return true;
}

bool TAudioRender::Start()
{
    if (Running())
        return false;
    TAudioRenderThread setup;
    setup.Init(fsConfigTerm);
    std::unique_ptr<TWaveRender> wave = setup.TakeWave();
    // No wave for the function: the run ends at once, with the stopped event only.
    if (!wave)
        return Launch([](const std::shared_ptr<TAudioStreamShared> &) {});
    return Start(std::move(wave));
}

bool TAudioRender::Start(std::unique_ptr<TWaveRender> aWave)
{
    if (!aWave)
        return false;
    std::shared_ptr<TWaveRender> wave(std::move(aWave));
    return Launch([device = DeviceName(), wave](
                      const std::shared_ptr<TAudioStreamShared> &aShared) { RenderRun(aShared, device, *wave); });
}

void TAudioRender::ReportError(const QString &sMessage)
{
    RaiseError(OnError, sMessage);
}

void TAudioRender::ReportStopped()
{
    RaiseStopped(OnStopped, this);
}
