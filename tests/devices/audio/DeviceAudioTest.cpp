// The audio input and output devices: declarations, function tables, load
// errors, endpoint controls, level checks, recordings and playback, against
// this process's null sinks on the test run's PulseAudio server.

#include "DeviceAudioFixture.h"
#include "RaisesCheck.h"
#include "WaveFiles.h"

#include "devices/audio/AudioCheckCommands.h"
#include "devices/audio/AudioInCommands.h"
#include "devices/audio/AudioOutCommands.h"

#include <QFile>

namespace {

// One step that must be refused: fsLabel finds its command in the loaded definition, fsMessage and
// fiId are the text and the id that its raise must carry.
struct TBusyRow {
    const char *fsLabel;
    const char *fsMessage;
    std::uint32_t fiId;
};

class AudioDevices : public AudioDeviceFixture
{
protected:
    // Each step of aRows, executed while another command waits on its
    // device, raises its busy error.
    void ExpectBusy(std::initializer_list<TBusyRow> aRows)
    {
        // The commands are executed directly, not by the runner, so that the raise arrives here.
        // The caller must have started a command on the same device just before and must not yet
        // have waited for it: once that one concludes, the slot is free and the rows no longer
        // raise.
        for (const TBusyRow &row : aRows) {
            SCOPED_TRACE(row.fsLabel);
            EXPECT_TRUE(TestSupport::RaisesMsg([&] { Cmd(row.fsLabel)->Execute("again"); }, row.fiId, row.fsMessage));
        }
    }
};

// --- declarations and function tables --------------------------------------

TEST_F(AudioDevices, FunctionTablesInTheirOrder)
{
    // An empty step list is enough, as Load writes the Device.Create lines for Mic and Spk in any
    // case.
    ASSERT_TRUE(Load({}));
    auto names = [](const TDevice *aDevice) {
        QStringList list;
        for (const auto &entry : aDevice->CmdList())
            list << entry.first;
        return list;
    };
    // Lists are compared, so the position of a function counts as well as its name. Both devices
    // share the first five entries and differ after "Stop".
    EXPECT_EQ(names(Mic()),
        QStringList({ "MuteOn", "MuteOff", "SetAsDefault", "SetVolume", "Stop", "Check.RMS", "Start.RMS.Measurements",
            "Start.Peak.Check", "Start.AVG.Check", "Start.Recorder" }));
    EXPECT_EQ(names(Spk()),
        QStringList({ "MuteOn", "MuteOff", "SetAsDefault", "SetVolume", "Stop", "Start.Sine", "Start.File" }));
    QString name, version;
    Mic()->Info(name, version);
    EXPECT_EQ(name + " " + version, QString("Audio Input V1.01.01"));
    Spk()->Info(name, version);
    EXPECT_EQ(name + " " + version, QString("Audio Output V1.00.00"));
    // The fixture gives its sink no channel count. The tests with two limit pairs, and the one
    // that expects channel 2 to be missing, rely on this being two.
    EXPECT_EQ(Mic()->ChannelCount(), 2);
    // The search text starts at the opening quote with the monitor's description, so the line that
    // Spk logs for the sink itself is not counted.
    EXPECT_EQ(
        Containing(eInfo, "Initialized Audio Device \"" + fSink->MonitorDescription() + "\", Channels = 2, ").size(),
        1);
}

TEST_F(AudioDevices, FactoriesListWhatTheyMakeAndRefuseTheRest)
{
    ASSERT_TRUE(Load({}));
    // Load({}) has made no step commands, so the numbers in the list names start at 1. Check.RMS
    // is the second command made on Mic and still becomes "AudioIn1": the "S" and "AudioIn" names
    // are counted separately.
    const struct {
        TDevice *fDevice;
        const char *fsFunction;
        const char *fsParameter;
        const char *fsListName;
        const char *fsDebug;
    } rows[] = {
        { Mic(), "SetVolume", "\"v\";dB;-6", "S1", "Audio TCmdCreateCmd.Init2: SetVolume \"v\";dB;-6" },
        { Mic(), "Check.RMS", "\"c\";1:2", "AudioIn1", "AudioIn TCmdCreateCmd.Init2: Check.RMS \"c\";1:2" },
        { Spk(), "Start.Sine", "\"s\";440", "AudioOut1", "AudioOut TCmdCreateCmd.Init2: Start.Sine \"s\";440" },
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.fsFunction);
        // Command returns the factory registered under the function name. Its Init does not set up
        // the factory but returns a new command, which is why the two pointers must differ.
        TCommand *made = row.fDevice->Command(row.fsFunction)->Init(row.fsFunction, row.fsParameter);
        EXPECT_NE(made, row.fDevice->Command(row.fsFunction));
        // The new command is appended to the same list that holds the factories, so it has to be
        // looked up at the back before anything else is made on that device.
        EXPECT_EQ(row.fDevice->CmdList().back(), std::make_pair(QString(row.fsListName), made));
        EXPECT_TRUE(Logged(eDebug, row.fsDebug));
    }
    const struct {
        TDevice *fDevice;
        const char *fsFunction;
        std::uint32_t fiUnknownId;
        std::uint32_t fiExecuteId;
    } factories[] = {
        { Mic(), "SetVolume", 0x401100, 0x40120A },
        { Mic(), "Check.RMS", 0x413100, 0x413200 },
        { Spk(), "Start.File", 0x422100, 0x422200 },
    };
    for (const auto &row : factories) {
        SCOPED_TRACE(row.fsFunction);
        TCommand *factory = row.fDevice->Command(row.fsFunction);
        // "Check.Rms" differs from a real function only in the case of its letters. Even the
        // Check.RMS factory refuses it, so function names are compared case-sensitively.
        EXPECT_TRUE(TestSupport::RaisesMsg([&] { factory->Init("Check.Rms", "\"x\""); }, row.fiUnknownId,
            QString("Unknown function \"Check.Rms\" found!")));
        // A factory is no step itself: executing it instead of the command it makes is an error
        // with its own id.
        EXPECT_TRUE(TestSupport::RaisesMsg([&] { factory->Execute("step"); }, row.fiExecuteId, QString()));
    }
}

TEST_F(AudioDevices, EndpointsThatDoNotExistFailTheDeclaration)
{
    // The devices are built by hand, outside the device list, so Init can be called directly. Each
    // row fails, which lets several rows share one object.
    TDeviceAudioIn input;
    TDeviceAudioOut output;
    // The second row wraps the name in blanks and quotes while its message shows the bare name, so
    // both are stripped before the endpoint is looked up.
    const struct {
        TDevice *fDevice;
        QString fsDefinition;
        QString fsMessage;
        std::uint32_t fiId;
    } rows[] = {
        { &input, "AudioInput;Mic;No Such Microphone", "Audio input device \"No Such Microphone\" not found!",
            0x41110A },
        { &output, "AudioOutput;Spk; \"No Such Speaker\" ", "Audio output device \"No Such Speaker\" not found!",
            0x42010A },
        // A render endpoint is no capture endpoint, and the other way round.
        { &input, "AudioInput;Mic;" + fSink->Description(),
            "Audio input device \"" + fSink->Description() + "\" not found!", 0x41110A },
        { &output, "AudioOutput;Spk;" + fSink->MonitorDescription(),
            "Audio output device \"" + fSink->MonitorDescription() + "\" not found!", 0x42010A },
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.fsDefinition.toStdString());
        EXPECT_TRUE(TestSupport::RaisesMsg([&] { row.fDevice->Init(row.fsDefinition); }, row.fiId, row.fsMessage));
    }
}

// The station's own fixture microphone (scripts/test remaps sinkA's monitor)
// is found by the start of its description.
TEST_F(AudioDevices, FixtureMicrophoneLoadsByItsName)
{
    TDeviceAudioIn mic;
    mic.Name = "Mic";
    try {
        mic.Init("AudioInput;Mic;Fixture Mic");
    } catch (const EMsg &e) {
        // With CI set the microphone has to exist and its absence is a failure; elsewhere the test
        // is only skipped.
        if (qEnvironmentVariableIsSet("CI"))
            FAIL() << e.Message().toStdString();
        GTEST_SKIP() << "no \"Fixture Mic\" on this server (scripts/test makes one)";
    }
    // The channel count depends on the station's setup, so only a lower bound is checked. The log
    // search leaves out the closing quote because the device logs the full description, of which
    // "Fixture Mic" may be just the start.
    EXPECT_GE(mic.ChannelCount(), 1);
    EXPECT_FALSE(Containing(eInfo, "Initialized Audio Device \"Fixture Mic").isEmpty());
}

TEST_F(AudioDevices, StepLoadErrors)
{
    ASSERT_TRUE(Load({}));
    // Field 0 of a parameter is the label, so a step with nothing but a label has a list count of
    // 1 and fails on index 1. Groups are numbered from 0: in avg_three_numbers the four numbers of
    // channel 0 pass and the three of channel 1 are refused. The ids of the two dash rows differ
    // by the position of the bad pair.
    const struct {
        const char *fsName;
        const char *fsDevice;
        const char *fsFunction;
        const char *fsParameter;
        const char *fsMessage;
        std::uint32_t fiId; // 0 for a plain error
    } rows[] = {
        { "first_pair_dash", "Mic", "Check.RMS", "\"c\";1000-20000", "Invalid limit value definition \"1000-20000\"!",
            0x414100 },
        { "second_pair_dash", "Mic", "Check.RMS", "\"c\";1000:20000; 1000-20000 ",
            "Invalid limit value definition \"1000-20000\"!", 0x414101 },
        { "volume_word", "Mic", "SetVolume", "\"v\";Loud;-6", "Unknown volume value type \"Loud\"!", 0x402100 },
        { "volume_missing_type", "Spk", "SetVolume", "\"v\"", "Invalid csv index 1 to list count 1!", 0 },
        { "volume_out_of_range", "Spk", "SetVolume", "\"v\";dB;6",
            "Audio Volume Error: Value 6.0000 out of range! (min=-96.0000, max=0.0000)", 0 },
        { "avg_three_numbers", "Mic", "Start.AVG.Check", "\"a\";AutoError;0:200:600:3000;0:200:600",
            "Invalid parameter count for channel 1!", 0x417100 },
        { "peak_four_numbers", "Mic", "Start.Peak.Check", "\"p\";-100:100:200:50",
            "Invalid parameter count for channel 0!", 0x418100 },
        { "sine_no_frequency", "Spk", "Start.Sine", "\"s\"", "Invalid csv index 1 to list count 1!", 0 },
        { "recorder_no_file", "Mic", "Start.Recorder", "\"r\"", "Invalid csv index 1 to list count 1!", 0 },
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.fsName);
        TDevice *device = TDeviceList::Instance()->Device(row.fsDevice);
        // Taken anew for every row, as the rows share two devices.
        const int owned = device->OwnedCommandCount();
        EXPECT_TRUE(TestSupport::RaisesMsg(
            [&] { device->Command(row.fsFunction)->Init(row.fsFunction, row.fsParameter); }, row.fiId, row.fsMessage));
        EXPECT_EQ(device->OwnedCommandCount(), owned); // the failed command is freed
    }
}

TEST_F(AudioDevices, MissingWaveFileIsALoadError)
{
    ASSERT_TRUE(Load({}));
    try {
        Spk()->Command("Start.File")->Init("Start.File", "\"f\";TVD:missing.wav");
        FAIL() << "accepted";
    } catch (const EMsg &e) {
        // The exception is caught by hand because the rest of the text is the resolved path of
        // "TVD:", which changes with the station; only the id and the start of the text are fixed.
        EXPECT_EQ(e.Id().Code(), 0x02010Au);
        EXPECT_TRUE(e.Text().startsWith("File not found: \"")) << e.Text().toStdString();
    }
}

// --- endpoint controls -------------------------------------------------------

TEST_F(AudioDevices, VolumeMuteAndDefaultEndpoint)
{
    // The unit is written as "db", "SCALAR" and "dB" on purpose: its case does not matter. Gain
    // and Full give one value per channel, Half a single one. The last step also brings Spk back
    // to 0 dB.
    ASSERT_TRUE(
        Load({ "Mic.SetVolume(\"Gain\";db;-6.0;-6.0)", "Spk.SetVolume(\"Half\";SCALAR;0.5)", "Spk.MuteOn(\"Mute\")",
            "Spk.MuteOff(\"Unmute\")", "Spk.SetAsDefault(\"Default\")", "Spk.SetVolume(\"Full\";dB;0;0)" }));
    // The values are there before Run, as they are parsed at load. The cast is unchecked and holds
    // only while "Gain" labels a SetVolume step.
    const auto *gain = static_cast<DeviceAudio::TCmdSetVolume *>(Cmd("Gain"));
    EXPECT_EQ(gain->fValueType, evDecibel);
    EXPECT_EQ(gain->fValueArray, std::vector<float>({ -6.0f, -6.0f }));
    EXPECT_EQ(static_cast<DeviceAudio::TCmdSetVolume *>(Cmd("Half"))->fValueType, evScalar);
    ASSERT_TRUE(Run());
    // These steps have no verdict to give, so they end as siDone and not as siOk.
    for (const char *label : { "Gain", "Half", "Mute", "Unmute", "Default", "Full" })
        EXPECT_EQ(Image(label), siDone) << label << ": " << ErrorText(label).toStdString();
    EXPECT_TRUE(Logged(eDebug, "Audio TCmdSetVolume.Execute"));
}

// --- input: level checks and recordings --------------------------------------

TEST_F(AudioDevices, RmsOfAPlayedToneInsideAndOutsideItsLimits)
{
    // A full-scale sine has an RMS of 32440 / sqrt(2), about 22939.
    ASSERT_TRUE(Load({ "Spk.Start.Sine(\"Tone\";1000)", "Mic.Check.RMS(\"Level\"\u00A7Rms;15000:30000;15000:30000)",
                         "Mic.Check.RMS(\"Too loud\"\u00A7Low;1000:20000;0:0)",
                         "Mic.Check.RMS(\"Three pairs\";1000:30000;1000:30000;1000:30000)" },
        { "Spk.Stop(\"Quiet\")" }));
    // With an RMS near 22939, "Level" passes on both channels and "Too loud" fails on channel 0
    // because its upper limit is 20000. "Three pairs" fails on channel 2 alone, which the input
    // does not have. The tone has no duration, so it lasts through all checks until the final
    // "Quiet".
    ASSERT_TRUE(Run());
    EXPECT_EQ(Image("Tone"), siDone);
    EXPECT_EQ(Image("Level"), siOk) << ErrorText("Level").toStdString();
    EXPECT_EQ(Image("Too loud"), siFailed);
    EXPECT_EQ(Image("Three pairs"), siFailed);
    // A stop that ends a running stream is siOk; on an idle device it would be siDone.
    EXPECT_EQ(Image("Quiet"), siOk);

    int rms0 = 0, rms1 = 0;
    // Read once after the run and then compared with what "Too loud" reported earlier, so the
    // device must still hold the value which that step saw.
    ASSERT_TRUE(Mic()->GetMeasuredValue(0, rms0));
    ASSERT_TRUE(Mic()->GetMeasuredValue(1, rms1));
    // Channel 2 does not exist, so the call returns false. rms1 only serves as a target here and
    // is not read again.
    EXPECT_FALSE(Mic()->GetMeasuredValue(2, rms1));
    // The error text lists just the channels that failed, as "channel: low<=value<=high; ".
    // Channel 1 with its 0:0 pair adds nothing, and a channel without a value shows "?" in its
    // place.
    EXPECT_EQ(ErrorText("Too loud"), QString("0: 1000<=%1<=20000; ").arg(rms0));
    EXPECT_TRUE(Logged(eError, QString("Channel 0 failed: 1000 <= %1 <= 20000!").arg(rms0)));
    EXPECT_TRUE(Logged(eInfo, "Channel 1 value ignored"));
    EXPECT_EQ(ErrorText("Three pairs"), QString("2: 1000<=?<=30000; "));
    EXPECT_TRUE(Logged(eError, "No measured values for channel 2 (1000 <= ? <= 30000)!"));
    EXPECT_FALSE(Containing(eInfo, "Channel 0 passed: 15000 <= ").isEmpty());
    EXPECT_FALSE(Containing(eInfo, "Measured sample RMS: Channel 1 = ").isEmpty());

    // The name after the section sign becomes one column per channel, with the channel number
    // appended: Rms gives Rms0 and Rms1. The two columns before them are skipped.
    EXPECT_EQ(ValueLogLine(0).mid(2, 4), QStringList({ "Rms0", "Rms1", "Low0", "Low1" }));
    EXPECT_GE(LoggedValue("Rms0").toInt(), 15000);
    EXPECT_LE(LoggedValue("Rms1").toInt(), 30000);
    // A value outside its limits is logged all the same.
    EXPECT_EQ(LoggedValue("Low0"), QString::number(rms0));
    EXPECT_EQ(LoggedValue("Low1").trimmed(), QString()); // an ignored pair logs nothing
}

TEST_F(AudioDevices, RmsValuesSurviveIntoTheNextRun)
{
    ASSERT_TRUE(Load({ "Spk.Start.Sine(\"Tone\";1000)", "Mic.Check.RMS(\"Level\";15000:30000;15000:30000)" },
        { "Spk.Stop(\"Quiet\")" }));
    ASSERT_TRUE(Run());
    int first = 0;
    ASSERT_TRUE(Mic()->GetMeasuredValue(0, first));
    EXPECT_GT(first, 15000);
    // A second run that measures nothing sees the same value.
    fStation->Runner().Tree()->FindByLabel("Level")->Job()->SetEnabled(false);
    // With "Level" disabled the second run only plays and stops the tone, so the value read
    // afterwards can come from nowhere but the first run.
    ASSERT_TRUE(Run());
    int second = 0;
    ASSERT_TRUE(Mic()->GetMeasuredValue(0, second));
    EXPECT_EQ(second, first);
}

TEST_F(AudioDevices, StopOnAnIdleDeviceIsDone)
{
    // Nothing has been started, so there is no stream to end. That is no error: the steps conclude
    // as siDone and leave a trace line.
    ASSERT_TRUE(Load({ "Mic.Stop(\"Idle input\")", "Spk.Stop(\"Idle output\")" }));
    ASSERT_TRUE(Run());
    EXPECT_EQ(Image("Idle input"), siDone);
    EXPECT_EQ(Image("Idle output"), siDone);
    EXPECT_TRUE(Logged(eTrace, "Device \"Mic\" idle - stop ignored"));
    EXPECT_TRUE(Logged(eTrace, "Device \"Spk\" idle - stop ignored"));
}

TEST_F(AudioDevices, SecondWaitingCommandRaisesItsBusyError)
{
    // The definition is loaded only to have the commands; the runner never runs here. TDirectRun
    // executes them so that the test can act while one is still waiting.
    ASSERT_TRUE(Load({ "Spk.Start.Sine(\"Tone\";500)", "Mic.Check.RMS(\"Level\";1:2)", "Mic.Stop(\"Stop\")",
        "Mic.Start.Recorder(\"Rec\";TVD:rec.wav)", "Spk.Stop(\"Spk stop\")", "Spk.Start.Sine(\"Tone 2\";700)" }));
    TDirectRun check(Cmd("Level"));
    // Returns while the check still waits for its measurement and so occupies Mic's slot.
    check.Execute();
    // The messages quote the function of the refused command, not its label: "Rec" is reported as
    // "Start.Recorder". The last row executes the waiting command itself a second time, which is
    // refused like the others.
    ExpectBusy({ { "Stop", "AudioIn \"Stop\" not finished last time!", 0x412100 },
        { "Rec", "AudioIn \"Start.Recorder\" not finished last time!", 0x416200 },
        { "Level", "AudioIn \"Check.RMS\" not finished last time!", 0x414200 } });
    // The job of a refused step cancels it; the waiting check keeps its slot.
    Cmd("Stop")->Cancel();
    ASSERT_TRUE(check.WaitConcluded());
    // Exactly one conclusion: neither the three refused calls nor the Cancel of "Stop" may have
    // concluded the check.
    EXPECT_EQ(check.fiConclusions, 1);

    // The same on the output, where a start waits until rendering has begun. The refusals must
    // therefore be tried right after Execute.
    TDirectRun tone(Cmd("Tone"));
    tone.Execute();
    ExpectBusy({ { "Spk stop", "AudioOut \"Stop\" not finished last time!", 0x421100 },
        { "Tone 2", "AudioOut \"Start.Sine\" not finished last time!", 0x423200 } });
    ASSERT_TRUE(tone.WaitConcluded());
    EXPECT_EQ(tone.fCmd->CmdResult, crDone);
}

TEST_F(AudioDevices, RecorderKeepsTheDeviceBusyAndWritesItsFile)
{
    ASSERT_TRUE(
        Load({ "Spk.Start.Sine(\"Tone\";1000)", "Mic.Start.Recorder(\"Rec\";TVD:rec.wav)",
                 "Mic.Check.RMS(\"Level\";1000:30000)", "Sys.Delay(\"Record a while\";300)", "Mic.Stop(\"Stop\")" },
            { "Spk.Stop(\"Quiet\")" }));
    // The recorder step concludes once it has started, but its stream goes on. The check that
    // follows is hence refused as "running already" and not with the busy error, which is for a
    // command still waiting. The delay leaves 300 ms for audio to arrive before the stop.
    ASSERT_TRUE(Run());
    EXPECT_EQ(Image("Rec"), siDone);
    EXPECT_EQ(Image("Level"), siFailed);
    EXPECT_EQ(ErrorText("Level"), QString("Device \"Mic\" is running already!"));
    EXPECT_TRUE(Logged(eError, "Device \"Mic\" is running already!"));
    EXPECT_EQ(Image("Stop"), siOk);

    const QString file = fStation->Path("rec.wav");
    // Polled, so the file may also appear after Run has returned.
    ASSERT_TRUE(TestSupport::WaitFor([&] { return QFile::exists(file); }));
    const QByteArray wave = TestSupport::ReadFile(file);
    // The header takes 46 bytes: 12 for RIFF, 8 + 18 for the format chunk and 8 for the data
    // chunk's id and size. More than that means there is audio, and it keeps the offsets below
    // inside the array.
    ASSERT_GT(wave.size(), 46);
    // Reads a little-endian number from its highest byte down: 80 BB 00 00 becomes 0x0000BB80 =
    // 48000. The cast to an unsigned byte keeps values such as 0xBB from being sign-extended.
    auto u32 = [&](int iOffset) {
        std::uint32_t v = 0;
        for (int b = 3; b >= 0; --b)
            v = (v << 8) | std::uint8_t(wave[iOffset + b]);
        return v;
    };
    EXPECT_EQ(wave.left(4), QByteArray("RIFF"));
    // The RIFF size leaves out its own id and size field, 8 bytes.
    EXPECT_EQ(u32(4), std::uint32_t(wave.size() - 8));
    EXPECT_EQ(u32(24), 48000u); // nSamplesPerSec
    EXPECT_EQ(wave.mid(38, 4), QByteArray("data"));
    EXPECT_EQ(u32(42), std::uint32_t(wave.size() - 46));
    EXPECT_EQ((wave.size() - 46) % 4, 0); // whole stereo frames
}

// --- output -----------------------------------------------------------------

TEST_F(AudioDevices, EndlessSinePlaysUntilStop)
{
    // Without a third field the sine has no duration. After the 1500 ms delay the tone can still
    // be heard only if the output keeps refilling its buffer.
    ASSERT_TRUE(Load({ "Spk.Start.Sine(\"Endless\";1000)", "Sys.Delay(\"Longer than a buffer\";1500)",
        "Mic.Check.RMS(\"Still playing\";15000:30000;15000:30000)", "Spk.Stop(\"Stop\")" }));
    ASSERT_TRUE(Run());
    EXPECT_EQ(Image("Endless"), siDone);
    EXPECT_EQ(Image("Still playing"), siOk) << ErrorText("Still playing").toStdString();
    EXPECT_EQ(Image("Stop"), siOk); // it was running
    // The stream may reach easStopped a little after the stop step has concluded, so the state is
    // polled.
    EXPECT_TRUE(TestSupport::WaitFor([&] { return Spk()->State() == easStopped; }));
}

TEST_F(AudioDevices, ShortSineConcludesWhenPlayingAndEndsByItself)
{
    ASSERT_TRUE(Load({ "Spk.Start.Sine(\"Short\";1000;300)", "Spk.Stop(\"Stop\")" }));
    // The third field is the duration in milliseconds.
    EXPECT_EQ(static_cast<DeviceAudioOut::TCmdStartSine *>(Cmd("Short"))->fiDuration, 300);
    TDirectRun tone(Cmd("Short"));
    tone.Execute();
    // The step concludes when rendering starts, not when the 300 ms are over.
    ASSERT_TRUE(tone.WaitConcluded());
    EXPECT_EQ(tone.fCmd->CmdResult, crDone);
    EXPECT_TRUE(Logged(eDebug, "AudioOut render start event"));
    // The endpoint falls silent on its own: the stream ends without a Stop.
    ASSERT_TRUE(TestSupport::WaitFor([&] { return Spk()->State() == easStopped; }));
    TDirectRun stop(Cmd("Stop"));
    stop.Execute();
    // Checked without waiting: on an idle device the stop concludes before Execute returns.
    EXPECT_EQ(stop.fiConclusions, 1);
    EXPECT_EQ(stop.fCmd->CmdResult, crDone);
    EXPECT_TRUE(Logged(eTrace, "Device \"Spk\" idle - stop ignored"));
}

TEST_F(AudioDevices, SecondSineWhilePlayingFails)
{
    // "First" has no duration, so it is still playing when "Second" starts. As it has already
    // concluded, the refusal is "running already" and not the busy error.
    ASSERT_TRUE(Load({ "Spk.Start.Sine(\"First\";440)", "Spk.Start.Sine(\"Second\";880)" }, { "Spk.Stop(\"Quiet\")" }));
    ASSERT_TRUE(Run());
    EXPECT_EQ(Image("First"), siDone);
    EXPECT_EQ(Image("Second"), siFailed);
    EXPECT_EQ(ErrorText("Second"), QString("Device \"Spk\" is running already!"));
    // siOk means there was still a stream to end: the refused start has left the first tone
    // playing.
    EXPECT_EQ(Image("Quiet"), siOk);
}

TEST_F(AudioDevices, StereoFileOnAMonoEndpointFails)
{
    // The sink has to exist before Load, because Device.Create looks its endpoint up. For the same
    // reason fExtraDevices is filled first.
    AudioTest::TNullSink mono(QStringLiteral("Mono"), 1, 48000);
    ASSERT_TRUE(mono.Loaded());
    fExtraDevices << QStringLiteral("Device.Create(AudioOutput;Mono;%1)").arg(mono.Description());
    // Three stereo frames at the endpoint's own rate, so the channel count is the first difference
    // the format check meets.
    const QByteArray wave = WaveFiles::Riff(WaveFiles::Chunk("fmt ", WaveFiles::FormatBody(WaveFiles::Pcm16(2, 48000)))
        + WaveFiles::Chunk("data", WaveFiles::Samples({ 0, 0, 1000, 1000, 0, 0 })));
    // Written before Load, as Start.File already fails at load when its file is missing.
    ASSERT_TRUE(TestSupport::WriteFile(fStation->Path("stereo.wav"), wave));
    ASSERT_TRUE(
        Load({ "Mono.Start.File(\"Stereo file\";TVD:stereo.wav)", "Spk.Start.File(\"On stereo\";TVD:stereo.wav)" },
            { "Spk.Stop(\"Quiet\")" }));
    ASSERT_TRUE(Run());
    EXPECT_EQ(Image("Stereo file"), siFailed);
    // The formats are compared at the start of playback, so the definition loads and only the step
    // fails. HW is the endpoint, Wave the file. The same file plays on the stereo Spk below.
    EXPECT_TRUE(Logged(eError, "Error in device \"Mono\": Different channel count HW=1 <> 2=Wave"));
    EXPECT_EQ(ErrorText("Stereo file"), QString("Error in device \"Mono\": Different channel count HW=1 <> 2=Wave"));
    EXPECT_EQ(Image("On stereo"), siDone) << ErrorText("On stereo").toStdString();
}

// A file that is no WAVE file raises from the start: the step fails with
// the reader's message and the device is free for the next start.
TEST_F(AudioDevices, FileThatIsNoWaveFileFailsItsStepOnly)
{
    // The format chunk is valid and only the form type is wrong. The file exists, so loading
    // accepts the step and its content is first judged at the start.
    const QByteArray avi
        = WaveFiles::Riff(WaveFiles::Chunk("fmt ", WaveFiles::FormatBody(WaveFiles::Pcm16(2, 48000))), "AVI ");
    ASSERT_TRUE(TestSupport::WriteFile(fStation->Path("movie.wav"), avi));
    ASSERT_TRUE(Load({ "Spk.Start.File(\"Movie\";TVD:movie.wav)", "Spk.Start.Sine(\"Tone\";1000;100)" }));
    ASSERT_TRUE(Run());
    EXPECT_EQ(Image("Movie"), siFailed);
    EXPECT_TRUE(ErrorText("Movie").contains("Invalid RIFF type \"AVI \" instead of \"WAVE\"!"))
        << ErrorText("Movie").toStdString();
    // No result callback may be left on the device after the run. "Tone" reaching siDone shows
    // that the failed start did not block the next one.
    EXPECT_FALSE(Spk()->OnResult);
    EXPECT_EQ(Image("Tone"), siDone) << ErrorText("Tone").toStdString();
}

} // namespace
