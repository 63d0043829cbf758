// The interactive audio checks in the window: Enter and Esc pressed on the
// window end them through the runner's continue hook, as they end a pause.
// They play on the test run's Fixture_Speaker_B and listen to its monitor;
// the limits hold for any level, so another program playing there cannot
// change the outcome.

#include "UiTestSupport.h"

#include "TestSupport.h"

#include "engine/Job.h"

#include <QProcess>

namespace {

using MainWindowAudioTest = TWindowTest;

bool AudioServerAnswers()
{
    if (qEnvironmentVariableIsEmpty("PULSE_SERVER"))
        return false;
    QProcess pactl;
    pactl.start(QStringLiteral("pactl"), { QStringLiteral("info") });
    return pactl.waitForFinished(5000) && pactl.exitStatus() == QProcess::NormalExit && pactl.exitCode() == 0;
}

TEST_F(MainWindowAudioTest, ChecksEndWithTheWindowsEnterAndEscape)
{
    if (!AudioServerAnswers()) {
        if (qEnvironmentVariableIsSet("CI"))
            FAIL() << "no PulseAudio server (PULSE_SERVER)";
        GTEST_SKIP() << "no PulseAudio server (scripts/test starts one)";
    }
    TfrmMain &w = Make();
    w.LoadFile(WriteDefinition(QStringLiteral("audio.tvd"),
        { QStringLiteral("Device.Create(AudioOutput;Spk;Fixture_Speaker_B)"),
            QStringLiteral("Device.Create(AudioInput;Mic;Monitor of Fixture_Speaker_B)"),
            QStringLiteral("Test.Case(\"Audio\")"), QStringLiteral("{"),
            QStringLiteral("Spk.Start.Sine(\"Tone\";1000)"),
            QStringLiteral("Mic.Start.Peak.Check(\"Peaks\";-32768:32767:0:0:0;-32768:32767:0:0:0)"),
            QStringLiteral("Mic.Start.AVG.Check(\"Average\";Manual;0:200:0:0;0:200:0:0)"), QStringLiteral("}"),
            QStringLiteral("Test.Final(\"End\")"), QStringLiteral("{"), QStringLiteral("Spk.Stop(\"Quiet\")"),
            QStringLiteral("}") }));
    ASSERT_EQ(w.Runner()->ProcessState(), psReady);
    FAnswers->Push(TDialogAnswerer::Final(false));

    // The key comes once the check runs and both channels reported.
    auto measuring = [&](const QString &aLabel, const QString &aReport) {
        return TestSupport::WaitFor([&] {
            return Image(aLabel) == siRunning && w.Runner()->OnKeyContinue() && Messages().filter(aReport).size() > 0;
        });
    };
    w.acProcessStart->trigger();
    ASSERT_TRUE(measuring(QStringLiteral("Peaks"), QStringLiteral("Channel 1 max sample update")));
    PressKey(Qt::Key_Return);
    ASSERT_TRUE(measuring(QStringLiteral("Average"), QStringLiteral("Channel 1 new peak")));
    PressKey(Qt::Key_Escape);
    ASSERT_TRUE(TestSupport::WaitFor([&] { return Logged(QStringLiteral("Test process ended with 1 Error(s)")); }));
    EXPECT_EQ(ShownImage(QStringLiteral("Peaks")), siOk);
    EXPECT_EQ(ShownImage(QStringLiteral("Average")), siFailed);
    EXPECT_EQ(ShownImage(QStringLiteral("Quiet")), siOk);
    EXPECT_TRUE(Logged(QStringLiteral("Info: Testcase cancelled by ESC!")));
    // The keys went to the checks, not to the window's own actions.
    EXPECT_FALSE(w.Runner()->OnKeyContinue());
}

} // namespace
