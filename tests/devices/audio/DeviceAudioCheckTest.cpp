// The interactive audio checks: a tone played into this process's null sink
// and watched on its monitor, ended by a key offered to the runner's
// continue hook as the window offers it, or by the check itself.

#include "DeviceAudioFixture.h"

#include "devices/audio/AudioCheckCommands.h"

#include <algorithm>
#include <functional>

namespace {

constexpr int ciEnter = 13;
constexpr int ciEscape = 27;

// Adds to the device fixture a run that a key press can end, and searches through the caught log
// lines that serve both as the signal to press the key and as later expectations.
class AudioChecks : public AudioDeviceFixture
{
protected:
    // Runs the definition; once a measurement holds the continue hook and
    // aReady() is true, iKey is offered as the operator would press it
    // (0: no key at all).
    bool RunWithKey(int iKey, const std::function<bool()> &aReady)
    {
        TProcessRunner &runner = fStation->Runner();
        // Counted before the start, so that a final dialog left by an earlier run is not taken for
        // this one's.
        const int before = fStation->Operator().FinalDialogCount();
        runner.Start();
        if (iKey != 0) {
            // The wait also ends when the final dialog appears: a run that finished before the key
            // could be offered then fails at once instead of waiting out the time limit.
            const bool hooked = TestSupport::WaitFor([&] {
                return (runner.OnKeyContinue() && runner.KeyContinueMeasures() && aReady())
                    || fStation->Operator().FinalDialogCount() > before;
            });
            if (!hooked || fStation->Operator().FinalDialogCount() > before)
                return false;
            if (!runner.OfferKey(iKey))
                return false;
        }
        // Besides reaching its final dialog, the run must have released the continue hook and its
        // measuring mark; one left behind makes the result false.
        return fStation->WaitForFinal(before + 1) && !runner.OnKeyContinue() && !runner.KeyContinueMeasures();
    }

    std::function<bool()> Reported(TMsgTypeId aType, const QString &aPart) const
    {
        // The type and text are captured by value because the predicate is called later, after
        // this function's arguments are gone.
        return [this, aType, aPart] { return !Containing(aType, aPart).isEmpty(); };
    }

    // Some line of any level contains aPart.
    bool AnyContains(const QString &aPart) const
    {
        return std::any_of(
            fLog.fCaught.begin(), fLog.fCaught.end(), [&](const TCaughtMsg &m) { return m.fsText.contains(aPart); });
    }
};

// A group reads offset:threshold:maximum average:maximum peak, so -5:200:30000:32768 and
// 7:100:29000:0 give the offsets "-5,7" and the thresholds "200,100". The text after the section
// sign becomes the prefix of the logged columns, and autoerror is accepted in lower case too.
TEST_F(AudioChecks, AvgCheckParsesItsGroupsAndRegistersItsColumns)
{
    ASSERT_TRUE(Load({ "Spk.Start.Sine(\"Tone\";1000)",
                         "Mic.Start.AVG.Check(\"Hum\"\u00A7Hum;autoerror;-5:200:30000:32768;7:100:29000:0)",
                         "Mic.Start.AVG.Check(\"Plain\";Manual;0:0:0:0)" },
        { "Spk.Stop(\"Quiet\")" }));
    const auto *hum = static_cast<DeviceAudioIn::TCmdStartAvgCheck *>(Cmd("Hum"));
    EXPECT_TRUE(hum->fbEndOnError);
    EXPECT_EQ(hum->fsLogValNamePrefix, QString("Hum"));
    EXPECT_EQ(hum->OffsetsText(), QString("-5,7"));
    EXPECT_EQ(hum->ThresholdsText(), QString("200,100"));
    EXPECT_EQ(hum->fMaxAverages, TIntegerArray({ 30000, 29000 }));
    EXPECT_EQ(hum->fMaxPeaks, TIntegerArray({ 32768, 0 }));
    EXPECT_FALSE(static_cast<DeviceAudioIn::TCmdStartAvgCheck *>(Cmd("Plain"))->fbEndOnError);
    // Plain is here for its parsed Manual flag only; disabled, it leaves Hum as the one check that
    // the key has to end.
    fStation->Runner().Tree()->FindByLabel("Plain")->Job()->SetEnabled(false);
    ASSERT_TRUE(RunWithKey(ciEnter, [this] { return AnyContains("Channel 1 "); }));
    EXPECT_EQ(Image("Hum"), siOk) << ErrorText("Hum").toStdString();
    // Skips the line's first two columns, then expects four for each of the two channels.
    EXPECT_EQ(ValueLogLine(0).mid(2, 8),
        QStringList(
            { "HumAccu0", "HumCount0", "HumAVG0", "HumPeak0", "HumAccu1", "HumCount1", "HumAVG1", "HumPeak1" }));
}

// The tone's average exceeds the maximum of 600, so the check has to end without a key. The limit
// shows up twice: as a warning while measuring, and as the error that fails the step at
// completion.
TEST_F(AudioChecks, AvgCheckWithAutoErrorStopsItselfAndIsJudgedAtCompletion)
{
    ASSERT_TRUE(Load(
        { "Spk.Start.Sine(\"Tone\";1000)", "Mic.Start.AVG.Check(\"Hum\"\u00A7Hum;AutoError;0:200:600:0;0:200:600:0)" },
        { "Spk.Stop(\"Quiet\")" }));
    // With key 0 the predicate is never called, so an empty function will do.
    ASSERT_TRUE(RunWithKey(0, {}));
    EXPECT_EQ(Image("Hum"), siFailed);
    // The report that stopped it is only a warning; the completion judges.
    const QStringList warnings = Containing(eWarning, " AVG: ");
    ASSERT_FALSE(warnings.isEmpty());
    EXPECT_TRUE(warnings.first().endsWith(" > 600!")) << warnings.first().toStdString();
    EXPECT_FALSE(Containing(eError, "Channel 0 AVG failed: ").isEmpty());
    EXPECT_TRUE(ErrorText("Hum").startsWith("AVG 0: ")) << ErrorText("Hum").toStdString();
    EXPECT_FALSE(Containing(eInfo, "Channel 1: Sample Accu=").isEmpty());
    EXPECT_GT(LoggedValue("HumAVG0").toInt(), 600);
    EXPECT_GT(LoggedValue("HumCount1").toLongLong(), 0);
    EXPECT_FALSE(Logged(eInfo, "Testcase cancelled by ESC!"));
}

// One row per test. The step in fsStep must carry the label Check, because the test looks up its
// image and error text by that label.
struct TKeyRow {
    const char *fsName;
    QString fsStep;
    int fiKey;
    int fiImage;
    QStringList fExpected; // texts some logged line must contain
    QStringList fAbsent; // texts no logged line may contain
};

// Lets googletest print a row by its name in failure messages.
void PrintTo(const TKeyRow &aRow, std::ostream *aStream)
{
    *aStream << aRow.fsName;
}

class AudioKeyChecks : public AudioChecks, public ::testing::WithParamInterface<TKeyRow>
{
};

// Plays the tone, runs the row's check on the monitor and ends it with the row's key; then
// compares the step's image and searches the whole log, whatever the level of a line.
TEST_P(AudioKeyChecks, EndedByKey)
{
    const TKeyRow &row = GetParam();
    ASSERT_TRUE(Load({ "Spk.Start.Sine(\"Tone\";1000)", row.fsStep }, { "Spk.Stop(\"Quiet\")" }));
    // The key comes once reports of both channels were seen.
    ASSERT_TRUE(RunWithKey(row.fiKey, [this] { return AnyContains("Channel 1 "); }));
    EXPECT_EQ(Image("Check"), row.fiImage) << ErrorText("Check").toStdString();
    for (const QString &text : row.fExpected)
        EXPECT_TRUE(AnyContains(text)) << text.toStdString();
    for (const QString &text : row.fAbsent)
        EXPECT_FALSE(AnyContains(text)) << text.toStdString();
}

// Average groups are laid out as in the parsing test above; a maximum of 0 is not evaluated, so
// even the AutoError row needs Enter to end. In a peak group the first two fields bound the sample
// value and the last one the difference between samples, where 100 fails on this tone and 0 sets
// no limit. Escape fails a step even when its values are within the limits.
INSTANTIATE_TEST_SUITE_P(Rows, AudioKeyChecks,
    ::testing::Values(
        TKeyRow { "avg_enter_passes", "Mic.Start.AVG.Check(\"Check\";Manual;0:200:30000:32767;0:200:30000:32767)",
            ciEnter, siOk, { "Channel 0 AVG passed: ", "Channel 1 peak passed: " }, { "failed" } },
        TKeyRow { "avg_esc_fails_within_limits",
            "Mic.Start.AVG.Check(\"Check\"\u00A7Esc;Manual;0:200:30000:32767;0:200:30000:32767)", ciEscape, siFailed,
            { "Testcase cancelled by ESC!", "Channel 0: Sample Accu=", "Channel 1 AVG passed: " }, { "AVG failed" } },
        TKeyRow { "avg_zero_maximum_not_evaluated", "Mic.Start.AVG.Check(\"Check\";AutoError;0:200:0:0;0:200:0:0)",
            ciEnter, siOk, { "Channel 1: Sample Accu=" }, { "AVG passed", "AVG failed", "peak passed", " > 0!" } },
        TKeyRow { "peak_within_limits", "Mic.Start.Peak.Check(\"Check\";-32768:32767:0:0:0;-32768:32767:0:0:0)",
            ciEnter, siOk, { "Channel 0 max sample update: ", "Sample difference update: " },
            { ")!", "peak to peak", "Max sample", "Max Sample" } },
        TKeyRow { "peak_over_its_maximum", "Mic.Start.Peak.Check(\"Check\";-32768:10000:0:0:0;-32768:32767:0:0:0)",
            ciEnter, siFailed, { "Channel 0 max sample update: " }, {} },
        TKeyRow { "peak_step_too_large", "Mic.Start.Peak.Check(\"Check\";-32768:32767:0:0:100;-32768:32767:0:0:0)",
            ciEnter, siFailed, { "Max Sample difference " }, {} },
        TKeyRow { "peak_esc_fails", "Mic.Start.Peak.Check(\"Check\";-32768:32767:0:0:0;-32768:32767:0:0:0)", ciEscape,
            siFailed, { "Testcase cancelled by ESC!" }, {} },
        // A stereo endpoint with one group: the second channel is ignored.
        TKeyRow { "peak_channel_without_group", "Mic.Start.Peak.Check(\"Check\";-32768:32767:0:0:0)", ciEnter, siOk,
            { "Channel 1 has no limits: max update ignored" }, {} }),
    [](const ::testing::TestParamInfo<TKeyRow> &aInfo) { return std::string(aInfo.param.fsName); });

TEST_F(AudioChecks, PeakOverItsMaximumNamesTheLimit)
{
    ASSERT_TRUE(Load(
        { "Spk.Start.Sine(\"Tone\";1000)", "Mic.Start.Peak.Check(\"Check\";-32768:10000:0:0:0;-32768:32767:0:0:0)" },
        { "Spk.Stop(\"Quiet\")" }));
    // The key waits for the error itself, not just for any report, so the limit has surely been
    // exceeded by the time Enter ends the check.
    ASSERT_TRUE(RunWithKey(ciEnter, Reported(eError, "Channel 0 max sample update: ")));
    const QStringList errors = Containing(eError, "Channel 0 max sample update: ");
    ASSERT_FALSE(errors.isEmpty());
    EXPECT_TRUE(errors.first().endsWith(" > 10000)!")) << errors.first().toStdString();
    // The step keeps the first error as its text, even if later peaks were reported as well.
    EXPECT_EQ(ErrorText("Check"), errors.first());
    EXPECT_EQ(Image("Check"), siFailed);
}

// The measurement started first goes on in the background and holds the device, so the peak check
// is refused before it measures. No key is offered: the run has to reach its end without the
// operator.
TEST_F(AudioChecks, CheckRefusedWhileTheDeviceRecords)
{
    ASSERT_TRUE(Load({ "Mic.Start.RMS.Measurements(\"Background\")",
        "Mic.Start.Peak.Check(\"Check\";-32768:32767:0:0:0;-32768:32767:0:0:0)", "Mic.Stop(\"Stop\")" }));
    ASSERT_TRUE(RunWithKey(0, {}));
    EXPECT_EQ(Image("Background"), siDone);
    EXPECT_EQ(Image("Check"), siFailed);
    EXPECT_EQ(ErrorText("Check"), QString("Device \"Mic\" is running already!"));
    EXPECT_EQ(Image("Stop"), siOk); // the background measurement ran until here
}

} // namespace
