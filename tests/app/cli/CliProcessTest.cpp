// tevrin-cli run as a process on small definitions: its standard output, exit
// status and JUnit report.

#include "TestSupport.h"

#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <gtest/gtest.h>

namespace {

// Starts tevrin-cli as a child process and compares its output, exit status and report files with
// what small definitions should give. A test writes definitions and answer scripts to the
// fixture's temporary folder with Write, hands the paths to Run, and checks the TCliResult it gets
// back; Tree cuts out the step states printed after "--- tree". The expected statuses are 0 for a
// passed run or a clean load, 1 for a failed or stopped run, 2 for load errors, 3 for a cancelled
// load and 4 for usage errors. Run blocks until the child ends, so calls within one test follow
// each other and share one configuration folder.
struct TCliResult {
    // Run replaces -1 with the child's status, or with -2 after a crash. No test expects a
    // negative value, so neither can pass for a real result.
    int ExitCode = -1;
    QStringList Lines; // standard output without the time stamps
    // Kept as one string, unsplit and with nothing removed, because the usage tests compare its
    // beginning.
    QString Stderr;
};

// GoogleTest builds a new fixture for each TEST_F, so files and stored settings do not pass from
// one test to the next. Several Run calls inside one test do share them.
class CliProcessTest : public ::testing::Test
{
protected:
    // A fatal failure here keeps the test body from running, so no test works with a folder that
    // could not be created.
    void SetUp() override { ASSERT_TRUE(fTmp.isValid()); }

    // Returns the path inside the temporary folder. Tests use it both as an argument and inside
    // expected messages, where the program must print it unchanged.
    QString Write(const QString &aName, const QByteArray &aText)
    {
        const QString path = fTmp.filePath(aName);
        // EXPECT, not ASSERT: the ASSERT macros return without a value and so do not compile in a
        // function that returns a QString. After a failure the path is still returned.
        EXPECT_TRUE(TestSupport::WriteFile(path, aText));
        return path;
    }

    // Runs the program once to its end and gathers its output. Text in aStdin reaches the child's
    // standard input, which a test selects as the answer source with "--answers -".
    TCliResult Run(const QStringList &aArgs, const QByteArray &aStdin = QByteArray())
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Moves the configuration folder into the test's own folder, so settings stored by the
        // user who runs the tests neither change the results nor get changed. The rest of the
        // environment is passed on as it is.
        env.insert("XDG_CONFIG_HOME", fTmp.filePath("config"));
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(TEVRIN_CLI_PATH), aArgs);
        EXPECT_TRUE(p.waitForStarted());
        if (!aStdin.isEmpty())
            p.write(aStdin);
        // Closed even when nothing was written: a child that reads its input to the end would
        // otherwise wait until the time limit below.
        p.closeWriteChannel();
        // The limit is in milliseconds, so one minute. If it passes, the failure is recorded, the
        // code goes on, and the QProcess destructor kills the child when Run returns.
        EXPECT_TRUE(p.waitForFinished(60000)) << "tevrin-cli did not end";
        TCliResult r;
        // exitCode() means nothing after a crash, so a crash gets its own value, which differs
        // from each status the tests expect.
        r.ExitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
        // Anchored to the line start: "12:34:56.789 Info: x" becomes "Info: x", while a time later
        // in a line stays. Lines without a stamp, such as those of the tree, are left alone.
        static const QRegularExpression stamp(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d "));
        // The loop variable is a copy because remove() changes the string in place. Empty parts
        // are skipped, so blank output lines do not show up in Lines; trailing spaces do stay, and
        // the tree comparisons need them.
        for (QString line : QString::fromUtf8(p.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts))
            r.Lines << line.remove(stamp);
        r.Stderr = QString::fromUtf8(p.readAllStandardError());
        return r;
    }

    // Returns the lines after the first line that is exactly "--- tree". With { "Info: x", "---
    // tree", "ok 1. A" } the marker is at 1 and mid(2) gives { "ok 1. A" }.
    static QStringList Tree(const TCliResult &r)
    {
        const qsizetype at = r.Lines.indexOf(QStringLiteral("--- tree"));
        // Without a marker the list is empty, not an error. Tests use that to check that no tree
        // was printed, and must check for it before they call first().
        return at < 0 ? QStringList() : r.Lines.mid(at + 1);
    }

    // Removes the folder with its contents when the fixture is destroyed, after the child has been
    // waited for.
    QTemporaryDir fTmp;
};

const QByteArray kPassing = "Set(FileInfo;\"Board\";\"1.0\")\n"
                            "Set(Integer;N)\n"
                            "Device.Create(SystemControl;Sys)\n"
                            "Test.Case(\"Power up\";Expanded)\n"
                            "{\n"
                            "Sys.Beep()\n"
                            "Sys.Dialog(\"Switch on the board\";Board;Is it on?;ButtonYesNo)\n"
                            "}\n"
                            "Test.Final(\"Cleanup\")\n"
                            "{\n"
                            "Sys.Calculate(\"n\";1 + 1;N)\n"
                            "}\n";

TEST_F(CliProcessTest, CheckPrintsTheLoadAndTheTree)
{
    // check loads without running, so no answers are needed for the dialog and each node below is
    // still "not-run".
    const TCliResult r = Run({ "check", Write("a.tvd", kPassing) });
    EXPECT_EQ(r.ExitCode, 0) << r.Lines.join('\n').toStdString();
    EXPECT_TRUE(r.Lines.contains("Info: Test process loaded successfully."));
    // Sys.Beep() has no name, so its line ends in the number, a dot and a space. Dropping that
    // space from the expected text breaks the match.
    EXPECT_EQ(Tree(r),
        (QStringList { "not-run 1. Power up", "not-run 1.1. ", "not-run 1.2. Switch on the board", "not-run 2. Cleanup",
            "not-run 2.1. n" }));
}

TEST_F(CliProcessTest, RunPassesWithScriptedAnswerAndWritesJUnit)
{
    const QString junit = fTmp.filePath("r.xml");
    // The "# comment" line in the script is not taken as an answer: the dialog gets "Yes", as the
    // log line checked below shows.
    const TCliResult r = Run({ "run", "--answers", Write("ans.txt", "# comment\nYes\n"), "--junit", junit, "--operator",
        "Ann", Write("a.tvd", kPassing) });
    EXPECT_EQ(r.ExitCode, 0) << r.Lines.join('\n').toStdString();
    EXPECT_TRUE(r.Lines.contains("Info: Operator answer \"Yes\" to \"Board: Is it on?\""));
    EXPECT_TRUE(r.Lines.contains("Info: Test process successfully finished"));
    EXPECT_EQ(Tree(r),
        (QStringList {
            "ok 1. Power up", "done 1.1. ", "ok 1.2. Switch on the board", "ok 2. Cleanup", "done 2.1. n" }));

    QXmlStreamReader xml(TestSupport::ReadFile(junit));
    int suites = 0, cases = 0, failures = 0;
    // Malformed XML also makes atEnd() true, so the loop ends either way and hasError() afterwards
    // tells the two apart.
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            // Each comparison adds 1 or 0, so the three counters are filled in one pass over the
            // start elements.
            suites += xml.name() == QLatin1String("testsuite");
            cases += xml.name() == QLatin1String("testcase");
            failures += xml.name() == QLatin1String("failure");
        }
    }
    EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    // The two suites match the case "Power up" and the final case "Cleanup"; the three test cases
    // match their steps, one beep, one dialog and one calculation.
    EXPECT_EQ(suites, 2);
    EXPECT_EQ(cases, 3);
    EXPECT_EQ(failures, 0);
}

// A step's time in the report is at least its wait (a coarse timer may fire
// a little early), in every run of several.
TEST_F(CliProcessTest, JUnitTimesEachStepOfTheLastRun)
{
    const QString junit = fTmp.filePath("r.xml");
    const TCliResult r = Run({ "run", "--runs", "2", "--junit", junit,
        Write("a.tvd",
            "Device.Create(SystemControl;Sys)\nTest.Case(\"Case\")\n{\n"
            "Sys.Delay(\"Wait\";120)\n}\n") });
    ASSERT_EQ(r.ExitCode, 0) << r.Lines.join('\n').toStdString();
    QXmlStreamReader xml(TestSupport::ReadFile(junit));
    QStringList times;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement() && xml.name() == QLatin1String("testcase"))
            times << xml.attributes().value(QLatin1String("time")).toString();
    }
    // Two runs of a one-step definition leave one entry, so the report does not add the runs up.
    // ASSERT, because times[0] below needs an element.
    ASSERT_EQ(times.size(), 1);
    // The wait is 120 ms, 0.12 in the report's seconds; 0.11 leaves 10 ms for an early timer.
    EXPECT_GE(times[0].toDouble(), 0.11) << times[0].toStdString();
}

TEST_F(CliProcessTest, FailedDialogEndsTheRunWithFailures)
{
    const QString junit = fTmp.filePath("r.xml");
    // "No" fails the dialog step and with it the case "Power up". The final case still runs and
    // stays "ok", while the exit status turns to 1.
    const TCliResult r
        = Run({ "run", "--answers", Write("ans.txt", "No\n\n"), "--junit", junit, Write("a.tvd", kPassing) });
    EXPECT_EQ(r.ExitCode, 1) << r.Lines.join('\n').toStdString();
    EXPECT_TRUE(r.Lines.contains("Error: Failure occured in test case \"1.2. Switch on the board\""));
    EXPECT_TRUE(r.Lines.contains("Info: Test process ended with 1 Error(s)"));
    EXPECT_EQ(Tree(r),
        (QStringList {
            "failed 1. Power up", "done 1.1. ", "failed 1.2. Switch on the board", "ok 2. Cleanup", "done 2.1. n" }));
    const QByteArray report = TestSupport::ReadFile(junit);
    // Compares the raw text, since the reason has to appear both in the message attribute and as
    // the element's content.
    EXPECT_TRUE(report.contains("<failure message=\"Closed with [No]\">Closed with [No]</failure>")) << report.data();
}

TEST_F(CliProcessTest, LoadErrorsStopTheRunUnlessSkipped)
{
    const QByteArray text = kPassing + "Dut.Send(\"x\";a)\n";
    const QString file = Write("a.tvd", text);
    const TCliResult check = Run({ "check", file });
    EXPECT_EQ(check.ExitCode, 2);
    EXPECT_TRUE(check.Lines.contains(
        "> Error: " + file + ", 13: Device \"Dut\" not declared, command \"Send\" skipped. (06040A:0)"))
        << check.Lines.join('\n').toStdString();
    EXPECT_TRUE(Tree(check).isEmpty());

    const TCliResult run = Run({ "run", file });
    // run refuses the file with the same status as check, and the missing START line shows that no
    // step was begun.
    EXPECT_EQ(run.ExitCode, 2);
    EXPECT_FALSE(run.Lines.join('\n').contains("START"));

    const TCliResult skipped = Run({ "run", "--skip-errors", "--answers", Write("ans.txt", "Yes\n"), file });
    EXPECT_EQ(skipped.ExitCode, 0) << skipped.Lines.join('\n').toStdString();
    // The skipped command stays in the tree as a "dummy" node. It is number 3 because "Power up"
    // and "Cleanup" are 1 and 2, and it does not fail the run.
    EXPECT_TRUE(Tree(skipped).contains("dummy 3. x"));
}

// A key goes to an action by its caption exactly as the window takes it,
// though headless no one presses it.
TEST_F(CliProcessTest, KeyAssignmentsTakeTheWindowsCaptions)
{
    // Captions must match in full: "&Open..." is found but "Open..." is not, and the home page
    // entry needs the text after the colon. Its error shows the caption without the trailing space
    // given in the definition.
    const struct {
        const char *name;
        const char *caption;
        const char *error; // empty: loads
    } rows[] = {
        { "home_page", "Open Home Page: Orv Software Design", "" },
        { "accelerator_mark", "&Open...", "" },
        { "plain_caption", "Start", "" },
        { "mark_left_out", "Open...", "Function \"Open...\" not found in menu! (06021E:0)" },
        { "home_page_without_maker", "Open Home Page: ", "Function \"Open Home Page:\" not found in menu! (06021E:0)" },
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        const QString file
            = Write("keys.tvd", "Set(KeyCodeToFunction; 112; " + QByteArray(row.caption) + ")\n" + kPassing);
        const TCliResult r = Run({ "check", file });
        const QString log = r.Lines.join('\n');
        // Tests the first character, so an empty error text marks a row that must load.
        if (*row.error == 0) {
            EXPECT_EQ(r.ExitCode, 0) << log.toStdString();
            continue;
        }
        EXPECT_EQ(r.ExitCode, 2);
        EXPECT_TRUE(r.Lines.contains("> Error: " + file + ", 1: " + row.error)) << log.toStdString();
    }
}

TEST_F(CliProcessTest, UsageErrorsAndMissingFiles)
{
    // The unknown option row names a file that was not written, yet the option is what gets
    // reported, so the options are checked before the file is looked for.
    const struct {
        const char *name;
        QStringList args;
        const char *stderrText;
    } rows[] = {
        { "no_command", {}, "tevrin-cli: missing command (check, run, sockets, devices, results, report or fleet)" },
        { "unknown_option", { "run", "--bogus", "x.tvd" }, "tevrin-cli: unknown option --bogus" },
        { "missing_file", { "check", "/nonexistent/x.tvd" }, "tevrin-cli: file not found: /nonexistent/x.tvd" },
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        const TCliResult r = Run(row.args);
        EXPECT_EQ(r.ExitCode, 4);
        // Only the beginning is compared, so more text may follow the message.
        EXPECT_TRUE(r.Stderr.startsWith(QString::fromUtf8(row.stderrText))) << r.Stderr.toStdString();
    }
}

TEST_F(CliProcessTest, DefineDocumentAnswers)
{
    Write("doc.htm", "<html></html>");
    // The answer to the define document decides which symbols exist while loading.
    // "Parameter:FAST&MODE=2" defines FAST, so #ifdef keeps the case "Fast"; an empty parameter
    // list leaves the case "Slow".
    const QByteArray text = "#showdefinedoc TVD:doc.htm\n"
                            "Device.Create(SystemControl;Sys)\n"
                            "#ifdef FAST\n"
                            "Test.Case(\"Fast\")\n"
                            "#else\n"
                            "Test.Case(\"Slow\")\n"
                            "#endif\n"
                            "{\n"
                            "Sys.Beep()\n"
                            "}\n";
    const QString file = Write("d.tvd", text);
    // A null firstNode marks the rows whose load is cancelled; those expect status 3 and the
    // cancel line instead of a tree.
    const struct {
        const char *name;
        const char *answer;
        int exitCode;
        const char *firstNode;
    } rows[] = {
        { "parameter", "Parameter:FAST&MODE=2", 0, "not-run 1. Fast" },
        { "no_parameter", "Parameter:", 0, "not-run 1. Slow" },
        { "cancelled", "Cancelled", 3, nullptr },
        { "abandon", "Abandon", 3, nullptr },
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        // "-" makes the program read the answers from standard input, so this is the test that
        // covers Run's aStdin.
        const TCliResult r = Run({ "check", "--answers", "-", file }, QByteArray(row.answer) + "\n");
        EXPECT_EQ(r.ExitCode, row.exitCode) << r.Lines.join('\n').toStdString();
        if (row.firstNode != nullptr) {
            // first() must not be called on an empty list, so a missing tree ends the test here.
            ASSERT_FALSE(Tree(r).isEmpty());
            EXPECT_EQ(Tree(r).first(), QString::fromLatin1(row.firstNode));
        } else {
            EXPECT_TRUE(r.Lines.contains("Info: File loading cancelled: \"" + file + "\""))
                << r.Lines.join('\n').toStdString();
        }
    }
}

TEST_F(CliProcessTest, MissingAnswersEscapeThenStopAndFinalCasesStillRun)
{
    const QByteArray text = "Device.Create(SystemControl;Sys)\n"
                            "Test.Case(\"Ask\")\n"
                            "{\n"
                            "Sys.Dialog(\"first\";T;One?;ButtonOkCancel)\n"
                            "Sys.Dialog(\"second\";T;Two?;ButtonOk)\n"
                            "Sys.Beep()\n"
                            "}\n"
                            "Test.Final(\"End\")\n"
                            "{\n"
                            "Sys.Beep()\n"
                            "}\n";
    // No "Set(ErrorReport" line, so no report is asked after the failure:
    // the second missing answer is the second dialog's, and the process
    // stops before the step after it.
    const TCliResult r = Run({ "run", "--end-on-failure", "off", Write("m.tvd", text) });
    EXPECT_EQ(r.ExitCode, 1) << r.Lines.join('\n').toStdString();
    EXPECT_TRUE(r.Lines.contains("Error: No operator answer left for \"T: One?\""));
    EXPECT_TRUE(r.Lines.contains("Error: No operator answer left for \"T: Two?\""));
    EXPECT_TRUE(r.Lines.filter("Error report").isEmpty());
    EXPECT_TRUE(r.Lines.contains("Info: Process stopped by user at \"1.3. \""));
    // Escape fails "first", which has a Cancel button, but passes "second", which has OK alone.
    // The step where the process was stopped is marked failed, and the final case still runs.
    EXPECT_EQ(Tree(r),
        (QStringList {
            "failed 1. Ask", "failed 1.1. first", "ok 1.2. second", "failed 1.3. ", "ok 2. End", "done 2.1. " }));
}

TEST_F(CliProcessTest, FailuresWithoutAReportLineAskNothingAndEveryStepRuns)
{
    // A CI run: the stored settings (error report option on), no answers.
    const QByteArray text = "Device.Create(SystemControl;Sys)\n"
                            "Test.Case(\"Checks\")\n"
                            "{\n"
                            "Sys.Evaluate(\"one\";1 = 2)\n"
                            "Sys.Evaluate(\"two\";1 = 2)\n"
                            "Sys.Evaluate(\"three\";1 = 2)\n"
                            "Sys.Beep()\n"
                            "}\n"
                            "Test.Final(\"End\")\n"
                            "{\n"
                            "Sys.Beep()\n"
                            "}\n";
    const TCliResult r = Run({ "run", "--end-on-failure", "off", Write("three.tvd", text) });
    EXPECT_EQ(r.ExitCode, 1) << r.Lines.join('\n').toStdString();
    EXPECT_TRUE(r.Lines.filter("Process stopped by user").isEmpty()) << r.Lines.join('\n').toStdString();
    EXPECT_TRUE(r.Lines.filter("No operator answer").isEmpty());
    // One error for each of the three false evaluations. The beep after them is "done", so no
    // failure cut the case short.
    EXPECT_TRUE(r.Lines.contains("Info: Test process ended with 3 Error(s)"));
    EXPECT_EQ(Tree(r),
        (QStringList { "failed 1. Checks", "failed 1.1. one", "failed 1.2. two", "failed 1.3. three", "done 1.4. ",
            "ok 2. End", "done 2.1. " }));
}

TEST_F(CliProcessTest, BreakAndPauseKeysFromTheScript)
{
    const QByteArray text = "Device.Create(SystemControl;Sys)\n"
                            "Test.Case(\"Flow\")\n"
                            "{\n"
                            "Sys.Break(\"brk\")\n"
                            "Sys.Pause(\"key\")\n"
                            "Sys.Break(\"brk2\")\n"
                            "Sys.Beep()\n"
                            "}\n";
    // The second Break has no answer left: the run still goes on to its end.
    const TCliResult r
        = Run({ "run", "--answers", Write("k.tvd.txt", "<Continue>\n0x20\n<Enter>\n"), Write("k.tvd", text) });
    EXPECT_EQ(r.ExitCode, 0) << r.Lines.join('\n').toStdString();
    EXPECT_TRUE(r.Lines.contains("Info: Keyboard key 0x20 not taken")) << r.Lines.join('\n').toStdString();
    EXPECT_EQ(Tree(r), (QStringList { "ok 1. Flow", "done 1.1. brk", "ok 1.2. key", "done 1.3. brk2", "done 1.4. " }));
    // One such line for each of the two Breaks, so the unanswered one continued as well.
    EXPECT_EQ(r.Lines.filter("CONTINUE (").size(), 2);
}

TEST_F(CliProcessTest, RepeatedRunsAndQuietOutput)
{
    const TCliResult r = Run({ "run", "--runs", "3", "--quiet", "--answers", Write("ans.txt", "Yes\nYes\nYes\n"),
        Write("a.tvd", kPassing) });
    EXPECT_EQ(r.ExitCode, 0);
    // With --quiet the marker is the very first line, so no log line came before the tree.
    EXPECT_EQ(r.Lines.first(), QStringLiteral("--- tree"));
    // The third run lacks nothing; a fourth answer would be unused.
    const TCliResult runs
        = Run({ "run", "--runs", "2", "--answers", Write("ans2.txt", "Yes\nNo\n"), Write("b.tvd", kPassing) });
    EXPECT_EQ(runs.ExitCode, 1); // the worst run counts
    EXPECT_EQ(runs.Lines.filter(QRegularExpression("^Info: START \\(")).size(), 2);
}

TEST_F(CliProcessTest, OpenTvdWithAutoStartRunsTheNextDefinition)
{
    Write("second.tvd", "Device.Create(SystemControl;Sys)\nTest.Case(\"Second\")\n{\nSys.Beep()\n}\n");
    const QByteArray first = "Device.Create(SystemControl;Sys)\n"
                             "Test.Case(\"First\")\n"
                             "{\n"
                             "Sys.OpenTVD(\"next\";TVD:second.tvd;AutoStart)\n"
                             "}\n";
    // The bare name second.tvd lies beside first.tvd. Run sets no working folder for the child, so
    // the name is not looked up through one chosen here.
    const TCliResult r = Run({ "run", Write("first.tvd", first) });
    EXPECT_EQ(r.ExitCode, 0) << r.Lines.join('\n').toStdString();
    // The tree belongs to the opened definition; nothing of "First" remains in it.
    EXPECT_EQ(Tree(r), (QStringList { "ok 1. Second", "done 1.1. " }));
}

TEST_F(CliProcessTest, MissingAnswersGoOnStoppingInLaterRunsWhileFinalCasesRun)
{
    // The loop asks until it is stopped. The second run starts with two
    // answers already missing: its first missing answer must stop it too, and
    // the final case's own missing answer must not cut the final case short.
    const QByteArray text = "Device.Create(SystemControl;Sys)\n"
                            "Test.Case(\"Ask\")\n"
                            "{\n"
                            "Sys.Dialog(\"q\";T;Again?;ButtonOk)\n"
                            "Sys.Goto(\"again\";Ask)\n"
                            "}\n"
                            "Test.Final(\"End\")\n"
                            "{\n"
                            "Sys.Dialog(\"bye\";T;Bye?;ButtonOk)\n"
                            "Sys.Beep()\n"
                            "}\n";
    const TCliResult r = Run({ "run", "--runs", "2", Write("loop.tvd", text) });
    EXPECT_EQ(r.ExitCode, 1) << r.Lines.join('\n').toStdString();
    EXPECT_EQ(r.Lines.filter(QRegularExpression("^Info: START \\(")).size(), 2);
    // One stop in each run, at the Goto after the dialog, so the loop does not go on without
    // answers.
    EXPECT_EQ(r.Lines.count("Info: Process stopped by user at \"1.2. again\""), 2);
    EXPECT_EQ(r.Lines.count("Error: No operator answer left for \"T: Bye?\""), 2);
    // "bye" passes because its box has OK alone, and the beep after it is "done": the final case
    // ran to its end despite the missing answer.
    EXPECT_EQ(Tree(r),
        (QStringList { "failed 1. Ask", "ok 1.1. q", "failed 1.2. again", "ok 2. End", "ok 2.1. bye", "done 2.2. " }));
}

TEST_F(CliProcessTest, DefineDocumentWithoutAnswerIsCancelled)
{
    Write("doc.htm", "<html></html>");
    const QString file = Write("d.tvd",
        "#showdefinedoc TVD:doc.htm\n"
        "Device.Create(SystemControl;Sys)\n"
        "Test.Case(\"A\")\n{\nSys.Beep()\n}\n");
    const TCliResult r = Run({ "run", file });
    // A missing answer ends the load with the same status as the answer "Cancelled", and the error
    // names the document that was to be answered.
    EXPECT_EQ(r.ExitCode, 3) << r.Lines.join('\n').toStdString();
    EXPECT_TRUE(
        r.Lines.contains("Error: No operator answer left for \"Define document " + fTmp.filePath("doc.htm") + "\""))
        << r.Lines.join('\n').toStdString();
    EXPECT_TRUE(r.Lines.contains("Info: File loading cancelled: \"" + file + "\""));
    EXPECT_FALSE(r.Lines.join('\n').contains("START"));
}

// One test case with the given steps and a final case "F" with one beep.
QByteArray CaseWithFinal(const char *aCase, const QByteArray &aSteps)
{
    // The parts are joined as they are, so aSteps must end with a newline or the closing brace
    // lands on the last step's line. The steps are numbered from 1.1, the final case is 2 and its
    // beep 2.1.
    return "Device.Create(SystemControl;Sys)\nTest.Case(\"" + QByteArray(aCase) + "\")\n{\n" + aSteps
        + "}\nTest.Final(\"F\")\n{\nSys.Beep()\n}\n";
}

TEST_F(CliProcessTest, PauseAnswersStepAndStop)
{
    const QByteArray text = CaseWithFinal("Flow", "Sys.Break(\"brk\")\nSys.Beep()\nSys.Beep()\n");
    // treeLines need not be the whole tree: step_then_stop, for example, leaves the state of 1.3
    // open.
    const struct {
        const char *name;
        const char *answers;
        int exitCode;
        QStringList treeLines; // lines the tree must hold
        int pauseAnswers;
    } rows[] = {
        // The step runs the node after the Break; its pause has no answer
        // left and continues.
        { "step", "<Step>\n", 0, { "done 1.1. brk", "done 1.2. ", "done 1.3. ", "ok 2. F", "done 2.1. " }, 1 },
        { "stop", "<Stop>\n", 1, { "not-run 1.2. ", "not-run 1.3. ", "ok 2. F", "done 2.1. " }, 1 },
        { "step_then_stop", "<Step>\n<Stop>\n", 1, { "done 1.2. ", "ok 2. F", "done 2.1. " }, 2 },
    };
    const QString file = Write("p.tvd", text);
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        const TCliResult r = Run({ "run", "--answers", Write("p.txt", row.answers), file });
        EXPECT_EQ(r.ExitCode, row.exitCode) << r.Lines.join('\n').toStdString();
        // Counts answers actually taken for a pause. The "step" row gives 1, not 2, because the
        // second pause finds the script empty.
        EXPECT_EQ(r.Lines.filter(QRegularExpression("^Info: Operator answer \"<(Step|Stop)>\" to \"Process paused\"$"))
                      .size(),
            row.pauseAnswers);
        for (const QString &line : row.treeLines)
            EXPECT_TRUE(Tree(r).contains(line)) << line.toStdString() << "\n" << Tree(r).join('\n').toStdString();
    }
}

TEST_F(CliProcessTest, InputBoxesTakeTextOrEscape)
{
    const QByteArray text = "Device.Create(SystemControl;Sys)\n"
                            "Test.Case(\"In\")\n"
                            "{\n"
                            "Sys.Dialog.Input.String(\"sn\";T;Serial?;SN1;SN*)\n"
                            "Sys.Dialog.Input.Value(\"v\";T;Value?;Again?;0;1;5)\n"
                            "}\n";
    // <Esc> keeps the default; a value that is no number is asked again.
    const TCliResult r = Run({ "run", "--answers", Write("i.txt", "<Esc>\nabc\n3\n"), Write("i.tvd", text) });
    EXPECT_EQ(r.ExitCode, 0) << r.Lines.join('\n').toStdString();
    EXPECT_TRUE(r.Lines.contains("Info: Input Passed: Expected= \"SN*\" Input= \"SN1\""));
    // The accepted answer is logged under "Again?", not "Value?": the repeated question uses its
    // own text.
    EXPECT_TRUE(r.Lines.contains("Info: Operator answer \"3\" to \"T: Again?\""));
    EXPECT_EQ(Tree(r), (QStringList { "ok 1. In", "ok 1.1. sn", "ok 1.2. v" }));
}

TEST_F(CliProcessTest, TraceAndDebugLinesOnlyWhenAsked)
{
    const QString file = Write("a.tvd", kPassing);
    const struct {
        const char *name;
        QStringList options;
        bool trace;
        bool debug;
    } rows[] = {
        { "neither", {}, false, false },
        { "trace", { "--trace" }, true, false },
        { "debug", { "--debug" }, false, true },
        { "both", { "--trace", "--debug" }, true, true },
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        const TCliResult r
            = Run(QStringList { "run", "--answers", Write("ans.txt", "Yes\n") } + row.options + QStringList { file });
        EXPECT_EQ(r.ExitCode, 0);
        // Comparing with the flag tests both directions: the lines must be there when the option
        // is given and absent when it is not.
        EXPECT_EQ(!r.Lines.filter(QRegularExpression("^Trace: ")).isEmpty(), row.trace);
        EXPECT_EQ(!r.Lines.filter(QRegularExpression("^Debug: ")).isEmpty(), row.debug);
        EXPECT_TRUE(r.Lines.filter(QRegularExpression("^Hint: ")).isEmpty());
    }
}

TEST_F(CliProcessTest, OpenedDefinitionThatDoesNotLoadGivesItsExitStatus)
{
    Write("doc.htm", "<html></html>");
    Write("bad.tvd", "Device.Create(SystemControl;Sys)\nTest.Case(\"Bad\")\n{\nDut.Send(\"x\";a)\n}\n");
    Write("doc.tvd",
        "#showdefinedoc TVD:doc.htm\nDevice.Create(SystemControl;Sys)\nTest.Case(\"D\")\n{\nSys.Beep()\n}\n");
    const struct {
        const char *name;
        const char *target;
        const char *answers;
        int exitCode;
    } rows[] = {
        { "load_errors", "bad.tvd", "", 2 },
        { "cancelled", "doc.tvd", "Cancelled\n", 3 },
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        const QByteArray first = "Device.Create(SystemControl;Sys)\nTest.Case(\"First\")\n{\n"
                                 "Sys.OpenTVD(\"next\";TVD:"
            + QByteArray(row.target) + ";AutoStart)\n}\n";
        // first.tvd itself loads and starts; the status comes from the definition it opens, 2 for
        // load errors and 3 for a cancelled document, as if that file had been given directly.
        const TCliResult r = Run({ "run", "--answers", Write("o.txt", row.answers), Write("first.tvd", first) });
        EXPECT_EQ(r.ExitCode, row.exitCode) << r.Lines.join('\n').toStdString();
        EXPECT_TRUE(Tree(r).isEmpty());
    }
}

TEST_F(CliProcessTest, MessageBoxAnswersByCaption)
{
    // state and errorLine are independent: the unanswered OK box logs an error and still passes
    // with status 0. A null errorLine means that no line is checked, not that no error was logged.
    const struct {
        const char *name;
        const char *buttons;
        const char *answers;
        const char *state;
        const char *errorLine;
    } rows[] = {
        { "yes", "ButtonYesNo", "Yes\n", "ok", nullptr },
        { "no", "ButtonYesNo", "No\n\n", "failed", nullptr },
        { "caption_in_any_case", "ButtonOkCancel", "ok\n", "ok", nullptr },
        // An answer that names no button is answered as Escape: No here.
        { "unknown_caption", "ButtonYesNo", "Maybe\n\n", "failed",
            "Error: Answer \"Maybe\" names no button of \"T: Q?\"" },
        // Escape closes a box with OK only as OK.
        { "no_answer_ok_box", "ButtonOk", "", "ok", "Error: No operator answer left for \"T: Q?\"" },
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        const QByteArray text = CaseWithFinal("M", "Sys.Dialog(\"q\";T;Q?;" + QByteArray(row.buttons) + ")\n");
        const TCliResult r = Run({ "run", "--answers", Write("m.txt", row.answers), Write("m.tvd", text) });
        // The dialog is the sole step that can fail here, so its state alone decides the exit
        // status.
        EXPECT_EQ(r.ExitCode, QLatin1String(row.state) == QLatin1String("ok") ? 0 : 1)
            << r.Lines.join('\n').toStdString();
        EXPECT_TRUE(Tree(r).contains(QString::fromLatin1(row.state) + " 1.1. q")) << Tree(r).join('\n').toStdString();
        if (row.errorLine != nullptr) {
            EXPECT_TRUE(r.Lines.contains(QString::fromUtf8(row.errorLine))) << r.Lines.join('\n').toStdString();
        }
    }
}

} // namespace
