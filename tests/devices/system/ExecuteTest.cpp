// Execute: real scripts for every outcome, exit-code definition files with
// their cache, the argument list built without a shell, the options and the
// load-time checks.

#include "RaisesCheck.h"
#include "SysTestSupport.h"
#include "TestSupport.h"

#include "devices/system/DeviceSys.h"
#include "devices/system/Execute.h"
#include "devices/system/ExitCodes.h"
#include "engine/ValueLog.h"
#include "variables/VariableManager.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <ostream>

namespace {

class ExecuteTest : public ::testing::Test
{
protected:
    // A shell script in the station's folder, executable unless told.
    QString Script(const QString &aName, const QByteArray &aBody, bool bExecutable = true)
    {
        const QString path = fStation.Path(aName);
        // EXPECT and not ASSERT, because ASSERT cannot be used in a function that returns a value.
        EXPECT_TRUE(TestSupport::WriteFile(path, "#!/bin/sh\n" + aBody + "\n"));
        if (bExecutable)
            QFile::setPermissions(path, QFile::permissions(path) | QFileDevice::ExeOwner);
        return path;
    }
    void Tec(const QString &aName, const QByteArray &aContent)
    {
        // In a helper, ASSERT returns only from the helper; the calling test records the failure
        // but runs on.
        ASSERT_TRUE(TestSupport::WriteFile(fStation.Path(aName), aContent));
    }
    // Builds one Sys.Execute line with label, program, parameters, options and the wait time in
    // seconds. Passing all texts to a single arg call fills the places in one pass, so a percent
    // sign in the parameters, as in c%Text, is not taken for a place marker.
    static QString Step(
        const QString &aLabel, const QString &aProgram, const QString &aParams, const QString &aOptions, int iWait)
    {
        return QStringLiteral("Sys.Execute(\"%1\"; %2; %3; %4; %5)")
            .arg(aLabel, aProgram, aParams, aOptions, QString::number(iWait));
    }
    // Wraps the steps into a minimal script, loads it and runs it. ContinueOnFailure lets the
    // steps after a failed one still run, which tests with two steps rely on. A script that does
    // not load is not run.
    bool Run(const QStringList &aSteps)
    {
        const QStringList lines = QStringList { "Device.Create(SystemControl; Sys)", "Set(String; Text)",
            "Test.Case(\"Main\")", "{", "Sys.Process(\"Mode\"; ContinueOnFailure)" }
            + aSteps + QStringList { "}" };
        return fStation.Load(lines) && fStation.Run();
    }

    TMsgCatcher fMsgs;
    TStation fStation;
};

// --- outcomes ---------------------------------------------------------------------------

struct TOutcomeRow {
    const char *fsName;
    const char *fsScript;
    bool fbExecutable;
    const char *fsTec; // null: no exit-code file
    // Seconds to wait; 0 waits until the program ends, and a negative value does not wait for its
    // exit code at all.
    int fiWait;
    int fiImage;
    const char *fsErrorText;
    TMsgTypeId fLogType;
    const char *fsLog; // "@" stands for the command line
};

// The definition "-;Fail;Unexpected" fails any code that is not listed, which shows whether the
// code was looked at: with wait -1 exit 3 passes, with wait 0 exit 4 fails. 500000000 s are 5 *
// 10^11 ms, far beyond a 32-bit int, and must not turn into an early timeout. Ending by signal 15
// counts as exit code 128 + 15 = 143, which is 0x8F.
const TOutcomeRow kOutcomes[] = {
    { "ExitZero", "exit 0", true, nullptr, 10, siOk, "", eDebug, "Process finished with 0x0: @!" },
    { "ExitCodeWithoutTecPasses", "exit 3", true, nullptr, 10, siOk, "", eDebug, "Process finished with 0x3: @!" },
    { "NotExecutable", "exit 0", false, nullptr, 10, siFailed, "Process not launched!", eError,
        "Process not launched: @!" },
    { "Timeout", "sleep 3", true, nullptr, 1, siFailed, "Timeout!", eError, "Timeout while waiting for @!" },
    { "NegativeWaitDoesNotLook", "sleep 1; exit 3", true, "-;Fail;Unexpected\r\n", -1, siOk, "", eDebug,
        "Process finished: @!" },
    { "ZeroWaitsUntilTheEnd", "sleep 1; exit 4", true, "-;Fail;Unexpected\r\n", 0, siFailed, "Unexpected (0x4)", eError,
        "Process finished with 0x4: Unexpected" },
    { "LongWaitLimitStillWaits", "exit 4", true, "-;Fail;Unexpected\r\n", 500000000, siFailed, "Unexpected (0x4)",
        eError, "Process finished with 0x4: Unexpected" },
    { "SignalIs128Plus", "kill -TERM $$", true, "-;Fail;Unexpected\r\n", 10, siFailed, "Unexpected (0x8F)", eWarning,
        "Process ended by signal 15 (SIGTERM), exit code 143: @" },
};

void PrintTo(const TOutcomeRow &aRow, std::ostream *aOut)
{
    *aOut << aRow.fsName;
}

class ExecuteOutcomeTest : public ExecuteTest, public ::testing::WithParamInterface<TOutcomeRow>
{
};

TEST_P(ExecuteOutcomeTest, ConcludesAsTheProgramEnded)
{
    const TOutcomeRow &row = GetParam();
    // The definition file belongs to the program through its name: tool.sh is judged by tool.tec
    // in the same folder.
    const QString program = Script("tool.sh", row.fsScript, row.fbExecutable);
    if (row.fsTec)
        Tec("tool.tec", row.fsTec);
    // Run succeeds even if the step fails; the outcome is read from the step's image and error
    // text.
    ASSERT_TRUE(Run({ Step("Run", program, "-v", "ErrorReport", row.fiWait) }));
    EXPECT_EQ(fStation.Image("Run"), row.fiImage);
    EXPECT_EQ(fStation.ErrorText("Run"), QString::fromUtf8(row.fsErrorText));
    const QString log = QString::fromUtf8(row.fsLog).replace("@", program + " -v");
    EXPECT_TRUE(fMsgs.Has(row.fLogType, log)) << fMsgs.Texts(row.fLogType).join("\n").toStdString();
}

// The row's name becomes part of the test's name, so it must be unique and contain only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Rows, ExecuteOutcomeTest, ::testing::ValuesIn(kOutcomes),
    [](const auto &aInfo) { return std::string(aInfo.param.fsName); });

TEST_F(ExecuteTest, ProgramKeepsRunningAfterTheTimeout)
{
    const QString marker = fStation.Path("marker.txt");
    // The wait of 1 s ends before the script's 2 s. The relative file name also relies on the
    // program running in its own folder.
    const QString program = Script("slow.sh", "sleep 2; echo done > marker.txt");
    ASSERT_TRUE(Run({ Step("Run", program, "", "", 1) }));
    EXPECT_EQ(fStation.Image("Run"), siFailed);
    // Checked right after the timeout, so the marker appearing later proves that the program was
    // left running.
    EXPECT_FALSE(QFile::exists(marker));
    EXPECT_TRUE(TestSupport::WaitFor([&] { return QFile::exists(marker); }));
}

TEST_F(ExecuteTest, NotLaunchedLogsTheReason)
{
    // Without the execute bit the start itself fails, and the system's reason is logged.
    const QString program = Script("tool.sh", "exit 0", false);
    ASSERT_TRUE(Run({ Step("Run", program, "", "", 5) }));
    EXPECT_TRUE(fMsgs.Has(eError, QStringLiteral("Cannot start \"%1\": Permission denied").arg(program)));
}

TEST_F(ExecuteTest, WithoutErrorReportTheFailureHasNoErrorText)
{
    const QString program = Script("tool.sh", "exit 2");
    Tec("tool.tec", "0;Success;OK\r\n-;Fail;Unexpected\r\n");
    // Both steps end with the same exit code and differ only in their options, so the missing text
    // of "Quiet" comes from the missing ErrorReport alone. The lower-case spelling of the second
    // shows that case does not matter.
    ASSERT_TRUE(
        Run({ Step("Quiet", program, "", "Minimized", 5), Step("Loud", program, "", "minimized,errorreport", 5) }));
    EXPECT_EQ(fStation.Image("Quiet"), siFailed);
    EXPECT_EQ(fStation.ErrorText("Quiet"), "");
    EXPECT_EQ(fStation.Image("Loud"), siFailed);
    EXPECT_EQ(fStation.ErrorText("Loud"), "Unexpected (0x2)");
}

// --- exit-code files ---------------------------------------------------------------------

struct TTecRow {
    const char *fsName;
    const char *fsTecName;
    const char *fsTec;
    int fiExit;
    int fiImage;
    const char *fsErrorText;
    TMsgTypeId fLogType;
    const char *fsLog; // "@" stands for the exit-code file
};

// A line holds code, verdict and text. For a listed code the first line wins, but a later default
// replaces an earlier one with a warning. The line starting with a colon is skipped. One malformed
// line discards the whole file, so exit 1 then passes as if there were no definition, even where a
// failing default follows. $0A is hexadecimal for 10.
const TTecRow kTec[] = {
    { "SuccessEntry", "tool.tec", "0;Success;OK\r\n-;Fail;Unexpected\r\n:0;Fail;comment\r\n", 0, siOk, "", eInfo,
        "Process finished with 0x0: OK" },
    { "DefaultFailure", "tool.tec", "0;Success;OK\r\n-;Fail;Unexpected\r\n", 3, siFailed, "Unexpected (0x3)", eError,
        "Process finished with 0x3: Unexpected" },
    { "FirstLineWins", "tool.tec", "  2 ; fail ; first \r\n2;Success;second\r\n", 2, siFailed, "first (0x2)", eError,
        "Process finished with 0x2: first" },
    { "SuccessInAnyCaseQuotedText", "tool.tec", "7;sUCCESS;\" a;b \"\n", 7, siOk, "", eInfo,
        "Process finished with 0x7: a;b" },
    { "HexCode", "tool.tec", "$0A;Fail;ten\r\n", 10, siFailed, "ten (0xA)", eError, "Process finished with 0xA: ten" },
    { "UnlistedWithoutDefault", "tool.tec", "0;Success;OK\r\n", 5, siOk, "", eInfo,
        "Exit code definition load from @" },
    { "EmptyFile", "tool.tec", "", 5, siOk, "", eInfo, "Exit code definition load from @" },
    { "DefaultOverwritten", "tool.tec", "-;Fail;A\r\n-;Fail;B\r\n", 5, siFailed, "B (0x5)", eWarning,
        "Default exit code overritten at line 2 in file @" },
    { "TwoFieldsIgnoreTheFile", "tool.tec", "\r\n0;Success;OK\r\n1;Fail\r\n", 1, siOk, "", eError,
        "Invalid value count at line 3 in file @" },
    { "FourFieldsIgnoreTheFile", "tool.tec", "1;Fail;a;b\r\n", 1, siOk, "", eError,
        "Invalid value count at line 1 in file @" },
    { "BadCodeIgnoresTheFile", "tool.tec", "x1;Fail;bad\r\n-;Fail;Unexpected\r\n", 1, siOk, "", eError,
        "Invalid exit code count at line 1 in file @" },
    { "IgnoredFileIsNamed", "tool.tec", "1;Fail\r\n", 1, siOk, "", eError, "Exit code definition ignored from @" },
    { "NameInOtherCase", "TOOL.TEC", "-;Fail;Unexpected\r\n", 1, siFailed, "Unexpected (0x1)", eError,
        "Process finished with 0x1: Unexpected" },
};

void PrintTo(const TTecRow &aRow, std::ostream *aOut)
{
    *aOut << aRow.fsName;
}

class ExecuteTecTest : public ExecuteTest, public ::testing::WithParamInterface<TTecRow>
{
};

TEST_P(ExecuteTecTest, JudgesTheExitCode)
{
    const TTecRow &row = GetParam();
    const QString program = Script("tool.sh", "exit " + QByteArray::number(row.fiExit));
    Tec(row.fsTecName, row.fsTec);
    ASSERT_TRUE(Run({ Step("Run", program, "", "ErrorReport", 10) }));
    EXPECT_EQ(fStation.Image("Run"), row.fiImage);
    // The error text is the definition's text with the exit code in unpadded hex, so 10 gives "ten
    // (0xA)".
    EXPECT_EQ(fStation.ErrorText("Run"), QString::fromUtf8(row.fsErrorText));
    const QString log = QString::fromUtf8(row.fsLog).replace("@", fStation.Path(row.fsTecName));
    EXPECT_TRUE(fMsgs.Has(row.fLogType, log)) << fMsgs.Texts(row.fLogType).join("\n").toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ExecuteTecTest, ::testing::ValuesIn(kTec), [](const auto &aInfo) { return std::string(aInfo.param.fsName); });

TEST_F(ExecuteTest, ExitCodeFileIsParsedOncePerDefinition)
{
    const QString program = Script("tool.sh", "exit 1");
    Tec("tool.tec", "-;Fail;First\r\n");
    // The steps differ in their parameters but share the program, so the second must find the
    // definition already read.
    ASSERT_TRUE(Run({ Step("A", program, "", "ErrorReport", 5), Step("B", program, "x", "ErrorReport", 5) }));
    EXPECT_EQ(fMsgs.Containing(eInfo, "Exit code definition load from").size(), 1);
    EXPECT_EQ(fStation.ErrorText("B"), "First (0x1)");
    // A new load reads the file again.
    Tec("tool.tec", "-;Fail;Second\r\n");
    ASSERT_TRUE(Run({ Step("A", program, "", "ErrorReport", 5) }));
    EXPECT_EQ(fStation.ErrorText("A"), "Second (0x1)");
    // The catcher still holds the messages of the first run, so 2 means one reading per load.
    EXPECT_EQ(fMsgs.Containing(eInfo, "Exit code definition load from").size(), 2);
}

// --- arguments ----------------------------------------------------------------------------

TEST_F(ExecuteTest, ArgumentsAreSplitAtLoadAndFilledAtRun)
{
    // Writes each argument in brackets on its own line, which makes the boundaries and an empty
    // argument visible.
    const QString program = Script("args.sh", "pwd > cwd.txt; printf '[%s]\\n' \"$@\" > args.txt");
    // The value contains a blank, a semicolon, a quote and a command substitution. It is filled in
    // after the split, so it stays within one argument.
    ASSERT_TRUE(Run({ "Sys.AssignVariable(\"Set\"; \"x y; $(touch hacked) 'z\"; Text)",
        Step("Run", program, "\"a b\"   c%Text \"say \"\"hi\"\"\" back\\\\slash \\\"q\\\" \"\"", "", 5) }))
        << fMsgs.Texts(eError).join("\n").toStdString();
    ASSERT_EQ(fStation.Image("Run"), siOk);
    // c%Text becomes one argument starting with "cx y". Doubled quotes inside a quoted part give
    // one quote, and so does \" outside. Backslashes before another character stay as they are,
    // and "" gives an empty argument.
    EXPECT_EQ(TestSupport::ReadFile(fStation.Path("args.txt")),
        "[a b]\n[cx y; $(touch hacked) 'z]\n[say \"hi\"]\n[back\\\\slash]\n[\"q\"]\n[]\n");
    // The file would exist if a shell had evaluated the $(touch hacked) in the value.
    EXPECT_FALSE(QFile::exists(fStation.Path("hacked")));
    // The program runs in its own folder; the canonical path is compared because the temporary
    // folder may be reached through a link.
    EXPECT_EQ(
        TestSupport::ReadFile(fStation.Path("cwd.txt")).trimmed(), QDir(fStation.Path(".")).canonicalPath().toUtf8());
}

// --- options and load-time checks ----------------------------------------------------------

class ExecuteInitTest : public ::testing::Test
{
protected:
    // Written without the execute bit, since loading only checks that the file exists. A test that
    // starts it has to set the bit itself.
    void SetUp() override { ASSERT_TRUE(TestSupport::WriteFile(Program(), "#!/bin/sh\n")); }
    void TearDown() override
    {
        // Both objects are shared by the whole process, so they are released to give the next test
        // a fresh start.
        TValueLog::InstanceRelease();
        TVariableManager::InstanceRelease();
    }
    QString Program() const { return QDir::cleanPath(fDir.path()) + "/tool.sh"; }
    // Binds a parameter line without a script or a run. The result is null if the device returns
    // another type of command.
    TCmdExecute *Bind(const QString &aParameter)
    {
        return dynamic_cast<TCmdExecute *>(fDevice.Command("Execute")->Init("Execute", aParameter));
    }
    QTemporaryDir fDir;
    TDeviceSys fDevice;
};

TEST_F(ExecuteInitTest, OptionsSeparatedByCommasOrBlanksAreEquivalent)
{
    // Empty items between separators are skipped. If two window modes are given the last one wins,
    // as in "Minimized, Normal", and without options the mode is normal and no error text is
    // admitted.
    struct {
        const char *fsOptions;
        EWindowMode feMode;
        bool fbAdmit;
    } rows[] = { { "Minimized,ErrorReport", ewMinimized, true }, { "Minimized ErrorReport", ewMinimized, true },
        { " notactivated ,, ", ewNotActivated, false }, { "Minimized, Normal", ewNormal, false },
        { "", ewNormal, false }, { "\"ErrorReport\"", ewNormal, true } };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.fsOptions);
        TCmdExecute *cmd = Bind(QStringLiteral("\"r\"; %1; ; %2; 3").arg(Program(), row.fsOptions));
        ASSERT_NE(cmd, nullptr);
        EXPECT_EQ(cmd->feWindowMode, row.feMode);
        EXPECT_EQ(cmd->fbAdmitErrorText, row.fbAdmit);
        EXPECT_EQ(cmd->fiWaitTime, 3);
    }
}

TEST_F(ExecuteInitTest, ParameterTextIsKeptAsWritten)
{
    TCmdExecute *cmd = Bind(QStringLiteral("\"r\"; %1;  \"a b\" %Text ; ; -1").arg(Program()));
    EXPECT_EQ(cmd->fsParameter, "\"a b\" %Text");
    // The split happens at load, but %Text stays unfilled until the run.
    EXPECT_EQ(cmd->fArguments, QStringList({ "a b", "%Text" }));
    EXPECT_EQ(cmd->fiWaitTime, -1);
    EXPECT_EQ(TCmdExecute::ExitCodeFileName("/x/y/prog"), "/x/y/prog.tec");
    // Only the last suffix is replaced, and a name without one gets .tec appended.
    EXPECT_EQ(TCmdExecute::ExitCodeFileName("/x/y/prog.v2.sh"), "/x/y/prog.v2.tec");
}

TEST_F(ExecuteInitTest, BadLinesFailWithTheirText)
{
    // The last line has four fields, index 0 to 3, so asking for the wait time at index 4 fails.
    struct {
        const char *fsParameter; // "@" stands for the program
        const char *fsText;
        unsigned fiCode;
    } rows[] = {
        { "\"r\"; @; ; Hidden; 3", "Invalid execute option \"Hidden\"!", 0x116200 },
        { "\"r\"; @; ; Minimized ErrorReport,Fast; 3", "Invalid execute option \"Fast\"!", 0x116200 },
        { "\"r\"; @/../gone.sh; ; ; 3", "File not found: \"@/../gone.sh\"", 0x02010A },
        { "\"r\"; @; ; ; 2.5", "'2.5' is not a valid integer value", 0 },
        { "\"r\"; @; ; ", "Invalid csv index 4 to list count 4!", 0 },
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.fsParameter);
        // Counted before the attempt, because a line that fails must not leave its command behind
        // in the device.
        const int owned = fDevice.OwnedCommandCount();
        QString expected = QString::fromUtf8(row.fsText).replace("@", Program());
        // The message shows the cleaned path, so "tool.sh/../gone.sh" is expected as "gone.sh" in
        // the same folder.
        expected.replace(Program() + "/../gone.sh", QDir::cleanPath(fDir.path()) + "/gone.sh");
        EXPECT_TRUE(TestSupport::RaisesMsg(
            [&] { Bind(QString::fromUtf8(row.fsParameter).replace("@", Program())); }, row.fiCode, expected));
        EXPECT_EQ(fDevice.OwnedCommandCount(), owned);
    }
}

TEST_F(ExecuteInitTest, CancelledExecutionReportsNothing)
{
    const QString marker = QDir::cleanPath(fDir.path()) + "/ended.txt";
    // The sleep keeps the program running while the command is cancelled, and the file it writes
    // afterwards marks its end.
    ASSERT_TRUE(TestSupport::WriteFile(Program(), "#!/bin/sh\nsleep 1; echo x > ended.txt\n"));
    QFile::setPermissions(Program(), QFile::permissions(Program()) | QFileDevice::ExeOwner);
    TCmdExecute *cmd = Bind(QStringLiteral("\"r\"; %1; ; ; 0").arg(Program()));
    int results = 0;
    cmd->OnResult = [&](void *) { ++results; };
    cmd->Execute("r");
    ASSERT_NE(cmd->fExeThread, nullptr);
    // Removed during Cancel, so that only reports arriving after it are counted once the handler
    // is set again.
    cmd->OnResult = nullptr;
    cmd->Cancel();
    cmd->OnResult = [&](void *) { ++results; };
    EXPECT_EQ(cmd->CmdResult, crCancelled);
    EXPECT_EQ(cmd->fExeThread, nullptr);
    // Cancel does not end the program. A late report could come when the program finishes, so the
    // wait for one starts only after that.
    ASSERT_TRUE(TestSupport::WaitFor([&] { return QFile::exists(marker); }));
    // Long enough for a late report to arrive; none must.
    EXPECT_FALSE(TestSupport::WaitFor([&] { return results > 0; }, std::chrono::milliseconds(600)));
    EXPECT_EQ(cmd->CmdResult, crCancelled);
}

} // namespace
