/*
 * Drives the main window the way a user or a launcher does, through actions, shortcuts, tree
 * clicks and command line arguments, and checks panels, tree images, protocol lines and action
 * states. A test prepares settings and files, gets its window from Make(), loads a definition and
 * then waits with WaitFor() or WaitState(), since a run goes on while events are processed.
 * Settings live in the TRegIO singleton: a value set there is lost on InstanceRelease() unless it
 * was saved first. Dialog answers are queued in FAnswers before the call that opens the dialog,
 * and Seen then tells which dialogs came up.
 */
#include "UiTestSupport.h"

#include "TestSupport.h"

#include "engine/Job.h"
#include "engine/TestTree.h"
#include "engine/WindowActions.h"
#include "foundation/EscTaggedString.h"
#include "foundation/Msg.h"
#include "foundation/RegIO.h"
#include "ui/ProtocolList.h"
#include "ui/TestTreeView.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QStatusBar>
#include <QTest>
#include <QToolBar>

#include <functional>

namespace {

using MainWindowTest = TWindowTest;

// The texts of the tree's rows in the order shown, children after parents.
QStringList ShownTexts(const QTreeView &aView)
{
    // Reads the model the view shows, not the engine's tree, so a test sees what the user sees.
    // The walk is depth first: a row's text is added before its children are visited, which gives
    // "1. Checks", "1.1. Passes", "1.2. Fails", "2. Finish".
    QStringList texts;
    const QAbstractItemModel *shown = aView.model();
    // A std::function, because the lambda calls itself and a lambda held in an auto variable
    // cannot name itself in its own body.
    const std::function<void(const QModelIndex &)> walk = [&](const QModelIndex &aParent) {
        for (int row = 0; row < shown->rowCount(aParent); ++row) {
            texts << shown->index(row, 0, aParent).data().toString();
            walk(shown->index(row, 0, aParent));
        }
    };
    // The invalid index stands for the root, whose children are the top level rows.
    walk(QModelIndex());
    return texts;
}

// The state before any file is loaded. Later tests compare against it: a refused load has to bring
// the window title back to the one expected here.
TEST_F(MainWindowTest, StartUpLayoutActionsAndEscapeTags)
{
    // Written before the window is made, so that the two page addresses checked below name files
    // that exist. Without the error page its address becomes about:blank, as the load error test
    // shows.
    WriteUiPages();
    TfrmMain &w = Make();
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Tevrin"));
    EXPECT_EQ(w.HeaderPanel()->text(), QStringLiteral("  Test Case: No test case in process"));
    EXPECT_EQ(w.FileLabelPanel()->text(), QStringLiteral("  Test file label"));
    EXPECT_EQ(w.IndicatorPanel()->height(), 0);
    EXPECT_EQ(w.UiReadyHtml(), ProgramPath(QStringLiteral("Ui/Ready.html")));
    EXPECT_EQ(w.UiScriptErrorHtml(), ProgramPath(QStringLiteral("Ui/ScriptError.html")));
    EXPECT_EQ(w.Runner()->ProcessState(), psNoProcess);
    // No process: only the file actions work.
    for (QAction *a : { w.acProcessStart, w.acProcessStep, w.acProcessPause, w.acProcessContinue, w.acProcessStop,
             w.acProcessReset, w.acProcessBreak, w.acProcessDisableEnable })
        EXPECT_FALSE(a->isEnabled()) << a->text().toStdString();
    EXPECT_TRUE(w.acFileOpen->isEnabled());
    EXPECT_TRUE(w.acFileReload->isEnabled());
    EXPECT_EQ(w.acProcessStart->shortcut(), QKeySequence(Qt::Key_F5));
    EXPECT_EQ(w.acProcessStop->shortcut(), QKeySequence(Qt::Key_F9));
    EXPECT_EQ(w.acProcessPause->statusTip(), QStringLiteral("Pause test process at next test case"));
    // The debug option stays hidden unless the program is started with +DebugOn.
    EXPECT_FALSE(w.acViewMsgDebug->isVisible());
    // The tool bar: 13 buttons and 7 separators in their order.
    QStringList bar;
    // Separators are written as "|", so a single string comparison covers the buttons, their order
    // and their grouping.
    for (QAction *a : w.ToolBar()->actions())
        bar << (a->isSeparator() ? QStringLiteral("|") : a->text());
    EXPECT_EQ(bar.join(QLatin1Char(',')),
        QStringLiteral("&Open...,Reload,|,Reset,|,Start,|,Step,Pause,Continue,|,Stop,|,Set Break Point,|,"
                       "Toggle disable/enable test case,|,Expand Test Case List,Expand Default Test Case List,"
                       "Collapse Test Case List"));
    // The expected text is split after \x02 because a hex escape takes in all hex digits that
    // follow: "\x0212" would be one character instead of STX and the digits 12.
    EXPECT_EQ(TEscTaggedString::Transform(QStringLiteral("\\STX12\\ETX\\r\\n\\NAK")),
        QStringLiteral("\x02"
                       "12\x03\r\n\x15"));
}

TEST_F(MainWindowTest, LoadShowsTreeLabelCaptionAndReadyActions)
{
    // The load below goes through LoadFile() directly, with no dialog, and has finished when that
    // call returns: the state is asserted without waiting.
    WriteUiPages();
    TfrmMain &w = Make();
    const QString file = WriteDefinition(QStringLiteral("fixture.tvd"), FixtureDefinition(false));
    w.LoadFile(file);
    ASSERT_EQ(w.Runner()->ProcessState(), psReady);
    // The title of a clean load holds the full path. A load with errors shows the bare file name
    // instead.
    EXPECT_EQ(w.windowTitle(), QStringLiteral(" Tevrin - ") + file);
    EXPECT_EQ(w.toolTip(), QStringLiteral("Loaded File: \"%1\"").arg(file));
    EXPECT_EQ(w.FileLabelPanel()->text(), QStringLiteral("  UI fixture"));
    EXPECT_EQ(w.FileLabelPanel()->toolTip(), QStringLiteral("Test File Label: \"UI fixture\"; Version: 2.1"));
    EXPECT_EQ(w.CurrentFileName(), file);
    EXPECT_EQ(w.RecentFiles(), QStringList { file });
    EXPECT_TRUE(Logged(QStringLiteral("Info: Test process loaded successfully.")));
    EXPECT_EQ(ShownTexts(*w.TreeView()),
        (QStringList { "1. Checks", "1.1. Passes", "1.2. Fails", "2. Finish", "2.1. Final" }));
    // A loaded step starts as not run. The parent is open without a click, so its steps are
    // visible at once.
    EXPECT_EQ(ShownImage(QStringLiteral("Passes")), siNotRun);
    EXPECT_TRUE(w.TreeView()->isExpanded(w.TreeView()->IndexOf(Node(QStringLiteral("Checks")))));
    // Both Start and Continue are available in the ready state, while Stop needs a running
    // process.
    EXPECT_TRUE(w.acProcessStart->isEnabled());
    EXPECT_TRUE(w.acProcessContinue->isEnabled());
    EXPECT_FALSE(w.acProcessStop->isEnabled());
}

TEST_F(MainWindowTest, F5RunsTheProcessAndTheTreeShowsPassedAndFailed)
{
    // The fixture holds a failing step, and the checks below need the run to go on past it to the
    // case "2. Finish".
    TRegIO::Instance()->EndOnFailure = false;
    TfrmMain &w = Make();
    w.LoadFile(WriteDefinition(QStringLiteral("fixture.tvd"), FixtureDefinition(false)));
    ASSERT_EQ(w.Runner()->ProcessState(), psReady);
    PressKey(Qt::Key_F5);
    EXPECT_TRUE(Logged(QStringLiteral("Info: START (")));
    // The end line and the return to psReady are waited for separately, so the test does not
    // depend on which of the two comes first.
    ASSERT_TRUE(TestSupport::WaitFor([&] { return Logged(QStringLiteral("Test process ended with 1 Error(s)")); }));
    EXPECT_TRUE(WaitState(psReady));
    EXPECT_EQ(ShownImage(QStringLiteral("Passes")), siOk);
    EXPECT_EQ(ShownImage(QStringLiteral("Fails")), siFailed);
    // A case takes the failure of a step inside it: "Passes" is ok and "Fails" failed, so "Checks"
    // shows failed.
    EXPECT_EQ(ShownImage(QStringLiteral("Checks")), siFailed);
    EXPECT_EQ(ShownImage(QStringLiteral("Final")), siOk);
    // The header keeps the last case after the run has ended. Only a new load resets it, which the
    // next test checks.
    EXPECT_EQ(w.HeaderPanel()->text(), QStringLiteral(" Test Case: 2. Finish"));
    // The failure line is red, the empty line before START is there.
    const QStringList lines = ProtocolLines();
    // indexOf() with a regular expression has to match the whole line, hence the leading ".*" for
    // whatever stands before "Error:". Without it the result would be -1.
    const qsizetype failure
        = lines.indexOf(QRegularExpression(QStringLiteral(".* Error: Failure occured in test case \"1.2. Fails\"")));
    // Stops the test when the line is missing, since the colour lookup below would otherwise be
    // asked for row -1.
    ASSERT_GE(failure, 0) << lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(w.ProtocolModel()->Colour(int(failure)), QColor(255, 0, 0));
    EXPECT_TRUE(lines.contains(QString()));
}

TEST_F(MainWindowTest, ANewLoadClearsTheTestCaseHeader)
{
    TRegIO::Instance()->EndOnFailure = false;
    TfrmMain &w = Make();
    w.LoadFile(WriteDefinition(QStringLiteral("fixture.tvd"), FixtureDefinition(false)));
    PressKey(Qt::Key_F5);
    ASSERT_TRUE(TestSupport::WaitFor([&] { return Logged(QStringLiteral("Test process ended with")); }));
    ASSERT_TRUE(WaitState(psReady));
    // Asserted first, because the check after the second load proves something only if the header
    // had really changed.
    ASSERT_EQ(w.HeaderPanel()->text(), QStringLiteral(" Test Case: 2. Finish"));
    w.LoadFile(WriteDefinition(QStringLiteral("other.tvd"), FixtureDefinition(false)));
    ASSERT_EQ(w.Runner()->ProcessState(), psReady);
    EXPECT_EQ(w.HeaderPanel()->text(), QStringLiteral("  Test Case: No test case in process"));
}

TEST_F(MainWindowTest, PauseContinueAndStopThroughTheirShortcuts)
{
    TfrmMain &w = Make();
    // The definition made with true has a step "Long wait" that lasts long enough to be paused or
    // stopped, followed by "After wait".
    w.LoadFile(WriteDefinition(QStringLiteral("fixture.tvd"), FixtureDefinition(true)));
    ASSERT_EQ(w.Runner()->ProcessState(), psReady);
    // Skip the failing case: Shift+click disables it with its steps.
    Click(QStringLiteral("Checks"), Qt::ShiftModifier);
    // The click was on the case, yet its step shows as disabled too.
    EXPECT_EQ(ShownImage(QStringLiteral("Checks")), siDisabled);
    EXPECT_EQ(ShownImage(QStringLiteral("Fails")), siDisabled);

    w.acProcessStart->trigger();
    // The step must really be running before F7 is pressed, or the pause would not be reported at
    // "2.1. Long wait".
    ASSERT_TRUE(TestSupport::WaitFor([&] { return Image(QStringLiteral("Long wait")) == siRunning; }));
    EXPECT_TRUE(w.acProcessStart->isChecked());
    // Opening another file is blocked during a run, as it would replace the tree being worked on.
    EXPECT_FALSE(w.acFileOpen->isEnabled());
    PressKey(Qt::Key_F7);
    ASSERT_TRUE(WaitState(psPaused));
    EXPECT_TRUE(Logged(QStringLiteral("Info: Process paused by user at \"2.1. Long wait\"")));
    // The interrupted step counts as failed. It is the one error in the end line further down,
    // because the failing step of "Checks" is disabled.
    EXPECT_EQ(ShownImage(QStringLiteral("Long wait")), siFailed);
    EXPECT_TRUE(w.acProcessPause->isChecked());

    // Continue goes on from the selected node. Selecting "After wait" moves past the long step, so
    // it is not run a second time.
    Click(QStringLiteral("After wait"));
    PressKey(Qt::Key_F8);
    EXPECT_TRUE(Logged(QStringLiteral("Info: CONTINUE (")));
    ASSERT_TRUE(TestSupport::WaitFor([&] { return Logged(QStringLiteral("Test process ended with 1 Error(s)")); }));
    EXPECT_EQ(ShownImage(QStringLiteral("After wait")), siOk);
    EXPECT_EQ(ShownImage(QStringLiteral("Final")), siOk);
    ASSERT_TRUE(WaitState(psReady));

    // A second run of the same loaded process. It again has to reach the long step before it can
    // be stopped there.
    PressKey(Qt::Key_F5);
    ASSERT_TRUE(TestSupport::WaitFor([&] { return Image(QStringLiteral("Long wait")) == siRunning; }));
    PressKey(Qt::Key_F9);
    // The protocol still holds the end line of the first run, so a plain Logged() would be true at
    // once. Only a count of two shows that the second run has ended.
    ASSERT_TRUE(TestSupport::WaitFor(
        [&] { return ProtocolLines().filter(QStringLiteral("Test process ended with 1 Error(s)")).size() == 2; }));
    EXPECT_TRUE(Logged(QStringLiteral("Info: Process stopped by user at \"2.1. Long wait\"")));
    // The normal case after the stop is skipped, the final case still runs.
    EXPECT_EQ(ShownImage(QStringLiteral("After wait")), siNotRun);
    // A stop does not skip everything: the final case is still run before the process becomes
    // ready again.
    EXPECT_EQ(ShownImage(QStringLiteral("Final")), siOk);
    EXPECT_TRUE(WaitState(psReady));
}

TEST_F(MainWindowTest, StepAndCtrlClickRunWhatIsSelected)
{
    TfrmMain &w = Make();
    w.LoadFile(WriteDefinition(QStringLiteral("fixture.tvd"), FixtureDefinition(false)));
    // A plain click selects the node in the engine's tree as well as in the view, and the step
    // action then starts from that selection.
    Click(QStringLiteral("Passes"));
    EXPECT_EQ(w.Runner()->Tree()->Selected(), Node(QStringLiteral("Passes")));
    PressKey(Qt::Key_F6);
    // A single step ends in psPaused and not in psReady, with the selection moved on to the next
    // step. "Fails" is therefore selected but not run.
    ASSERT_TRUE(WaitState(psPaused));
    EXPECT_EQ(ShownImage(QStringLiteral("Passes")), siOk);
    EXPECT_EQ(ShownImage(QStringLiteral("Fails")), siNotRun);
    EXPECT_EQ(w.Runner()->Tree()->Selected(), Node(QStringLiteral("Fails")));

    // Paused after the step: Ctrl+click runs exactly the clicked case.
    Click(QStringLiteral("Finish"), Qt::ControlModifier);
    ASSERT_TRUE(TestSupport::WaitFor([&] { return Image(QStringLiteral("Final")) == siOk; }));
    // "Fails" was the selected step until the click. That it is still not run shows that
    // Ctrl+click ran the clicked case and not what lay between.
    EXPECT_EQ(ShownImage(QStringLiteral("Fails")), siNotRun);
    // Lets the continued run come to its end, so that the window is not torn down in the middle of
    // it.
    EXPECT_TRUE(TestSupport::WaitFor([&] { return w.Runner()->ProcessState() != psContinued; }));
}

TEST_F(MainWindowTest, ABreakPointShowsInTheTreeAndPausesBeforeItsNode)
{
    TfrmMain &w = Make();
    w.LoadFile(WriteDefinition(QStringLiteral("fixture.tvd"), FixtureDefinition(false)));
    Click(QStringLiteral("Fails"));
    w.acProcessBreak->trigger();
    // The image of a step that has not run and carries a break point is the one right after
    // siNotRun.
    EXPECT_EQ(ShownImage(QStringLiteral("Fails")), siNotRun + 1);
    w.acProcessStart->trigger();
    ASSERT_TRUE(WaitState(psPaused));
    EXPECT_TRUE(Logged(QStringLiteral("Info: Pause at break point: \"1.2. Fails\"")));
    EXPECT_EQ(ShownImage(QStringLiteral("Passes")), siOk);
    // The image is unchanged after the pause, because the process halts before the step is run.
    EXPECT_EQ(ShownImage(QStringLiteral("Fails")), siNotRun + 1);
    // The view's current row follows the engine to the node it paused at, so the user sees where
    // Continue would go on.
    EXPECT_EQ(w.TreeView()->currentIndex(), w.TreeView()->IndexOf(Node(QStringLiteral("Fails"))));
    EXPECT_TRUE(w.acProcessContinue->isEnabled());
    EXPECT_FALSE(w.acFileOpen->isEnabled());
}

TEST_F(MainWindowTest, ClosingDuringAStepEndsTheRunAndFreesTheTree)
{
    TfrmMain &w = Make();
    w.LoadFile(WriteDefinition(QStringLiteral("fixture.tvd"), FixtureDefinition(true)));
    // Disables the first case, so that the run goes straight to the long step in the second one.
    Click(QStringLiteral("Checks"), Qt::ShiftModifier);
    w.acProcessStart->trigger();
    ASSERT_TRUE(TestSupport::WaitFor([&] { return Image(QStringLiteral("Long wait")) == siRunning; }));
    // close() returns true only when the window accepts the close event, so a running step must
    // not hold it back.
    EXPECT_TRUE(w.close());
    EXPECT_TRUE(w.Runner()->Tree()->IsEmpty());
    EXPECT_EQ(w.TreeView()->model()->rowCount(), 0);
    EXPECT_EQ(w.Runner()->ProcessState(), psNoProcess);
    // Delivers events the ended run may have left in the queue while the tree is already empty.
    QApplication::processEvents();
}

TEST_F(MainWindowTest, SelectionWithoutActiveStepAsksForOne)
{
    TfrmMain &w = Make();
    w.LoadFile(WriteDefinition(QStringLiteral("fixture.tvd"), FixtureDefinition(false)));
    Click(QStringLiteral("Fails"), Qt::ShiftModifier); // disabled
    // The Shift+click above only switches the step off. This plain click makes it the selection
    // that the step action looks at.
    Click(QStringLiteral("Fails"));
    // Queued before the trigger, because the message box is answered inside the trigger() call.
    FAnswers->Push(TDialogAnswerer::Button(QMessageBox::Ok));
    w.acProcessStep->trigger();
    ASSERT_EQ(FAnswers->Seen.size(), 1u);
    EXPECT_EQ(FAnswers->Seen[0].Text, QStringLiteral("Select an active test step!"));
    // The refused step leaves the process loaded and ready, not paused.
    EXPECT_EQ(w.Runner()->ProcessState(), psReady);
}

// One row per outcome of loading a definition with an error: SkipErrors decides whether the load
// is kept, ScriptErrorPage whether Ui/ScriptError.html exists.
struct TLoadErrorRow {
    const char *Name;
    bool SkipErrors;
    bool ScriptErrorPage;
};

class MainWindowLoadErrorTest : public TWindowTest, public ::testing::WithParamInterface<TLoadErrorRow>
{
};

// Loads a broken definition once per row. The page shown depends only on whether the error page
// exists. Whether the process is kept depends only on the skip option.
TEST_P(MainWindowLoadErrorTest, ErrorsShowTheErrorPageAndDecideBySkipErrors)
{
    WriteUiPages(GetParam().ScriptErrorPage);
    TfrmMain &w = Make();
    w.acOptionsSkipErrors->setChecked(GetParam().SkipErrors);
    QStringList lines = FixtureDefinition(false);
    // Puts a call of an unknown function among the otherwise valid lines of the fixture, so this
    // is the only error in the file.
    lines.insert(5, QStringLiteral("Sys.NoSuchFunction(\"Broken\")"));
    const QString file = WriteDefinition(QStringLiteral("broken.tvd"), lines);
    // Only a refused load opens a message box. With errors skipped nothing is queued, and Seen has
    // to stay empty.
    if (!GetParam().SkipErrors)
        FAnswers->Push(TDialogAnswerer::Button(QMessageBox::Ok));
    w.LoadFile(file);
    const QString errorPage = GetParam().ScriptErrorPage ? ProgramPath(QStringLiteral("Ui/ScriptError.html"))
                                                         : QStringLiteral("about:blank");
    EXPECT_EQ(w.UiScriptErrorHtml(), errorPage);
    // The pane must ask for the error page in all rows, also when the errors are skipped and the
    // process is ready.
    EXPECT_EQ(w.ManualPane()->Requested(), ManualAddress::ToUrl(errorPage));
    // A missing error page does not affect the ready page, which is still found.
    if (!GetParam().ScriptErrorPage) {
        EXPECT_EQ(w.UiReadyHtml(), ProgramPath(QStringLiteral("Ui/Ready.html")));
    }
    if (GetParam().SkipErrors) {
        EXPECT_TRUE(FAnswers->Seen.empty());
        EXPECT_EQ(w.Runner()->ProcessState(), psReady);
        EXPECT_EQ(w.windowTitle(), QStringLiteral(" Tevrin - broken.tvd with Errors"));
        EXPECT_TRUE(Logged(QStringLiteral("Info: Test process loaded with Errors.")));
        EXPECT_EQ(w.CurrentFileName(), file);
    } else {
        ASSERT_EQ(FAnswers->Seen.size(), 1u);
        EXPECT_EQ(FAnswers->Seen[0].Text, QStringLiteral("Error(s) while loading definition file!"));
        // A refused load leaves nothing half loaded: no process, no nodes in the engine or the
        // view, no file name, and the title of an empty window.
        EXPECT_EQ(w.Runner()->ProcessState(), psNoProcess);
        EXPECT_TRUE(w.Runner()->Tree()->IsEmpty());
        EXPECT_EQ(w.TreeView()->model()->rowCount(), 0);
        EXPECT_EQ(w.windowTitle(), QStringLiteral("Tevrin"));
        EXPECT_TRUE(w.CurrentFileName().isEmpty());
    }
}

// The last argument turns Name into the test's name. GoogleTest accepts only letters, digits and
// underscores there, and the names have to be unique.
INSTANTIATE_TEST_SUITE_P(Rows, MainWindowLoadErrorTest,
    ::testing::Values(TLoadErrorRow { "Refused", false, true }, TLoadErrorRow { "SkipErrors", true, true },
        TLoadErrorRow { "NoScriptErrorPage", false, false }),
    [](const ::testing::TestParamInfo<TLoadErrorRow> &aInfo) { return std::string(aInfo.param.Name); });

// One command line with its expected result. State is where the process must end up and Started
// whether a run was logged. An empty Logged means that no "file not found" error may appear, not
// that nothing is checked.
struct TCommandLineRow {
    const char *Name;
    QStringList Arguments; // %1: the fixture file, %2: a missing file
    bool LastFileStored;
    int State;
    bool Started;
    QString Logged;
};

class MainWindowCommandLineTest : public TWindowTest, public ::testing::WithParamInterface<TCommandLineRow>
{
};

// Makes the window with the row's arguments and checks what was loaded, whether it was started and
// what was logged. Loading and starting are queued, so the result is not there when Make()
// returns.
TEST_P(MainWindowCommandLineTest, FirstActivationQueuesTheFile)
{
    WriteUiPages();
    const QString file = WriteDefinition(QStringLiteral("fixture.tvd"), FixtureDefinition(false));
    const QString missing = DefPath(QStringLiteral("missing.tvd"));
    // Saved and then released, so that the window has to take the last file from the stored
    // settings and not from the object in memory.
    if (GetParam().LastFileStored) {
        TRegIO::Instance()->LastFile = file;
        ASSERT_TRUE(TRegIO::Instance()->CurrentUserSave());
        TRegIO::InstanceRelease();
    }
    // Has to come after the release above, which would throw this unsaved value away.
    TRegIO::Instance()->EndOnFailure = false;
    QStringList arguments;
    // The copy is needed because replace() changes the string it is called on, and the row is
    // constant.
    for (const QString &a : GetParam().Arguments)
        arguments << QString(a).replace(QStringLiteral("%1"), file).replace(QStringLiteral("%2"), missing);
    TfrmMain &w = Make(arguments);
    // A started process is ready both before and after its run. Waiting for the end line first
    // keeps the state check below from passing too early.
    if (GetParam().Started) {
        ASSERT_TRUE(TestSupport::WaitFor([&] { return Logged(QStringLiteral("Test process ended with")); }));
    }
    ASSERT_TRUE(WaitState(GetParam().State));
    // Gives a start that is still queued the chance to be logged, so that the check for no START
    // line means something.
    QApplication::processEvents();
    EXPECT_EQ(Logged(QStringLiteral("Info: START (")), GetParam().Started);
    // A file that could not be found leaves the current name empty, even when a last file is
    // stored.
    EXPECT_EQ(w.CurrentFileName(), GetParam().State == psReady ? file : QString());
    if (!GetParam().Logged.isEmpty()) {
        EXPECT_TRUE(Logged(QString(GetParam().Logged).replace(QStringLiteral("%2"), missing)))
            << ProtocolLines().join(QLatin1Char('\n')).toStdString();
    } else {
        EXPECT_FALSE(Logged(QStringLiteral("Application parameter file not found")))
            << ProtocolLines().join(QLatin1Char('\n')).toStdString();
    }
    // With nothing loaded the manual pane shows the ready page.
    if (GetParam().State == psNoProcess) {
        EXPECT_EQ(w.ManualPane()->Requested(), QUrl::fromLocalFile(w.UiReadyHtml()));
    }
}

// The rows fix the order of precedence. A named file wins over the stored one, and if it is
// missing the stored one is not taken instead. The stored file loads only when no file is named,
// and +AutoStart does not start it: only a file from the command line is started.
INSTANTIATE_TEST_SUITE_P(Rows, MainWindowCommandLineTest,
    ::testing::Values(
        TCommandLineRow { "FileAndAutoStart", { "+File:%1", "+AutoStart" }, false, psReady, true, QString() },
        TCommandLineRow { "FileOnly", { "+File:%1" }, false, psReady, false, QString() },
        TCommandLineRow { "MissingFileLoadsNotTheLastFile", { "+File:%2", "+AutoStart" }, true, psNoProcess, false,
            QStringLiteral("Error: Application parameter file not found: %2") },
        TCommandLineRow { "LastFileWithoutFile", {}, true, psReady, false, QString() },
        // What a launcher makes of "+File:%f" without a file.
        TCommandLineRow { "BareFileSwitchIsNoFile", { "+File:", "+AutoStart" }, true, psReady, false, QString() },
        TCommandLineRow { "PlainFileArgument", { "%1", "+AutoStart" }, false, psReady, true, QString() },
        TCommandLineRow { "MissingPlainFile", { "%2" }, true, psNoProcess, false,
            QStringLiteral("Error: Application parameter file not found: %2") },
        TCommandLineRow { "AutoStartWithoutFileHasNoEffect", { "+AutoStart" }, true, psReady, false, QString() },
        TCommandLineRow {
            "SwitchesAreCaseSensitive", { "+file:%1", "+autostart" }, false, psNoProcess, false, QString() }),
    [](const ::testing::TestParamInfo<TCommandLineRow> &aInfo) { return std::string(aInfo.param.Name); });

// The command line a launcher makes of the desktop entry's Exec line, with
// or without a file: its field code replaced, then split as a shell would
// (the names here have no blanks).
QStringList DesktopCommandLine(const QString &sFile)
{
    QFile entry(QStringLiteral(TEVRIN_DATA_DIR "/tevrin.desktop"));
    EXPECT_TRUE(entry.open(QIODevice::ReadOnly));
    QString exec;
    for (const QString &line : QString::fromUtf8(entry.readAll()).split(QLatin1Char('\n')))
        if (line.startsWith(QLatin1String("Exec=")))
            exec = line.mid(5);
    // The command must begin with the program's name and a blank, as the first part is dropped
    // below.
    EXPECT_TRUE(exec.startsWith(QLatin1String("tevrin "))) << exec.toStdString();
    // Replacing %f with an empty name leaves a blank at the end or two in a row. Skipping empty
    // parts keeps that from becoming an empty argument.
    QStringList arguments = exec.replace(QStringLiteral("%f"), sFile).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    arguments.removeFirst();
    return arguments;
}

TEST_F(MainWindowTest, TheDesktopEntryOpensItsFileOrTheLastOne)
{
    WriteUiPages();
    const QString last = WriteDefinition(QStringLiteral("last.tvd"), FixtureDefinition(false));
    const QString chosen = WriteDefinition(QStringLiteral("chosen.tvd"), FixtureDefinition(false));
    // No file: no parameter at all, rather than an empty one.
    EXPECT_EQ(DesktopCommandLine(QString()), QStringList());
    // Stored and released as in the command line test, so the first round has to read the last
    // file back from the settings.
    TRegIO::Instance()->LastFile = last;
    ASSERT_TRUE(TRegIO::Instance()->CurrentUserSave());
    TRegIO::InstanceRelease();
    // The first round starts without a file and expects the stored one. The second names a file
    // and must load that one although another is stored.
    for (const auto &[file, loaded] : { std::pair { QString(), last }, std::pair { chosen, chosen } }) {
        TfrmMain &w = Make(DesktopCommandLine(file));
        ASSERT_TRUE(WaitState(psReady)) << file.toStdString();
        EXPECT_EQ(w.CurrentFileName(), loaded);
        EXPECT_FALSE(Logged(QStringLiteral("Application parameter file not found")))
            << ProtocolLines().join(QLatin1Char('\n')).toStdString();
        // The reference w is dead from here on. Window and settings go before the next round, so
        // that it begins like a fresh program start.
        FWindow.reset();
        TRegIO::InstanceRelease();
    }
}

TEST_F(MainWindowTest, ARelativeFileNameMayNameTheWorkingFolder)
{
    const QString file = WriteDefinition(QStringLiteral("fixture.tvd"), FixtureDefinition(false));
    const QString previous = QDir::currentPath();
    // The relative name is resolved against the working folder, so this has to be set before the
    // window is made.
    ASSERT_TRUE(QDir::setCurrent(QFileInfo(file).absolutePath()));
    TfrmMain &w = Make({ QStringLiteral("+File:fixture.tvd") });
    // The result is kept and the folder restored before the assertion, because a failed ASSERT
    // leaves the test at once and later tests would run in the wrong folder.
    const bool ready = WaitState(psReady);
    QDir::setCurrent(previous);
    ASSERT_TRUE(ready) << ProtocolLines().join(QLatin1Char('\n')).toStdString();
    // The window keeps the full path, although only the bare name was given.
    EXPECT_EQ(w.CurrentFileName(), file);
}

TEST_F(MainWindowTest, DebugOnShowsDebugMessagesAndNamesTheOperator)
{
    TfrmMain &w = Make({ QStringLiteral("+DebugOn") });
    EXPECT_TRUE(w.acViewMsgDebug->isVisible());
    EXPECT_TRUE(w.acViewMsgDebug->isChecked());
    // Debug mode also fills in an operator name, without which a start would ask for one.
    EXPECT_EQ(w.Runner()->OperatorName(), QStringLiteral("De Bug"));
    EXPECT_EQ(w.OperatorPanel()->text(), QStringLiteral("Operator: De Bug"));
    TMsg::Debug(QStringLiteral("seen"));
    EXPECT_TRUE(Logged(QStringLiteral("Debug: seen")));
}

TEST_F(MainWindowTest, ProtocolFiltersByViewOptionsAndHintsGoToTheStatusBar)
{
    TfrmMain &w = Make();
    TMsg::Debug(QStringLiteral("debug line"));
    TMsg::Trace(QStringLiteral("trace one"));
    // The filter works when a message arrives: "trace one" was dropped before the option was set
    // and does not come back, while "trace two" is shown.
    w.acViewMsgTrace->setChecked(true);
    TMsg::Trace(QStringLiteral("trace two"));
    TMsg::Hint(QStringLiteral("a hint"));
    EXPECT_FALSE(Logged(QStringLiteral("debug line")));
    EXPECT_FALSE(Logged(QStringLiteral("trace one")));
    EXPECT_TRUE(Logged(QStringLiteral("Trace: trace two")));
    EXPECT_FALSE(Logged(QStringLiteral("a hint")));
    EXPECT_EQ(w.statusBar()->currentMessage(), QStringLiteral("a hint"));
    // The message text has two lines, and each becomes a protocol line of its own: the formatted
    // text, then the ID as six hex digits with leading zeros, so 0x0A130B and 0 give "0A130B:0".
    TMsg::Error(EMsg(QStringLiteral("Undefined variable \"%s\"!"), { "v" }, 0x0A130B, 0).Message());
    const QStringList lines = ProtocolLines();
    // Guards the access to the last but one line.
    ASSERT_GE(lines.size(), 2);
    EXPECT_TRUE(lines[lines.size() - 2].endsWith(QStringLiteral(" Error: Undefined variable \"v\"!")));
    EXPECT_EQ(lines.last(), QStringLiteral("> ID: 0A130B:0"));
}

TEST_F(MainWindowTest, CopyPutsTheSelectedProtocolLinesOnTheClipboard)
{
    TfrmMain &w = Make();
    TMsg::Info(QStringLiteral("first"));
    TMsg::Warning(QStringLiteral("second"));
    TMsg::Info(QStringLiteral("third"));
    TProtocolView *view = w.ProtocolView();
    const int rows = w.ProtocolModel()->rowCount();
    // The last row is selected before the earlier one, and "second" between them is left out. The
    // clipboard must hold the lines in protocol order and not in the order of selection.
    view->selectionModel()->select(w.ProtocolModel()->index(rows - 1), QItemSelectionModel::Select);
    view->selectionModel()->select(w.ProtocolModel()->index(rows - 3), QItemSelectionModel::Select);
    view->setFocus();
    // A widget gets the keyboard focus only once its window is active, which can take some event
    // processing.
    ASSERT_TRUE(TestSupport::WaitFor([&] { return view->hasFocus(); }));
    w.EditCopy1->trigger();
    // The lines are joined by a line feed, with none after the last.
    EXPECT_EQ(QApplication::clipboard()->text(),
        w.ProtocolModel()->Line(rows - 3) + QLatin1Char('\n') + w.ProtocolModel()->Line(rows - 1));
}

TEST_F(MainWindowTest, OperatorNameMustNotBeEmpty)
{
    TfrmMain &w = Make();
    // Cleared after the window is made, so that the start below finds no name and has to ask.
    w.Runner()->SetOperatorName(QString());
    w.LoadFile(WriteDefinition(QStringLiteral("fixture.tvd"), FixtureDefinition(false)));
    // Three dialogs in a row: the blanks are trimmed to nothing and refused with a message, the
    // question is asked again, and "  Anna " is then stored as "Anna".
    FAnswers->Push(TDialogAnswerer::Text(QStringLiteral("   ")));
    FAnswers->Push(TDialogAnswerer::Button(QMessageBox::Ok));
    FAnswers->Push(TDialogAnswerer::Text(QStringLiteral("  Anna ")));
    w.acProcessStart->trigger();
    ASSERT_EQ(FAnswers->Seen.size(), 3u);
    EXPECT_EQ(FAnswers->Seen[0].Title, QStringLiteral("Operator"));
    EXPECT_EQ(FAnswers->Seen[0].Text, QStringLiteral("Enter Name"));
    EXPECT_EQ(FAnswers->Seen[1].Text, QStringLiteral("Operator name cannot be empty!"));
    EXPECT_EQ(w.Runner()->OperatorName(), QStringLiteral("Anna"));
    EXPECT_EQ(w.OperatorPanel()->text(), QStringLiteral("Operator: Anna"));
    EXPECT_TRUE(TestSupport::WaitFor([&] { return Logged(QStringLiteral("Test process ended with")); }));
}

TEST_F(MainWindowTest, ReloadWithNothingLoadedAsksForAFile)
{
    TfrmMain &w = Make();
    const QString file = WriteDefinition(QStringLiteral("fixture.tvd"), FixtureDefinition(false));
    // Reload without a current file falls back to the open dialog. Cancelling it leaves the window
    // without a process.
    FAnswers->Push(TDialogAnswerer::Cancel());
    w.acFileReload->trigger();
    ASSERT_EQ(FAnswers->Seen.size(), 1u);
    EXPECT_EQ(FAnswers->Seen[0].Title, QStringLiteral("Open test file"));
    EXPECT_TRUE(Logged(QStringLiteral("Info: Load test process \"\"")));
    EXPECT_EQ(w.Runner()->ProcessState(), psNoProcess);

    // The same window can still open a file after the cancelled reload.
    FAnswers->Push(TDialogAnswerer::File(file));
    w.acFileOpen->trigger();
    EXPECT_EQ(w.Runner()->ProcessState(), psReady);
    EXPECT_EQ(w.CurrentFileName(), file);
}

// The window's actions are the rows of the table that the headless runner
// checks key assignments against: none more, none fewer, and each takes a key.
TEST_F(MainWindowTest, ActionsAreTheRowsOfTheActionTable)
{
    TfrmMain &w = Make();
    QStringList window;
    // Caption, hint and shortcut are joined into one line per action, so that comparing two lists
    // covers all three.
    for (QAction *a : w.actions())
        window << a->text() + QLatin1Char('|') + a->statusTip() + QLatin1Char('|') + a->shortcut().toString();
    QStringList table;
    for (const TWindowActionRow &row : WindowActions()) {
        // Key_unknown marks a row without a shortcut. It becomes an empty sequence, which gives
        // the same empty text as an action that has none.
        const QKeySequence shortcut
            = row.Shortcut.key() == Qt::Key_unknown ? QKeySequence() : QKeySequence(row.Shortcut);
        table << row.fsCaption + QLatin1Char('|') + row.fsHint + QLatin1Char('|') + shortcut.toString();
        // The same key code is given to the rows one after another, so assigning a key that is
        // already taken has to succeed as well.
        EXPECT_TRUE(w.AssignKey(0x70, row.fsCaption)) << row.fsCaption.toStdString();
    }
    // Sorting makes the order irrelevant, while a missing, extra or doubled action still makes the
    // lists differ.
    window.sort();
    table.sort();
    EXPECT_EQ(window, table);
    EXPECT_TRUE(window.contains(
        QStringLiteral("Open Home Page: Orv Software Design|Opens home page in default internet browser|")))
        << window.join(QLatin1Char('\n')).toStdString();
}

TEST_F(MainWindowTest, AssignedKeyRunsItsActionOnlyWhileEnabled)
{
    TRegIO::Instance()->EndOnFailure = false;
    TfrmMain &w = Make();
    QStringList lines = FixtureDefinition(true);
    // Assigns key code 32, the space key and 0x20 in the protocol, to the Start function from
    // within the definition file.
    lines.insert(1, QStringLiteral("Set(KeyCodeToFunction;32;Start)"));
    w.LoadFile(WriteDefinition(QStringLiteral("keys.tvd"), lines));
    ASSERT_EQ(w.Runner()->ProcessState(), psReady);
    w.acViewKeyCodes->setChecked(true);
    PressKey(Qt::Key_Space);
    // One line per key, however many widgets the key event passed.
    EXPECT_EQ(ProtocolLines().filter(QStringLiteral("Info: Keyboard key 0x20 pressed")).size(), 1);
    ASSERT_TRUE(TestSupport::WaitFor([&] { return Image(QStringLiteral("Long wait")) == siRunning; }))
        << ProtocolLines().join(QLatin1Char('\n')).toStdString();
    // Counted after the first start, so that the second key press can be shown to add none.
    const int starts = int(ProtocolLines().filter(QStringLiteral("START (")).size());
    PressKey(Qt::Key_Space); // Start is disabled while it runs
    QApplication::processEvents();
    EXPECT_EQ(ProtocolLines().filter(QStringLiteral("START (")).size(), starts);
    // Ends the run by hand instead of waiting for the long step to finish.
    w.acProcessStop->trigger();
    EXPECT_TRUE(WaitState(psReady));
}

TEST_F(MainWindowTest, KeyCodesAreLoggedOncePerKeyWhenAsked)
{
    TfrmMain &w = Make();
    w.TreeView()->setFocus();
    // Pressed while the option is off, to show that nothing is logged unless it was asked for.
    PressKey(Qt::Key_A);
    EXPECT_TRUE(ProtocolLines().filter(QStringLiteral("Keyboard key")).isEmpty());
    w.acViewKeyCodes->setChecked(true);
    PressKey(Qt::Key_A);
    PressKey(Qt::Key_F2);
    // Comparing all key lines with those of the exact form rules out lines of another form, and
    // the count below rules out doubles. A is logged as 0x41 and F2 as 0x71, which is not Qt's own
    // value for that key.
    EXPECT_EQ(ProtocolLines().filter(QStringLiteral("Keyboard key")),
        ProtocolLines().filter(QRegularExpression(QStringLiteral("Info: Keyboard key 0x(41|71) pressed$"))));
    EXPECT_EQ(ProtocolLines().filter(QStringLiteral("Keyboard key")).size(), 2);
}

TEST_F(MainWindowTest, ClosingSavesTheSettings)
{
    TfrmMain &w = Make();
    const QString file = WriteDefinition(QStringLiteral("fixture.tvd"), FixtureDefinition(false));
    w.LoadFile(file);
    w.acOptionsSkipErrors->setChecked(true);
    w.acViewMsgTrace->setChecked(true);
    EXPECT_TRUE(w.close());
    EXPECT_TRUE(w.Runner()->Tree()->IsEmpty());
    // Drops the settings in memory, so that the values checked below can only come from what
    // closing the window has stored.
    TRegIO::InstanceRelease();
    ASSERT_TRUE(TRegIO::Instance()->CurrentUserLoad());
    EXPECT_EQ(TRegIO::Instance()->LastFile, file);
    // The stored list keeps the Windows stations' line ends.
    EXPECT_EQ(TRegIO::Instance()->RecentFileList, file + QStringLiteral("\r\n"));
    EXPECT_TRUE(TRegIO::Instance()->OptionsSkipErrors);
    EXPECT_TRUE(TRegIO::Instance()->ViewMsgTrace);
    // The exact position depends on the layout, so only a real, positive value is asked for.
    EXPECT_GT(TRegIO::Instance()->SplitterPosH, 0);
}

TEST_F(MainWindowTest, AnErrorEscapingAnActionIsLoggedAsFatal)
{
    TfrmMain &w = Make();
    auto *failing = new QAction(&w);
    // Qt does not support exceptions that leave a slot, so the guard has to catch the error inside
    // it and turn it into protocol lines.
    QObject::connect(failing, &QAction::triggered, &w,
        [] { ApplicationErrors::Guard([] { throw EMsg(QStringLiteral("Broken"), 0x01040A, 0); }); });
    failing->trigger();
    const QStringList lines = ProtocolLines();
    // A fatal error also takes two lines, the text and then the ID, here 0x01040A written as
    // "01040A".
    ASSERT_GE(lines.size(), 2);
    EXPECT_TRUE(lines[lines.size() - 2].endsWith(QStringLiteral("Fatal: Broken")));
    EXPECT_EQ(lines.last(), QStringLiteral("> ID: 01040A:0"));
}

} // namespace

namespace {

// A window per socket of a fixture for several units: its title names the
// socket, and a load sees the socket group's defines and the command line's.
TEST_F(MainWindowTest, ASocketsWindowNamesItAndLoadsWithItsDefines)
{
    WriteUiPages();
    // Writes the settings file directly, with a group for socket 2. The release after it makes the
    // next use read this file.
    ASSERT_TRUE(TestSupport::WriteFile(
        TRegIO::Instance()->FileName(), "[General]\nlf=\n[Socket2]\nDefines/CASE=Socket case\nDefines/CHECK=1 = 2\n"));
    TRegIO::InstanceRelease();
    // CASE is defined only in the socket's group and STEP only on the command line, while CHECK
    // comes from both.
    const QString file = WriteDefinition(QStringLiteral("socket.tvd"),
        { QStringLiteral("Device.Create(SystemControl;Sys)"), QStringLiteral("Test.Case(\"CASE\";Expanded)"),
            QStringLiteral("{"), QStringLiteral("Sys.Evaluate(\"STEP\";CHECK)"), QStringLiteral("}") });
    // The two malformed arguments are reported and skipped: +Socket:x does not undo the valid
    // +Socket:2 before it, and the file still loads.
    TfrmMain &w = Make(
        { "+Socket:2", "+Define:CHECK=3 = 3", "+Define:STEP=Compare", "+Socket:x", "+Define:oops", "+File:" + file });
    ASSERT_TRUE(WaitState(psReady));
    EXPECT_EQ(w.windowTitle(), QStringLiteral(" Tevrin (Socket 2) - ") + file);
    EXPECT_EQ(ShownTexts(*w.TreeView()), (QStringList { "1. Socket case", "1.1. Compare" }));
    w.acProcessStart->trigger();
    // The successful end shows which CHECK was used: the command line's 3 = 3 holds, while the
    // stored 1 = 2 would have failed the step.
    ASSERT_TRUE(TestSupport::WaitFor([&] { return Logged(QStringLiteral("Test process successfully finished")); }))
        << ProtocolLines().join(QLatin1Char('\n')).toStdString();
    for (const char *error :
        { "Error: Invalid socket number: +Socket:x", "Error: Invalid define, NAME=VALUE expected: +Define:oops" })
        EXPECT_TRUE(Logged(QLatin1String(error))) << error << ProtocolLines().join(QLatin1Char('\n')).toStdString();
}

} // namespace
