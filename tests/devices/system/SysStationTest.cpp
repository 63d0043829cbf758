// A whole end-of-line definition from the fixtures, run headless with the
// answers an operator would give: the System device as a station uses it.

#include "SysTestSupport.h"
#include "TestSupport.h"

#include "engine/Job.h"
#include "foundation/RegIO.h"
#include "variables/VariableManager.h"

#include <QFile>

#include <gtest/gtest.h>

namespace {

// The tests play an operator at a station. Each one gets a fresh copy of the board definition,
// queues answers for the dialogs and runs it to the end. The definition holds a Pause step that
// waits for a key, so a run that reaches it goes through RunAnsweringThePause, while a run that
// fails earlier uses the plain Run. Images, variables, recorded questions and the lines of the
// value log are then compared.
class SysStationTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Points the sound output at a socket that does not exist, so the run cannot depend on an
        // audio server.
        qputenv("PULSE_SERVER", "unix:/nonexistent/pulse/native");
        // The setting is process-wide. The failing board relies on it, because its run must end
        // before the Pause step.
        TRegIO::Instance()->EndOnFailure = true;
        // The definition writes its value log beside itself: run a copy.
        fsFile = fStation.Path("board.tvd");
        ASSERT_TRUE(QFile::copy(QStringLiteral(SYS_FIXTURES "/board.tvd"), fsFile));
        // A failed ASSERT here keeps the test body from running, so the tests can count on a
        // loaded definition.
        ASSERT_TRUE(fStation.LoadFile(fsFile));
    }

    // Runs until the Pause step waits, answers it and waits for the end.
    bool RunAnsweringThePause(int iKey)
    {
        TProcessRunner &runner = fStation.Runner();
        // Counted before Start because a station may run more than once. The end of this run is
        // then one dialog more than before.
        const int dialogs = fStation.Operator().FinalDialogCount();
        runner.Start();
        // Returns false if the Pause step is never reached, for instance when an earlier step
        // ended the run.
        if (!TestSupport::WaitFor([&] { return bool(runner.OnKeyContinue()); }))
            return false;
        runner.OfferKey(iKey);
        return fStation.WaitForFinal(dialogs + 1);
    }

    QStringList LogLines() const
    {
        return QString::fromLatin1(TestSupport::ReadFile(fStation.Path("values.csv")))
            .split("\r\n", Qt::SkipEmptyParts);
    }

    TMsgCatcher fMsgs;
    TStation fStation;
    QString fsFile;
};

TEST_F(SysStationTest, AGoodBoardPassesAndIsLogged)
{
    TScriptOperator &op = fStation.Operator();
    op.fBoxAnswers = { daOk };
    // The second answer is no number, so the voltage is asked for again. That makes three inputs
    // for two values, and the third box shows the other prompt.
    op.fInputAnswers = { QString("SN4711"), QString("five"), QString("5.1") };
    ASSERT_TRUE(RunAnsweringThePause(13));
    EXPECT_TRUE(op.LastPassed()) << op.LastFailures().join("|").toStdString();
    ASSERT_EQ(op.fBoxes.size(), 1u);
    EXPECT_EQ(op.fBoxes[0].fsText, "Insert board 0 and press OK");
    ASSERT_EQ(op.fInputs.size(), 3u);
    EXPECT_EQ(op.fInputs[2].fsPrompt, "Not a number. Output voltage?");
    EXPECT_EQ(fStation.Image("Skip rework"), siOk);
    // Not run, because the good board takes the path that skips this step.
    EXPECT_EQ(fStation.Image("Rework"), siNotRun);
    EXPECT_EQ(fStation.Image("Confirm"), siOk);
    EXPECT_EQ(TVariableManager::Instance()->GetAsInt("Tries"), 1);
    const QStringList lines = LogLines();
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0], "Start;Duration;Serial;Volt;Verdict;Result;Operator");
    EXPECT_EQ(lines[1].section(';', 2), "SN4711;5.1;high;Passed;Tester");
}

TEST_F(SysStationTest, ABoardOutOfBandFailsAndTheNextRunStartsClean)
{
    TScriptOperator &op = fStation.Operator();
    // The value 5.5 lies above the upper limit of 5.25, so Read meter fails and the steps after it
    // stay unrun. Waiting for the pause would be useless here.
    op.fBoxAnswers = { daOk, daOk };
    op.fInputAnswers = { QString("SN1"), QString("5.5") };
    // The failure ends the run: no final test case follows.
    ASSERT_TRUE(fStation.Run());
    EXPECT_FALSE(op.LastPassed());
    EXPECT_EQ(fStation.Image("Confirm"), siNotRun);
    EXPECT_EQ(fStation.Image("Read meter"), siFailed);
    EXPECT_EQ(fStation.ErrorText("Read meter"), "4.75 <= 5.5 <= 5.25");

    op.fBoxAnswers = { daOk };
    // Assigning replaces the whole list, so no answer left from the first run can be served in the
    // second.
    op.fInputAnswers = { QString("SN2"), QString("4.9") };
    ASSERT_TRUE(RunAnsweringThePause(13));
    EXPECT_TRUE(op.LastPassed());
    const QStringList lines = LogLines();
    ASSERT_EQ(lines.size(), 3);
    // No verdict was set before the failure, and the empty column is written as a single space.
    EXPECT_EQ(lines[1].section(';', 2), "SN1;5.5; ;Failed;Tester");
    EXPECT_EQ(lines[2].section(';', 2), "SN2;4.9;low;Passed;Tester");
}

} // namespace
