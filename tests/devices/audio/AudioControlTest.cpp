// Endpoint control against the test run's PulseAudio server, checked with
// pactl: volume in dB and as a scalar, mute, and the default endpoint.

#include "AudioTestSupport.h"
#include "RaisedText.h"
#include "TestSupport.h"

#include "devices/audio/AudioControl.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace AudioTest;

namespace {

// The raw volume of each channel as pactl reports it ("65536 / 100% / 0.00 dB").
std::vector<int> RawVolumes(const QString &sKind, const QString &sName)
{
    const QString text = Pactl({ "get-" + sKind + "-volume", sName });
    std::vector<int> values;
    // The colon must be followed by a number, so in "Volume: front-left: 65536 / 100% / 0.00 dB"
    // the one after "Volume" does not match and 65536 is captured once per channel. Just the first
    // line is searched, because pactl prints the balance on the next one.
    static const QRegularExpression channel(QStringLiteral(":\\s*(\\d+)\\s*/\\s*\\d+%"));
    for (QRegularExpressionMatchIterator it = channel.globalMatch(text.section('\n', 0, 0)); it.hasNext();)
        values.push_back(it.next().captured(1).toInt());
    return values;
}

QString Mute(const QString &sKind, const QString &sName)
{
    return Pactl({ "get-" + sKind + "-mute", sName });
}

// The level of each channel in dB as pactl reports it, two decimals.
QStringList Decibels(const QString &sKind, const QString &sName)
{
    const QString text = Pactl({ "get-" + sKind + "-volume", sName });
    QStringList values;
    // The value is the one between a slash and "dB", so the percentage in "65536 / 100% / 0.00 dB"
    // is passed over. It stays text to be compared with its two decimals, and "-inf" is let
    // through for a silent channel.
    static const QRegularExpression channel(QStringLiteral("/\\s*(-?[0-9.]+|-inf) dB"));
    for (QRegularExpressionMatchIterator it = channel.globalMatch(text.section('\n', 0, 0)); it.hasNext();)
        values << it.next().captured(1);
    return values;
}

// No server is required here: a control without a successful Init has to refuse on its own. The
// texts are compared letter by letter, and the operations differ in their wording.
TEST(AudioControl, AnUnboundControlSaysSoForEveryOperation)
{
    TAudioControl control;
    EXPECT_EQ(control.Info(), "No audio device initialized!");
    EXPECT_EQ(RaisedText([&] { control.SetVolume({ 0.0f }); }), "Audio Volume Error: Volume interface not assigned!");
    EXPECT_EQ(RaisedText([&] { control.SetVolumeScalar({ 0.5f }); }),
        "Audio Volume Error: Scalar volume interface not assigend!");
    EXPECT_EQ(RaisedText([&] { control.SetMute(true); }), "Audio Volume Error: Volume interface not assigend");
    EXPECT_EQ(RaisedText([&] { control.SetDefaultEndpointDevice(); }), "No audio device assigned!");
}

TEST(AudioControl, BindsTheEndpointAndDescribesIt)
{
    AUDIO_TEST_REQUIRE_SERVER();
    TNullSink sink("Control Speaker (USB)", 2);
    ASSERT_TRUE(sink.Loaded());
    TAudioControl control;
    // A name that matches nothing makes Init return false and leaves the control unbound, as the
    // unchanged Info text shows.
    EXPECT_FALSE(control.Init(eaOutput, Tag() + " No Such Speaker"));
    EXPECT_EQ(control.Info(), "No audio device initialized!");
    // The name given is the start of the description without " (USB)", yet FullDeviceName must
    // return the whole description.
    ASSERT_TRUE(control.Init(eaOutput, Tag() + " Control Speaker"));
    EXPECT_EQ(control.ChannelCount(), 2);
    EXPECT_EQ(control.FullDeviceName(), sink.Description());
    EXPECT_EQ(control.Info(),
        "Device \"" + sink.Description() + "\", Channels = 2, Volume Range = -96.0000 .. 0.0000 dB, Step = 0.0000");
}

TEST(AudioControl, SetsTheVolumeOfEachChannelInDecibels)
{
    AUDIO_TEST_REQUIRE_SERVER();
    TNullSink sink("Volume Speaker", 2);
    ASSERT_TRUE(sink.Loaded());
    TAudioControl control;
    ASSERT_TRUE(control.Init(eaOutput, sink.Description()));
    // -96.0 is the lower end of the range and is accepted; -96.5 further down is not.
    control.SetVolume({ -6.0f, -96.0f });
    EXPECT_EQ(Decibels("sink", sink.Name()), QStringList({ "-6.00", "-96.00" }));
    // Fewer values than channels: the others keep their level.
    control.SetVolume({ 0.0f });
    EXPECT_EQ(Decibels("sink", sink.Name()), QStringList({ "0.00", "-96.00" }));
    // 65536 is PulseAudio's raw value for 100%, which is 0 dB.
    EXPECT_EQ(RawVolumes("sink", sink.Name())[0], 65536);
    // Nothing is set when one value is refused.
    EXPECT_EQ(RaisedText([&] {
        // The first value is valid and the second is above 0 dB. All values must therefore be
        // checked before one is applied, or channel 0 would move to -3 dB and the comparison after
        // the refusals would fail.
        control.SetVolume({ -3.0f, 0.5f });
    }),
        "Audio Volume Error: Value 0.5000 out of range! (min=-96.0000, max=0.0000)");
    EXPECT_EQ(RaisedText([&] {
        control.SetVolume({ -3.0f, -3.0f, -3.0f });
    }),
        "Audio Volume Error: Value count = 3 > 2 available channels!");
    EXPECT_EQ(RaisedText([&] { control.SetVolume({ -96.5f }); }),
        "Audio Volume Error: Value -96.5000 out of range! (min=-96.0000, max=0.0000)");
    EXPECT_EQ(Decibels("sink", sink.Name()), QStringList({ "0.00", "-96.00" }));
    // An empty list is no error; it leaves both channels as they were.
    control.SetVolume({});
    EXPECT_EQ(Decibels("sink", sink.Name()), QStringList({ "0.00", "-96.00" }));
}

TEST(AudioControl, SetsTheScalarVolumeOnTheServersScale)
{
    AUDIO_TEST_REQUIRE_SERVER();
    TNullSink sink("Scalar Speaker", 2);
    ASSERT_TRUE(sink.Loaded());
    TAudioControl control;
    ASSERT_TRUE(control.Init(eaOutput, sink.Description()));
    // The scalar is a linear share of the raw scale, not of the dB range: 0.5 * 65536 = 32768, and
    // 1.0 gives 65536.
    control.SetVolumeScalar({ 0.5f, 1.0f });
    EXPECT_EQ(RawVolumes("sink", sink.Name()), std::vector<int>({ 32768, 65536 }));
    // One value for two channels sets channel 0 and leaves channel 1 at 65536, as SetVolume does.
    control.SetVolumeScalar({ 0.0f });
    EXPECT_EQ(RawVolumes("sink", sink.Name()), std::vector<int>({ 0, 65536 }));
    EXPECT_EQ(RaisedText([&] { control.SetVolumeScalar({ 1.01f }); }),
        "Audio Volume Error: Scalar value 1.0100 out of range! (min=0.0, max=1.0)");
    EXPECT_EQ(RaisedText([&] { control.SetVolumeScalar({ -0.1f }); }),
        "Audio Volume Error: Scalar value -0.1000 out of range! (min=0.0, max=1.0)");
    EXPECT_EQ(RaisedText([&] {
        control.SetVolumeScalar({ 1.0f, 1.0f, 1.0f });
    }),
        "Audio Volume Error: Scalar value count = 3 > 2 available channels!");
    // The three refused calls must have left the levels alone, including the one whose values were
    // valid but too many.
    EXPECT_EQ(RawVolumes("sink", sink.Name()), std::vector<int>({ 0, 65536 }));
}

TEST(AudioControl, MutesSinksAndSources)
{
    AUDIO_TEST_REQUIRE_SERVER();
    TNullSink sink("Mute Speaker", 1);
    ASSERT_TRUE(sink.Loaded());
    TAudioControl output;
    ASSERT_TRUE(output.Init(eaOutput, sink.Description()));
    output.SetMute(true);
    EXPECT_EQ(Mute("sink", sink.Name()), "Mute: yes");
    output.SetMute(false);
    EXPECT_EQ(Mute("sink", sink.Name()), "Mute: no");
    TAudioControl input;
    // A sink's monitor is a source, so it can be bound as an input and takes its channel count
    // from the sink.
    ASSERT_TRUE(input.Init(eaInput, sink.MonitorDescription()));
    EXPECT_EQ(input.ChannelCount(), 1);
    input.SetMute(true);
    // PulseAudio names the monitor after its sink with ".monitor" added, and pactl needs that name
    // rather than the description.
    EXPECT_EQ(Mute("source", sink.Name() + ".monitor"), "Mute: yes");
    input.SetVolume({ -12.0f });
    EXPECT_EQ(Decibels("source", sink.Name() + ".monitor"), QStringList({ "-12.00" }));
}

// The server's one default sink and source, restored afterwards.
class AudioControlDefault : public testing::Test
{
protected:
    // Without a server both names stay empty, and TearDown then has nothing to restore.
    void SetUp() override
    {
        if (!ServerAnswers())
            return;
        FsSink = Pactl({ "get-default-sink" });
        FsSource = Pactl({ "get-default-source" });
    }
    // This runs after the test body, so the null sink declared there is already gone when the
    // former defaults are set again.
    void TearDown() override
    {
        if (!FsSink.isEmpty())
            Pactl({ "set-default-sink", FsSink });
        if (!FsSource.isEmpty())
            Pactl({ "set-default-source", FsSource });
    }
    QString FsSink;
    QString FsSource;
};

TEST_F(AudioControlDefault, MakesTheEndpointTheServersDefault)
{
    AUDIO_TEST_REQUIRE_SERVER();
    TNullSink sink("Default Speaker");
    ASSERT_TRUE(sink.Loaded());
    TAudioControl output;
    ASSERT_TRUE(output.Init(eaOutput, sink.Description()));
    output.SetDefaultEndpointDevice();
    EXPECT_EQ(Pactl({ "get-default-sink" }), sink.Name());
    TAudioControl input;
    ASSERT_TRUE(input.Init(eaInput, sink.MonitorDescription()));
    input.SetDefaultEndpointDevice();
    EXPECT_EQ(Pactl({ "get-default-source" }), sink.Name() + ".monitor");
}

// The control outlives the sink it was bound to. It keeps its binding, so the failure comes from
// the server's answer and not from the "not assigned" checks.
TEST(AudioControl, AnEndpointThatWentAwayIsAServerError)
{
    AUDIO_TEST_REQUIRE_SERVER();
    TAudioControl control;
    {
        TNullSink sink("Fleeting Speaker");
        ASSERT_TRUE(sink.Loaded());
        ASSERT_TRUE(control.Init(eaOutput, sink.Description()));
    }
    EXPECT_EQ(RaisedText([&] { control.SetVolume({ -1.0f }); }), "Audio Volume Server Error: No such entity");
    EXPECT_EQ(RaisedText([&] { control.SetMute(true); }), "No such entity");
    // Just the start is compared; the reason that follows it is left open.
    EXPECT_TRUE(
        RaisedText([&] { control.SetDefaultEndpointDevice(); }).startsWith("Change to default device failed: "));
}

} // namespace
