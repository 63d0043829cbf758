// Endpoints, capture and render streams against the test run's PulseAudio
// server: null sinks play into their monitors, which serve as microphones.

#include "AudioTestSupport.h"
#include "RaisesCheck.h"
#include "TestSupport.h"
#include "WaveFiles.h"

#include "devices/audio/AudioDeviceList.h"
#include "devices/audio/AudioStream.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <cmath>

using namespace AudioTest;

namespace {

// Waits end as soon as their condition holds; the limit only stops a hang.
constexpr std::chrono::seconds ciLimit { 20 };

// Compares the running thread with the one the application object lives in. The instance is
// dereferenced without a check, so a QCoreApplication has to exist before a callback gets here.
bool OnMainThread()
{
    return QThread::currentThread() == QCoreApplication::instance()->thread();
}

// Everything a capture owner reports, in order of arrival, and whether all
// of it arrived on the main thread.
struct TCaptureEvents {
    // Event names as they arrive. A run of measured values makes one "value" entry, so tests can
    // compare the whole list however many windows were measured.
    QStringList fOrder;
    // Starts true and is only ever and-ed, so one start, value, complete or stopped event on
    // another thread keeps it false for good.
    bool fbOnMainThread = true;
    std::vector<std::pair<std::uint32_t, std::int32_t>> fRms; // channel, value
    QString fsError;
    QByteArray fRecording; // the recorder's bytes, taken in the complete event

    // Hooks the handlers up. They keep pointers to this object and to the capture, so neither may
    // move or go away while events can still arrive. Attach before the start, or the first events
    // are missed.
    void Attach(TAudioCapture &aCapture)
    {
        // A wrong sender changes the text of the entry instead of failing here, so the test's
        // comparison of fOrder shows it.
        aCapture.OnCaptureStart = [this, &aCapture](void *aSender) {
            fOrder << (aSender == &aCapture ? "start" : "start from a stranger");
            fbOnMainThread = fbOnMainThread && OnMainThread();
        };
        // The wave is used only inside this event. A recorder's bytes are kept for the test; with
        // any other kind of wave the cast gives null and fRecording stays as it was.
        aCapture.OnCaptureComplete = [this](TWaveCapture *aWave) {
            fOrder << "complete";
            fbOnMainThread = fbOnMainThread && OnMainThread();
            if (auto *stream = dynamic_cast<TWaveCaptureStream *>(aWave))
                fRecording = stream->Data();
        };
        aCapture.OnCaptureError = [this](const QString &sMessage) {
            fOrder << "error";
            fsError = sMessage;
        };
        aCapture.OnStopped = [this, &aCapture](void *aSender) {
            fOrder << (aSender == &aCapture ? "stopped" : "stopped from a stranger");
            fbOnMainThread = fbOnMainThread && OnMainThread();
        };
        // Only values sent by the attached capture go into fRms. The order list gets a new "value"
        // only when the last entry is something else: start, four values and complete are listed
        // as start, value, complete.
        aCapture.OnWmAudioWave1 = [this, &aCapture](void *aSender, std::uint32_t iSource, std::int32_t iValue) {
            fbOnMainThread = fbOnMainThread && OnMainThread();
            if (aSender == &aCapture)
                fRms.emplace_back(iSource, iValue);
            if (fOrder.isEmpty() || fOrder.last() != "value")
                fOrder << "value";
        };
    }
    // Matches whole entries, so "start from a stranger" does not count as "start" and a wait for
    // "start" is not ended by it.
    bool Has(const char *aEvent) const { return fOrder.contains(QLatin1String(aEvent)); }
};

// The render counterpart of TCaptureEvents, without its sender and thread checks. The handlers
// keep a pointer to this object, so it has to stay in place while the render can report.
struct TRenderEvents {
    QStringList fOrder;
    QString fsError;

    void Attach(TAudioRender &aRender)
    {
        aRender.OnRenderStart = [this](void *) { fOrder << "start"; };
        aRender.OnError = [this](const QString &sMessage) {
            fOrder << "error";
            fsError = sMessage;
        };
        aRender.OnStopped = [this](void *) { fOrder << "stopped"; };
    }
    bool Has(const char *aEvent) const { return fOrder.contains(QLatin1String(aEvent)); }
};

// Puts the device in front of the other terms: "Fixture Mic" and "Event=On" give
// "DeviceName=Fixture Mic;Event=On". With an empty rest the term just ends in the semicolon.
QString Term(const QString &sDevice, const QString &sRest)
{
    return "DeviceName=" + sDevice + ";" + sRest;
}

// A sine of sFrequency into the sink until the render owner goes or stops.
bool StartSine(TAudioRender &aRender, const QString &sSink, int iFrequency = 1000, int iDuration = 0)
{
    // The duration is in milliseconds, and 0 sets no end. A frequency of 500 with the default
    // duration gives "Function=Sine;Frequency=500;Duration=0".
    aRender.Init(Term(sSink, QStringLiteral("Function=Sine;Frequency=%1;Duration=%2").arg(iFrequency).arg(iDuration)));
    // True means only that the start was accepted. A missing endpoint or server is reported later
    // through OnError, so callers that depend on the tone also watch fsError.
    return aRender.Start();
}

// Attaches aEvents, starts the capture with its terms and waits until it
// reports its start (or an error); false when it did not start.
bool StartCapture(TAudioCapture &aCapture, TCaptureEvents &aEvents, const QString &sTerms)
{
    aEvents.Attach(aCapture);
    aCapture.Init(sTerms);
    // A refused start returns at once without waiting. True is also returned when an error came
    // instead of the start, so tests still have to look at the event order.
    return aCapture.Start()
        && TestSupport::WaitFor([&] { return aEvents.Has("start") || aEvents.Has("error"); }, ciLimit);
}

// Starts a sample tap on the sink's monitor and wakes the sink, so that
// what is played from now on is heard whole; null on failure.
TSampleTap *StartTap(TAudioCapture &aCapture, TCaptureEvents &aEvents, const TNullSink &aSink)
{
    aEvents.Attach(aCapture);
    // The term names no function, because the wave is made here and handed to Start.
    aCapture.Init(Term(aSink.MonitorDescription(), QString()));
    auto tap = std::make_unique<TSampleTap>();
    // The plain pointer is taken before the move: from Start on the tap belongs to the capture,
    // and callers may only look at it through this view.
    TSampleTap *view = tap.get();
    if (!aCapture.Start(std::move(tap)))
        return nullptr;
    // A capture that fails also ends with "stopped", so waiting for either event returns promptly
    // on failure. The second check then tells the two outcomes apart.
    if (!TestSupport::WaitFor([&] { return aEvents.Has("start") || aEvents.Has("stopped"); }, ciLimit)
        || !aEvents.Has("start"))
        return nullptr;
    // Waking comes after the start so that the tap is already listening. The first frames counted
    // below prove that the monitor delivers, and only then is the tap given to the test.
    aSink.Wake();
    if (!TestSupport::WaitFor([&] { return view->Frames() > 0; }, ciLimit))
        return nullptr;
    return view;
}

// --- endpoints

TEST(AudioDeviceList, ListsSinksAndSourcesInIndexOrder)
{
    AUDIO_TEST_REQUIRE_SERVER();
    const std::vector<TAudioEndpoint> sinks = TAudioDeviceList::Endpoints(eaOutput);
    const std::vector<TAudioEndpoint> sources = TAudioDeviceList::Endpoints(eaInput);
    QStringList sinkNames, sourceNames;
    for (size_t i = 0; i < sinks.size(); ++i) {
        sinkNames << sinks[i].fsDescription;
        // Strictly less, so the list has to be ascending and no index may appear twice.
        if (i > 0) {
            EXPECT_LT(sinks[i - 1].fiIndex, sinks[i].fiIndex);
        }
    }
    for (const TAudioEndpoint &source : sources)
        sourceNames << source.fsDescription;
    // This has to be an assertion: indexOf gives -1 for a missing name, and -1 would pass the
    // comparison below as "before Speaker B".
    ASSERT_TRUE(sinkNames.contains("Fixture_Speaker_A")) << sinkNames.join("|").toStdString();
    EXPECT_LT(sinkNames.indexOf("Fixture_Speaker_A"), sinkNames.indexOf("Fixture_Speaker_B"));
    // Monitors are capture endpoints too.
    EXPECT_TRUE(sourceNames.contains("Monitor of Fixture_Speaker_A")) << sourceNames.join("|").toStdString();
    EXPECT_TRUE(sourceNames.contains("Fixture Mic")) << sourceNames.join("|").toStdString();
}

TEST(AudioDeviceList, EveryEndpointOffersAFloatMixFormatAtItsOwnRate)
{
    AUDIO_TEST_REQUIRE_SERVER();
    // One channel at 32000 Hz, unlike the other sinks set up here, so a fixed default format could
    // not pass for the endpoint's own.
    TNullSink sink("Mono Probe", 1, 32000);
    ASSERT_TRUE(sink.Loaded());
    QString fullName;
    const std::optional<TAudioEndpoint> endpoint = TAudioDeviceList::GetDevice(eaOutput, sink.Description(), fullName);
    ASSERT_TRUE(endpoint);
    const TWaveFormatEx mix = TAudioDeviceList::MixFormat(*endpoint);
    EXPECT_EQ(mix.wFormatTag, cWaveFormatIeeeFloat);
    EXPECT_EQ(mix.wBitsPerSample, 32);
    EXPECT_EQ(mix.nChannels, 1);
    EXPECT_EQ(mix.nSamplesPerSec, 32000u);
    // One channel of 32 bits makes 32 / 8 = 4 bytes a frame.
    EXPECT_EQ(mix.nBlockAlign, 4);
}

TEST(AudioDeviceList, FindsTheStartOfTheFriendlyNameCaseSensitively)
{
    AUDIO_TEST_REQUIRE_SERVER();
    TNullSink sink("Speakers (USB Audio)");
    ASSERT_TRUE(sink.Loaded());
    struct TRow {
        QString fsName;
        bool fbFound;
    };
    // In order: the start of the name, the whole name, another case, a part from the middle, and a
    // text longer than the name. Only the first two may match.
    const TRow rows[] = {
        { Tag() + " Speakers", true },
        { sink.Description(), true },
        { Tag() + " speakers", false },
        { "USB Audio", false },
        { sink.Description() + " 2", false },
    };
    for (const TRow &row : rows) {
        // Filled beforehand to show that a search without a result empties the name instead of
        // leaving the old text in it.
        QString fullName = "stale";
        const std::optional<TAudioEndpoint> endpoint = TAudioDeviceList::GetDevice(eaOutput, row.fsName, fullName);
        EXPECT_EQ(endpoint.has_value(), row.fbFound) << row.fsName.toStdString();
        EXPECT_EQ(fullName, row.fbFound ? sink.Description() : QString()) << row.fsName.toStdString();
    }
    // Sinks are not capture endpoints; their monitors are.
    QString fullName;
    EXPECT_FALSE(TAudioDeviceList::GetDevice(eaInput, sink.Description(), fullName));
    EXPECT_TRUE(TAudioDeviceList::GetDevice(eaInput, sink.MonitorDescription(), fullName));
}

TEST(AudioDeviceList, OfTwoEndpointsWithTheSameStartTheFirstIsUsed)
{
    AUDIO_TEST_REQUIRE_SERVER();
    TNullSink first("Twin Speaker First");
    TNullSink second("Twin Speaker Second");
    ASSERT_TRUE(first.Loaded() && second.Loaded());
    QString fullName;
    // Both descriptions begin with the searched text, so the name alone does not decide. The sink
    // loaded first has to win, and its sink name is compared as well as its description.
    const std::optional<TAudioEndpoint> endpoint = TAudioDeviceList::GetDevice(eaOutput, Tag() + " Twin", fullName);
    ASSERT_TRUE(endpoint);
    EXPECT_EQ(fullName, first.Description());
    EXPECT_EQ(endpoint->fsName, first.Name());
}

TEST(AudioDeviceList, AnUnknownDirectionRaises)
{
    QString fullName;
    // The value 7 is cast in to get past the enum. The test asks for no server, so the refusal has
    // to work without one.
    ASSERT_TRUE(TestSupport::Raises(
        [&] { TAudioDeviceList::GetDevice(EAudioIoType(7), "x", fullName); }, "Unknown audio type 7"));
}

// --- configuration terms

TEST(AudioConfigTerm, NamesIgnoreCaseAndMissingOnesAreEmpty)
{
    // Case differs in both directions: "DeviceName" is asked for in lower case and "function" is
    // written in lower case. The commas in Offsets stay in the value because terms are separated
    // by semicolons.
    const QString term = "DeviceName=Fixture Mic;function=RecordRms;Event=On;Offsets=1,2";
    EXPECT_EQ(AudioConfigValue(term, "devicename"), "Fixture Mic");
    EXPECT_EQ(AudioConfigValue(term, "Function"), "RecordRms");
    EXPECT_EQ(AudioConfigValue(term, "Offsets"), "1,2");
    EXPECT_EQ(AudioConfigValue(term, "FileName"), QString());
}

TEST(AudioCaptureThread, MakesTheWaveOfTheFunction)
{
    struct TRow {
        const char *fsFunction;
        bool fbKnown;
    };
    // An empty pointer will do here, because the setups only make their waves and no capture is
    // started.
    auto window = std::shared_ptr<TAudioMsgWindow>();
    {
        TAudioCaptureThread setup;
        // The function's value is in lower case too, so its case must not matter any more than
        // that of the term names.
        ASSERT_TRUE(setup.Init("DeviceName=M;Function=recordrms;Event=On", window));
        auto wave = setup.TakeWave();
        auto *rms = dynamic_cast<TWaveCaptureRms *>(wave.get());
        ASSERT_TRUE(rms);
        // The term sets no measuring time, so this is the default of 400 ms.
        EXPECT_EQ(rms->MeasureTime(), 400u);
    }
    {
        TAudioCaptureThread setup;
        ASSERT_TRUE(setup.Init("DeviceName=M;Function=RecordAvg;Offsets=1,2;Thresholds=3,4", window));
        auto wave = setup.TakeWave();
        auto *avg = dynamic_cast<TWaveCaptureAvg *>(wave.get());
        ASSERT_TRUE(avg);
        EXPECT_EQ(avg->Offsets(), TChannelValue({ 1, 2 }));
        EXPECT_EQ(avg->Thresholds(), TChannelValue({ 3, 4 }));
    }
    {
        TAudioCaptureThread setup;
        ASSERT_TRUE(setup.Init("DeviceName=M;Function=RecordFile;FileName=/tmp/x.wav", window));
        auto wave = setup.TakeWave();
        auto *stream = dynamic_cast<TWaveCaptureStream *>(wave.get());
        ASSERT_TRUE(stream);
        EXPECT_EQ(stream->FileName(), "/tmp/x.wav");
        EXPECT_EQ(setup.DeviceName(), "M");
    }
    TAudioCaptureThread setup;
    EXPECT_TRUE(setup.Init("Function=RecordPeak", window));
    // The temporary wave lives to the end of this statement, which is long enough to test the cast
    // for null; the pointer must not be kept.
    EXPECT_TRUE(dynamic_cast<TWaveCapturePeak *>(setup.TakeWave().get()));
    // The same setup is used again after its wave was taken. An unknown function makes Init return
    // false and leaves no wave to take.
    EXPECT_FALSE(setup.Init("Function=RecordSomething", window));
    EXPECT_FALSE(setup.TakeWave());
}

// --- capture

TEST(AudioCapture, MeasuresTheRmsOfASinePlayedIntoTheFixtureSpeaker)
{
    AUDIO_TEST_REQUIRE_SERVER();
    TAudioRender render;
    TRenderEvents renderEvents;
    renderEvents.Attach(render);
    ASSERT_TRUE(StartSine(render, "Fixture_Speaker_A"));
    TAudioCapture capture;
    TCaptureEvents events;
    events.Attach(capture);
    // No function is given, since the test hands its own wave to Start below.
    capture.Init(Term("Fixture Mic", "Event=On"));
    // 100 ms windows of our own, so that the tone can stay short.
    auto rms = std::make_unique<TWaveCaptureRms>(capture.MsgWindow());
    // The measuring time is set before Start, because the wave is moved into the capture there and
    // rms is empty afterwards.
    rms->SetMeasureTime(100);
    ASSERT_TRUE(capture.Start(std::move(rms)));
    // The sine's RMS is 32440.32 / sqrt(2) = 22938. Stream, sink and
    // microphone all run at the sink's rate and full volume, so the samples
    // arrive unchanged, and a 100 ms window holds whole periods of 1 kHz at
    // 44.1 or 48 kHz: 0.5 % covers the truncated samples and a window that
    // the tone's start or a brief other stream on the shared sink touches.
    // Three windows in a row on both channels must agree.
    const double expected = 32440.32 / std::sqrt(2.0);
    // Counts values in a row, not windows. Each window gives one value for each of the two
    // channels, so three good windows make six. With a tolerance of about 115, values from roughly
    // 22824 to 23053 count.
    int inTolerance = 0;
    size_t seen = 0;
    const bool measured = TestSupport::WaitFor(
        [&] {
            // The position is kept outside the lambda, so each value is judged once however often
            // the condition is polled. One value out of tolerance sets the count back to 0: five
            // good ones and a bad one have to start again.
            for (; seen < events.fRms.size(); ++seen)
                inTolerance = std::abs(events.fRms[seen].second - expected) <= expected * 0.005 ? inTolerance + 1 : 0;
            return inTolerance >= 6 || !events.fsError.isEmpty() || !renderEvents.fsError.isEmpty();
        },
        ciLimit);
    EXPECT_TRUE(measured) << "last values: " << (events.fRms.empty() ? -1 : events.fRms.back().second);
    EXPECT_TRUE(events.fsError.isEmpty()) << events.fsError.toStdString();
    EXPECT_TRUE(renderEvents.fsError.isEmpty()) << renderEvents.fsError.toStdString();
    for (const auto &value : events.fRms)
        EXPECT_LT(value.first, 2u);
    // The capture stops first, while the tone is still playing, so its last windows do not run
    // into silence.
    capture.Stop();
    render.Stop();
    ASSERT_TRUE(TestSupport::WaitFor([&] { return events.Has("stopped") && renderEvents.Has("stopped"); }, ciLimit));
    // start, values, complete, stopped, all on the main thread.
    EXPECT_EQ(events.fOrder, QStringList({ "start", "value", "complete", "stopped" }));
    EXPECT_TRUE(events.fbOnMainThread);
    EXPECT_EQ(renderEvents.fOrder, QStringList({ "start", "stopped" }));
}

TEST(AudioCapture, RecordRmsReportsEveryChannelAfterEachWindow)
{
    AUDIO_TEST_REQUIRE_SERVER();
    TNullSink sink("Rms Speaker");
    ASSERT_TRUE(sink.Loaded());
    TAudioCapture capture;
    TCaptureEvents events;
    ASSERT_TRUE(StartCapture(capture, events, Term(sink.MonitorDescription(), "Function=RecordRms;Event=On")));
    sink.Wake();
    TAudioRender render;
    ASSERT_TRUE(StartSine(render, sink.Description(), 500));
    // Two values are enough for the checks below: one window reports channel 0 and then channel 1.
    ASSERT_TRUE(TestSupport::WaitFor([&] { return events.fRms.size() >= 2 || events.Has("error"); }, ciLimit));
    EXPECT_EQ(events.fRms[0].first, 0u);
    EXPECT_EQ(events.fRms[1].first, 1u);
    // The bound is far below the 22938 of a window full of tone, because the first 400 ms window
    // may hold only the beginning of it.
    EXPECT_GT(events.fRms[1].second, 1000);
    capture.Stop();
    ASSERT_TRUE(TestSupport::WaitFor([&] { return events.Has("stopped"); }, ciLimit));
    EXPECT_EQ(events.fOrder.first(), "start");
    EXPECT_EQ(events.fOrder.mid(events.fOrder.size() - 2), QStringList({ "complete", "stopped" }));
}

TEST(AudioCapture, RecordsAWaveFileOfTheEndpointsFormat)
{
    AUDIO_TEST_REQUIRE_SERVER();
    TNullSink sink("Recorder Speaker", 2, 48000);
    ASSERT_TRUE(sink.Loaded());
    QTemporaryDir dir;
    const QString file = dir.filePath("take.wav");
    TAudioCapture capture;
    TCaptureEvents events;
    ASSERT_TRUE(
        StartCapture(capture, events, Term(sink.MonitorDescription(), "Function=RecordFile;FileName=" + file + ";")));
    sink.Wake();
    TAudioRender render;
    ASSERT_TRUE(StartSine(render, sink.Description()));
    // A condition that never holds turns WaitFor into a pause, here 300 ms of recording.
    TestSupport::WaitFor([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_TRUE(capture.Stop());
    ASSERT_TRUE(TestSupport::WaitFor([&] { return events.Has("stopped"); }, ciLimit));
    render.Stop();
    EXPECT_EQ(events.fOrder, QStringList({ "start", "complete", "stopped" })) << events.fsError.toStdString();
    const QByteArray bytes = TestSupport::ReadFile(file);
    // The header takes 46 bytes: 12 for RIFF and WAVE, 8 + 18 for the format chunk and 8 for the
    // data chunk's head. Asserting more than that also keeps the fixed offsets below inside the
    // array.
    ASSERT_GT(bytes.size(), 46);
    EXPECT_EQ(bytes, events.fRecording);
    // WAVE numbers are little-endian. The cast to an unsigned byte comes first, because a signed
    // char would spread its sign into the upper bits. The bytes 80 BB read as 0x80 | 0xBB00 =
    // 48000.
    auto u16 = [&](int i) { return int(std::uint8_t(bytes[i])) | (int(std::uint8_t(bytes[i + 1])) << 8); };
    auto u32 = [&](int i) { return std::uint32_t(u16(i)) | (std::uint32_t(u16(i + 2)) << 16); };
    EXPECT_EQ(bytes.left(4), "RIFF");
    // The RIFF size leaves out the four letters and the size field itself, 8 bytes together.
    EXPECT_EQ(u32(4), std::uint32_t(bytes.size() - 8));
    EXPECT_EQ(bytes.mid(8, 8), "WAVEfmt ");
    // 18 and not 16: the format body ends with a two-byte field for the size of extra data, which
    // is why the data chunk starts at 38.
    EXPECT_EQ(u32(16), 18u);
    EXPECT_EQ(u16(20), 1); // PCM
    EXPECT_EQ(u16(22), 2); // channels
    EXPECT_EQ(u32(24), 48000u); // rate
    // 48000 frames of 2 channels with 2 bytes each: 48000 * 4 = 192000.
    EXPECT_EQ(u32(28), 192000u); // bytes per second
    EXPECT_EQ(u16(32), 4); // frame
    EXPECT_EQ(u16(34), 16); // bits
    EXPECT_EQ(bytes.mid(38, 4), "data");
    EXPECT_EQ(u32(42), std::uint32_t(bytes.size() - 46));
    EXPECT_EQ((bytes.size() - 46) % 4, 0);
    // The tone is in it: the loudest sample is near the sine's crest.
    TWaveRenderFile player;
    player.Load(file);
    // Two bytes a sample here, while Read below counts frames of two samples. 300 ms would be
    // 57600 bytes, 28800 samples and 14400 frames.
    std::vector<std::int16_t> samples((bytes.size() - 46) / 2);
    player.SetFormat(WaveFiles::Pcm16(2, 48000));
    player.Read(reinterpret_cast<std::uint8_t *>(samples.data()), std::uint32_t(samples.size() / 2));
    int peak = 0;
    // Widened to int before abs, since -32768 has no positive counterpart in 16 bits.
    for (std::int16_t s : samples)
        peak = std::max(peak, std::abs(int(s)));
    // The crest is about 32440, so 32000 leaves room for samples that fall beside it.
    EXPECT_GT(peak, 32000);
}

TEST(AudioCapture, ARecordingStoppedBeforeAnyBlockFailsAndWritesNoFile)
{
    AUDIO_TEST_REQUIRE_SERVER();
    TNullSink sink("Empty Recorder Speaker");
    ASSERT_TRUE(sink.Loaded());
    QTemporaryDir dir;
    const QString file = dir.filePath("empty.wav");
    TAudioCapture capture;
    TCaptureEvents events;
    events.Attach(capture);
    capture.Init(Term(sink.MonitorDescription(), "Function=RecordFile;FileName=" + file + ";"));
    // Started directly and not through StartCapture, which would wait for the start event and give
    // the first block time to arrive.
    ASSERT_TRUE(capture.Start());
    // An idle null sink hands its monitor nothing for a while.
    EXPECT_TRUE(capture.Stop());
    ASSERT_TRUE(TestSupport::WaitFor([&] { return events.Has("stopped"); }, ciLimit));
    // Only the end of the list is compared, because whether "start" is reported before the stop
    // depends on timing.
    EXPECT_EQ(events.fOrder.mid(events.fOrder.size() - 2), QStringList({ "error", "stopped" }));
    EXPECT_EQ(events.fsError, "Wave header update failed!");
    EXPECT_FALSE(QFile::exists(file));
}

TEST(AudioCapture, ARecorderAtItsSizeLimitStopsByItself)
{
    AUDIO_TEST_REQUIRE_SERVER();
    TNullSink sink("Limit Speaker", 2, 48000);
    ASSERT_TRUE(sink.Loaded());
    TAudioCapture capture;
    TCaptureEvents events;
    events.Attach(capture);
    capture.Init(Term(sink.MonitorDescription(), QString()));
    auto recorder = std::make_unique<TWaveCaptureStream>();
    // A second is 48000 frames of 4 bytes, a fifth of that 38400 bytes; with the 46 bytes of
    // header the limit is 38446.
    const std::uint32_t limit = 46 + 48000 * 4 / 5; // 200 ms
    recorder->SetMaxSize(limit);
    ASSERT_TRUE(capture.Start(std::move(recorder)));
    ASSERT_TRUE(TestSupport::WaitFor([&] { return events.Has("start") || events.Has("error"); }, ciLimit));
    sink.Wake();
    // Stop is never called here, so "stopped" can only come from the recorder reaching its limit.
    ASSERT_TRUE(TestSupport::WaitFor([&] { return events.Has("stopped"); }, ciLimit));
    EXPECT_EQ(events.fOrder, QStringList({ "start", "complete", "stopped" })) << events.fsError.toStdString();
    // The recorder takes whole packets and may pass the limit by less than one. A packet is 480
    // frames or 1920 bytes, so the size has to lie between 38446 and 40365.
    EXPECT_GE(events.fRecording.size(), qsizetype(limit));
    // The last packet is 10 ms.
    EXPECT_LT(events.fRecording.size(), qsizetype(limit + 48000 * 4 / 100));
    EXPECT_FALSE(capture.Running());
}

TEST(AudioCapture, HandsPacketsOfTenMilliseconds)
{
    AUDIO_TEST_REQUIRE_SERVER();
    TNullSink sink("Block Speaker", 2, 48000);
    ASSERT_TRUE(sink.Loaded());
    TAudioCapture capture;
    TCaptureEvents events;
    TSampleTap *tapView = StartTap(capture, events, sink);
    ASSERT_TRUE(tapView) << events.fsError.toStdString();
    // 12000 frames are 25 packets of 480. With the smallest and the largest both 480, every packet
    // seen had that size.
    ASSERT_TRUE(TestSupport::WaitFor([&] { return tapView->Frames() >= 48000 / 4 || events.Has("error"); }, ciLimit));
    EXPECT_EQ(tapView->SmallestBlock(), 48000u / 100);
    EXPECT_EQ(tapView->LargestBlock(), 48000u / 100);
    capture.Stop();
    ASSERT_TRUE(TestSupport::WaitFor([&] { return events.Has("stopped"); }, ciLimit));
}

TEST(AudioCapture, StopWhenIdleReturnsFalseAndRaisesNoEvent)
{
    TAudioCapture capture;
    TCaptureEvents events;
    events.Attach(capture);
    EXPECT_FALSE(capture.Stop());
    TAudioRender render;
    TRenderEvents renderEvents;
    renderEvents.Attach(render);
    EXPECT_FALSE(render.Stop());
    // Events arrive later and not inside Stop, so an empty list proves something only after a
    // short wait.
    TestSupport::WaitFor([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_TRUE(events.fOrder.isEmpty());
    EXPECT_TRUE(renderEvents.fOrder.isEmpty());
}

TEST(AudioCapture, ASecondStartWhileRunningIsRefused)
{
    AUDIO_TEST_REQUIRE_SERVER();
    TNullSink sink("Busy Speaker");
    ASSERT_TRUE(sink.Loaded());
    TAudioCapture capture;
    TCaptureEvents events;
    ASSERT_TRUE(StartCapture(capture, events, Term(sink.MonitorDescription(), "Function=RecordPeak;Event=On")));
    // Both forms of Start are tried, the one that makes its wave from the terms and the one that
    // is given a wave. Neither may disturb the running capture.
    EXPECT_FALSE(capture.Start());
    EXPECT_FALSE(capture.Start(std::make_unique<TSampleTap>()));
    EXPECT_TRUE(capture.Running());
    EXPECT_TRUE(capture.Stop());
    ASSERT_TRUE(TestSupport::WaitFor([&] { return events.Has("stopped"); }, ciLimit));
    // The first capture ended normally, once.
    EXPECT_EQ(events.fOrder, QStringList({ "start", "complete", "stopped" }));
    EXPECT_FALSE(capture.Running());
    // Idle again: a new start is taken.
    ASSERT_TRUE(capture.Start());
    capture.Stop();
    // Counted and not asked with Has, which the first run's "stopped" would already satisfy.
    ASSERT_TRUE(TestSupport::WaitFor([&] { return events.fOrder.count("stopped") == 2; }, ciLimit));
}

TEST(AudioCapture, AnUnknownFunctionIsNotStarted)
{
    TAudioCapture capture;
    capture.Init("DeviceName=Fixture Mic;Function=RecordNothing");
    // Refused by the return value, before any run begins. The render treats an unknown function
    // differently: it accepts the start and ends at once.
    EXPECT_FALSE(capture.Start());
    EXPECT_FALSE(capture.Running());
}

TEST(AudioCapture, AnOffsetThatIsNoNumberFailsTheStart)
{
    TAudioCapture capture;
    capture.Init("DeviceName=Fixture Mic;Function=RecordAvg;Offsets=1,a;Thresholds=0,0");
    // Init takes the term as it is; the text "a" is converted only in Start, so the exception
    // reaches the caller there and no run is left behind.
    EXPECT_THROW(capture.Start(), EConvertError);
    EXPECT_FALSE(capture.Running());
}

TEST(AudioCapture, AnEndpointThatGoesAwayEndsTheCaptureWithAnError)
{
    AUDIO_TEST_REQUIRE_SERVER();
    TNullSink sink("Unplugged Speaker");
    ASSERT_TRUE(sink.Loaded());
    TAudioCapture capture;
    TCaptureEvents events;
    ASSERT_TRUE(StartCapture(capture, events, Term(sink.MonitorDescription(), "Function=RecordPeak;Event=On")));
    sink.Unload();
    ASSERT_TRUE(TestSupport::WaitFor([&] { return events.Has("stopped"); }, ciLimit));
    // A run that fails reports the error in place of "complete", but "stopped" still closes it, so
    // an owner can rely on that event for both outcomes.
    EXPECT_EQ(events.fOrder, QStringList({ "start", "error", "stopped" }));
    EXPECT_FALSE(events.fsError.isEmpty());
}

TEST(AudioCapture, AnOwnerDestroyedDuringCaptureHearsNothingMore)
{
    AUDIO_TEST_REQUIRE_SERVER();
    TNullSink sink("Vanishing Speaker");
    ASSERT_TRUE(sink.Loaded());
    TAudioRender render;
    ASSERT_TRUE(StartSine(render, sink.Description()));
    // The counter and both flags are declared outside the block, so a handler that ran after the
    // owner's end would still have something valid to count in.
    int afterDestruction = 0;
    bool destroyed = false;
    bool started = false;
    {
        TAudioCapture capture;
        capture.Init(Term(sink.MonitorDescription(), "Function=RecordPeak;Event=On"));
        // Counts only once destroyed is set, so events during normal capture do not matter.
        auto late = [&](void *) {
            if (destroyed)
                ++afterDestruction;
        };
        capture.OnCaptureStart = [&](void *) { started = true; };
        capture.OnStopped = late;
        capture.OnCaptureComplete = [&](TWaveCapture *) { late(nullptr); };
        capture.OnCaptureError = [&](const QString &) { late(nullptr); };
        capture.OnWmAudioWave2 = [&](void *, std::uint32_t, std::int32_t) { late(nullptr); };
        capture.OnWmAudioWave3 = capture.OnWmAudioWave2;
        capture.OnWmAudioWave4 = capture.OnWmAudioWave2;
        ASSERT_TRUE(capture.Start());
        ASSERT_TRUE(TestSupport::WaitFor([&] { return started; }, ciLimit));
        // Let values be in flight when the owner goes.
        TestSupport::WaitFor([] { return false; }, std::chrono::milliseconds(100));
    }
    // Set after the block, so events raised while the destructor runs are still allowed. The pause
    // that follows gives anything still queued the chance to arrive and be counted.
    destroyed = true;
    TestSupport::WaitFor([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_EQ(afterDestruction, 0);
}

// --- render

TEST(AudioRender, AFileThatCannotBeLoadedFailsTheStart)
{
    TAudioRender render;
    render.Init("DeviceName=Fixture_Speaker_A;Function=File;FileName=/nonexistent/x.wav");
    // The file is loaded within Start on the caller's thread, so the failure is an exception and
    // not an error event. No server is needed to get that far.
    EXPECT_THROW(render.Start(), Exception);
    EXPECT_FALSE(render.Running());
}

TEST(AudioRender, AnUnknownFunctionEndsAtOnceWithOnlyTheStoppedEvent)
{
    TAudioRender render;
    TRenderEvents events;
    events.Attach(render);
    render.Init("DeviceName=Fixture_Speaker_A;Function=Noise");
    // Start accepts the function although it is unknown; the run then ends with neither "start"
    // nor "error".
    ASSERT_TRUE(render.Start());
    ASSERT_TRUE(TestSupport::WaitFor([&] { return events.Has("stopped"); }, ciLimit));
    EXPECT_EQ(events.fOrder, QStringList({ "stopped" }));
}

// A run that fails after the start was accepted: error, then stopped.
struct TFailureCase {
    // Also becomes the test's name, where GoogleTest allows only letters, digits and underscores;
    // each row needs its own.
    const char *fsName;
    bool fbCapture;
    // A function and not a finished text, because the sink and the folder exist only once the test
    // runs. Only lambdas without captures convert to such a pointer.
    QString (*fTerm)(const TNullSink &aSink, const QString &sDir);
    // Compared as a whole with the reported text, so a change to the message has to be made here
    // too.
    QString (*fError)(const TNullSink &aSink);
};

// Four samples are enough: the file only has to load, so that its single channel is what the
// two-channel sink refuses.
QString MonoFile(const QString &sDir)
{
    const QString file = sDir + "/mono.wav";
    TestSupport::WriteFile(file,
        WaveFiles::Riff(WaveFiles::Chunk("fmt ", WaveFiles::FormatBody(WaveFiles::Pcm16(1, 44100)))
            + WaveFiles::Chunk("data", WaveFiles::Samples({ 1, 2, 3, 4 }))));
    return file;
}

// The rows count on the two-channel sink made by the test: four offsets and a mono file are wrong
// only against that.
const TFailureCase cFailureCases[] = {
    { "CaptureOfAMissingEndpoint", true,
        [](const TNullSink &, const QString &) { return Term(Tag() + " No Such Mic", "Function=RecordRms;Event=On"); },
        [](const TNullSink &) { return "Audio capture device \"" + Tag() + " No Such Mic\" not found!"; } },
    { "AverageOfAnotherChannelCount", true,
        [](const TNullSink &aSink, const QString &) {
            return Term(aSink.MonitorDescription(), "Function=RecordAvg;Offsets=0,0,0,0;Thresholds=0,0,0,0;Event=On");
        },
        [](const TNullSink &) {
            return QStringLiteral("Definied offset count 4 differs from hardware channel count 2!");
        } },
    { "RenderToAMissingEndpoint", false,
        [](const TNullSink &, const QString &) {
            return Term(Tag() + " No Such Speaker", "Function=Sine;Frequency=1000;Duration=0");
        },
        [](const TNullSink &) { return "Audio render device \"" + Tag() + " No Such Speaker\" not found!"; } },
    { "FileOfAnotherChannelCount", false,
        [](const TNullSink &aSink, const QString &sDir) {
            return Term(aSink.Description(), "Function=File;FileName=" + MonoFile(sDir));
        },
        [](const TNullSink &) { return QStringLiteral("Different channel count HW=2 <> 1=Wave"); } },
};

class AudioStreamFailure : public testing::TestWithParam<TFailureCase>
{
};

TEST_P(AudioStreamFailure, IsAnErrorThenStopped)
{
    AUDIO_TEST_REQUIRE_SERVER();
    const TFailureCase &row = GetParam();
    TNullSink sink("Failing Speaker", 2, 48000);
    ASSERT_TRUE(sink.Loaded());
    QTemporaryDir dir;
    const QString term = row.fTerm(sink, dir.path());
    // The event records are declared before the streams and so are destroyed after them, which
    // keeps the handlers' targets alive until both streams are gone.
    TCaptureEvents captureEvents;
    TRenderEvents renderEvents;
    TAudioCapture capture;
    TAudioRender render;
    if (row.fbCapture) {
        captureEvents.Attach(capture);
        capture.Init(term);
        ASSERT_TRUE(capture.Start());
    } else {
        renderEvents.Attach(render);
        render.Init(term);
        ASSERT_TRUE(render.Start());
    }
    // A reference, so the wait sees entries as they are added; a copy would stay empty.
    const QStringList &order = row.fbCapture ? captureEvents.fOrder : renderEvents.fOrder;
    ASSERT_TRUE(TestSupport::WaitFor([&] { return order.contains("stopped"); }, ciLimit));
    // No "start" may appear: each of these failures is found before the stream runs.
    EXPECT_EQ(order, QStringList({ "error", "stopped" }));
    EXPECT_EQ(row.fbCapture ? captureEvents.fsError : renderEvents.fsError, row.fError(sink));
}

INSTANTIATE_TEST_SUITE_P(Rows, AudioStreamFailure, testing::ValuesIn(cFailureCases),
    [](const testing::TestParamInfo<TFailureCase> &aInfo) { return std::string(aInfo.param.fsName); });

TEST(AudioRender, WithoutAServerTheConnectionFailureIsReported)
{
    const QByteArray server = qgetenv("PULSE_SERVER");
    qputenv("PULSE_SERVER", "unix:/nonexistent/pulse/native");
    TAudioRender render;
    TRenderEvents events;
    events.Attach(render);
    // The start is accepted even so, because the connection is made afterwards and its failure
    // comes as an event.
    ASSERT_TRUE(StartSine(render, "Fixture_Speaker_A"));
    const bool stopped = TestSupport::WaitFor([&] { return events.Has("stopped"); }, ciLimit);
    // Put back before the assertion, which would leave the test and let later ones run with the
    // unreachable server.
    qputenv("PULSE_SERVER", server);
    ASSERT_TRUE(stopped);
    EXPECT_EQ(events.fOrder, QStringList({ "error", "stopped" }));
    EXPECT_TRUE(events.fsError.startsWith("Audio render server connection failed: ")) << events.fsError.toStdString();
}

// A render into a mono null sink of its own, heard whole on its monitor.
class AudioRenderHeard : public testing::Test
{
protected:
    // Frames a second, used below as a measure of time: ciRate / 5 is 9600 frames or 200 ms.
    static constexpr std::uint64_t ciRate = 48000;

    void SetUp() override
    {
        AUDIO_TEST_REQUIRE_SERVER();
        ASSERT_TRUE(FSink.Loaded());
        FTap = StartTap(FCapture, FCaptureEvents, FSink);
        ASSERT_TRUE(FTap) << FCaptureEvents.fsError.toStdString();
        FRenderEvents.Attach(FRender);
    }
    void TearDown() override
    {
        // Waits only if there was a capture to stop. An idle one raises no event, and the wait
        // would use up the whole limit.
        if (FCapture.Stop())
            TestSupport::WaitFor([&] { return FCaptureEvents.Has("stopped"); }, ciLimit);
    }

    // Waits for the render's end, then for iFrames more heard on the monitor.
    void HearTheEnd(std::uint64_t iFrames)
    {
        ASSERT_TRUE(TestSupport::WaitFor([&] { return FRenderEvents.Has("stopped"); }, ciLimit));
        // Read after the render has ended; the further frames give sound still on its way to the
        // monitor time to be heard.
        const std::uint64_t end = FTap->Frames();
        ASSERT_TRUE(TestSupport::WaitFor([&] { return FTap->Frames() >= end + iFrames; }, ciLimit));
    }
    // Frames of the monitor from iFrom on, once iFrames more were heard.
    std::vector<std::int16_t> HeardFrom(std::uint64_t iFrom, std::uint64_t iFrames)
    {
        // The position is counted from the tap's start. The result may hold more than iFrames,
        // since the monitor goes on delivering.
        TestSupport::WaitFor([&] { return FTap->Frames() >= iFrom + iFrames; }, ciLimit);
        return FTap->Channel0(iFrom);
    }

    // Declared first and so destroyed last: the endpoint outlasts the streams that use it.
    TNullSink FSink { "Heard Speaker", 1, int(ciRate) };
    TAudioCapture FCapture;
    TCaptureEvents FCaptureEvents;
    // Not owned; the tap belongs to FCapture.
    TSampleTap *FTap = nullptr;
    TAudioRender FRender;
    TRenderEvents FRenderEvents;
};

TEST_F(AudioRenderHeard, StopSilencesTheSinkAtOnce)
{
    ASSERT_TRUE(StartSine(FRender, FSink.Description()));
    // Playing for 200 ms, as heard on the monitor.
    ASSERT_TRUE(TestSupport::WaitFor(
        [&] { return LoudFrames(FTap->Channel0()) >= ciRate / 5 || !FRenderEvents.fsError.isEmpty(); }, ciLimit))
        << FRenderEvents.fsError.toStdString();
    ASSERT_TRUE(FRender.Stop());
    // Taken right after Stop and before the wait, so sound that goes on until the stopped event
    // counts as heard after the stop.
    const std::uint64_t stopPoint = FTap->Frames();
    ASSERT_TRUE(TestSupport::WaitFor([&] { return FRenderEvents.Has("stopped"); }, ciLimit));
    EXPECT_EQ(FRenderEvents.fOrder, QStringList({ "start", "stopped" }));
    // Everything the monitor hears from 100 ms after the stop on is silence.
    const std::vector<std::int16_t> after = HeardFrom(stopPoint, ciRate / 2);
    // Leaves out the first 4800 of at least 24000 frames, the 100 ms granted for sound already
    // under way. Limit 0 below makes every sample other than zero count as loud.
    const std::vector<std::int16_t> late(after.begin() + ciRate / 10, after.end());
    EXPECT_EQ(LoudFrames(late, 0), 0u) << "loud frames after the stop point: " << LoudFrames(after, 0);
}

TEST_F(AudioRenderHeard, AToneWithADurationEndsByItself)
{
    // 997 Hz: no sample but the first is exactly zero.
    ASSERT_TRUE(StartSine(FRender, FSink.Description(), 997, 300));
    HearTheEnd(ciRate / 5);
    EXPECT_EQ(FRenderEvents.fOrder, QStringList({ "start", "stopped" })) << FRenderEvents.fsError.toStdString();
    // At least the duration, and its last read of 10 ms at most beyond it.
    const std::uint64_t loud = LoudFrames(FTap->Channel0(), 0);
    // 300 ms are 14400 frames, less the one that is exactly zero at the start: 14399. The upper
    // bound is 310 ms or 14880 frames.
    EXPECT_GE(loud, ciRate * 300 / 1000 - 1);
    EXPECT_LE(loud, ciRate * 310 / 1000);
}

TEST_F(AudioRenderHeard, PlaysAWaveFileToTheEndOfItsData)
{
    // 100 ms of a square wave, then a chunk that must not be played.
    QByteArray frames;
    // Each period is 48 samples, 24 high and 24 low, so 4800 frames hold 100 whole periods of 1
    // kHz.
    for (int i = 0; i < 4800; ++i)
        frames += WaveFiles::Samples({ std::int16_t(i % 48 < 24 ? 20000 : -20000) });
    // As samples these bytes read 0x4040 = 16448, a value the square wave never takes, so any of
    // them played by mistake can be told apart.
    const QByteArray trailer(4800 * 2, char(0x40));
    QTemporaryDir dir;
    const QString file = dir.filePath("square.wav");
    ASSERT_TRUE(TestSupport::WriteFile(file,
        WaveFiles::Riff(WaveFiles::Chunk("fmt ", WaveFiles::FormatBody(WaveFiles::Pcm16(1, 48000)))
            + WaveFiles::Chunk("data", frames) + WaveFiles::Chunk("id3 ", trailer))));
    FRender.Init(Term(FSink.Description(), "Function=File;FileName=" + file));
    ASSERT_TRUE(FRender.Start());
    HearTheEnd(ciRate / 5);
    EXPECT_EQ(FRenderEvents.fOrder, QStringList({ "start", "stopped" })) << FRenderEvents.fsError.toStdString();
    // Exact values can be counted because file and sink are both mono at 48000 Hz. The 4800 frames
    // make ten reads of 480 with nothing left to fill up.
    std::uint64_t square = 0, trailerLike = 0;
    for (std::int16_t s : FTap->Channel0()) {
        square += std::abs(int(s)) == 20000;
        trailerLike += s == 0x4040;
    }
    // Reads of 10 ms: the last whole one ends with the data.
    EXPECT_EQ(square, 4800u);
    EXPECT_EQ(trailerLike, 0u);
}

TEST_F(AudioRenderHeard, AnOwnerDestroyedDuringPlaybackSilencesTheSink)
{
    int late = 0;
    std::uint64_t stopPoint = 0;
    {
        TAudioRender render;
        bool started = false;
        render.OnRenderStart = [&](void *) { started = true; };
        ASSERT_TRUE(StartSine(render, FSink.Description()));
        ASSERT_TRUE(TestSupport::WaitFor([&] { return started && LoudFrames(FTap->Channel0()) > 4800; }, ciLimit));
        // Hooked up only once the tone is heard, so it counts nothing but a stopped event that
        // reaches an owner already being destroyed.
        render.OnStopped = [&](void *) { ++late; };
        // The last step before the block ends and destroys the render in the middle of playing,
        // with no call to Stop.
        stopPoint = FTap->Frames();
    }
    const std::vector<std::int16_t> after = HeardFrom(stopPoint, ciRate / 2);
    EXPECT_EQ(LoudFrames(std::vector<std::int16_t>(after.begin() + ciRate / 10, after.end()), 0), 0u);
    EXPECT_EQ(late, 0);
}

} // namespace
