// Loading whole definitions through TInterpreter: the worked example, the
// results of LoadDefinition and what it logs.

#include "KeysTestSupport.h"
#include "RaisesCheck.h"

#include "definition/Keys.h"
#include "devices/system/DeviceSys.h"
#include "devices/system/DialogCommands.h"

using KeysTest::TFixture;

namespace {

QString FixturePath(const char *aName)
{
    // Not from __FILE__: the compiler cache may make that path relative.
    return QDir::cleanPath(QStringLiteral(KEYS_FIXTURES "/") + QString::fromUtf8(aName));
}

class InterpreterTest : public TFixture
{
};

TEST_F(InterpreterTest, WorkedExampleBuildsTheDescribedTree)
{
    ASSERT_EQ(LoadFile(FixturePath("WorkedExample.tvd")), irSuccess) << Report().toStdString();

    // text | image | case type (0 case, 1 final, 2 step) | expanded
    EXPECT_EQ(Tree(),
        QStringList({
            "1. Power up|7|0|+",
            "  1.1. |7|2|",
            "  1.2. Switch on the board|7|2|",
            "2. Cleanup|7|1|",
            "  2.1. |7|2|",
        }));
    EXPECT_EQ(FOperator.fsLabel, "Board test");
    EXPECT_EQ(FOperator.fsVersion, "1.0");
    EXPECT_EQ(FInterpreter->FileLabel(), "Board test");
    ASSERT_NE(TDeviceList::Instance()->Device(QStringLiteral("Sys")), nullptr);
    // The device list is one shared instance that the load fills, so the count also shows that
    // nothing else was created or left over.
    EXPECT_EQ(TDeviceList::Instance()->Count(), 1);
    EXPECT_TRUE(Report().isEmpty());
    // Each node's text is shown while loading, in the order of creation.
    EXPECT_EQ(
        Messages(eHint), QStringList({ "1. Power up", "1.1. ", "1.2. Switch on the board", "2. Cleanup", "2.1. " }));
}

TEST_F(InterpreterTest, WorkedExampleStepsAreBoundToTheDevicesCommands)
{
    ASSERT_EQ(LoadFile(FixturePath("WorkedExample.tvd")), irSuccess);
    ::TDevice *sys = TDeviceList::Instance()->Device(QStringLiteral("Sys"));
    ASSERT_NE(sys, nullptr);

    // Both Beep steps share the device's one Beep command; the Dialog step
    // has its own command, bound with the step's parameters.
    EXPECT_EQ(CommandAt(0), nullptr);
    EXPECT_EQ(CommandAt(1), sys->Command(QStringLiteral("Beep")));
    EXPECT_EQ(CommandAt(4), sys->Command(QStringLiteral("Beep")));
    auto *dialog = dynamic_cast<KeysTest::TStepCmd *>(CommandAt(2));
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->fsParameter, "\"Switch on the board\";\"Info\";0");
    EXPECT_EQ(dialog->Owner(), sys);
}

// The same file with the real System device behind "SystemControl": its
// shared Beep serves both Beep steps, its Dialog makes a message box.
TEST_F(InterpreterTest, WorkedExampleLoadsWithTheSystemDevice)
{
    // Comes before the load, because Device.Create resolves "SystemControl" by name while its line
    // is read.
    RegisterSystemDevice();
    ASSERT_EQ(Load({ "Set(FileInfo;\"Board test\";\"1.0\")", "Device.Create(SystemControl;Sys)",
                  "Test.Case(\"Power up\";Expanded)", "{", "Sys.Beep()",
                  "Sys.Dialog(\"Switch on the board\";\"Power\";\"Switch the board on\";ButtonOk)", "}",
                  "Test.Final(\"Cleanup\")", "{", "Sys.Beep()", "}" }),
        irSuccess)
        << Report();
    EXPECT_EQ(Tree(),
        QStringList({
            "1. Power up|7|0|+",
            "  1.1. |7|2|",
            "  1.2. Switch on the board|7|2|",
            "2. Cleanup|7|1|",
            "  2.1. |7|2|",
        }));
    ::TDevice *sys = TDeviceList::Instance()->Device(QStringLiteral("Sys"));
    ASSERT_NE(dynamic_cast<TDeviceSys *>(sys), nullptr);
    EXPECT_EQ(CommandAt(1), sys->Command(QStringLiteral("Beep")));
    // The same pointer in both steps: a command without parameters of its own is shared, so
    // whatever is changed on it affects both.
    EXPECT_EQ(CommandAt(4), CommandAt(1));
    auto *dialog = dynamic_cast<TCmdMessageBox *>(CommandAt(2));
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->fsCaption, "Power");
    EXPECT_EQ(dialog->Owner(), sys);
    EXPECT_EQ(FOperator.fsLabel, "Board test");
    EXPECT_EQ(FOperator.fsVersion, "1.0");
}

TEST_F(InterpreterTest, WithoutTheClosingBraceTheFinalCaseNestsInTheFirst)
{
    // An unclosed block is no error. The final case is added to the level still open and becomes
    // 1.3, with its own step one level deeper.
    ASSERT_EQ(LoadFile(FixturePath("WorkedExampleUnclosed.tvd")), irSuccess) << Report().toStdString();
    EXPECT_EQ(Tree(),
        QStringList({
            "1. Power up|7|0|+",
            "  1.1. |7|2|",
            "  1.2. Switch on the board|7|2|",
            "  1.3. Cleanup|7|1|",
            "    1.3.1. |7|2|",
        }));
}

TEST_F(InterpreterTest, LoadedTreeRunsThroughTheRunner)
{
    // Lets the line for the unknown device "Meter" load as a skipped step instead of failing the
    // load.
    FOperator.fbSkipErrors = true;
    TProcessRunner runner(&FOperator);
    ASSERT_EQ(Load({ "Device.Create(KeysTest;Dut)", "Test.Case(\"A\")", "Dut.Beep(\"ok\")", "Meter.Check(\"gone\")",
                       "Dut.Dialog(\"done\")", "}", "Test.Final(\"F\")", "Dut.Beep()", "}" },
                  runner.Tree()),
        irSuccess)
        << Report();
    // The tree has to be loaded by now, since the jobs are attached to what it holds. After that
    // the runner is made ready and started.
    runner.AttachJobs();
    runner.SetOperatorName(QStringLiteral("Op"));
    runner.SetProcessState(psReady);
    runner.Start();
    // The run goes on after Start returns, so the test waits for the operator's final dialog
    // before it looks at any result.
    ASSERT_TRUE(TestSupport::WaitFor([this] { return FOperator.FinalDialogCount() > 0; }));
    EXPECT_TRUE(FOperator.LastPassed());
    // The images show the run: 7 from loading has become 13, or 11 for the dialog step. The
    // skipped step, case type 3, keeps image 1 and does not spoil the passed result.
    EXPECT_EQ(Tree(runner.Tree()),
        QStringList({
            "1. A|13|0|",
            "  1.1. ok|13|2|",
            "  1.2. gone|1|3|",
            "  1.3. done|11|2|",
            "2. F|13|1|",
            "  2.1. |13|2|",
        }));
}

TEST_F(InterpreterTest, HandlersAreRegisteredInTheirOrder)
{
    ASSERT_EQ(Load({ "Device.Create(KeysTest;Dut)" }), irSuccess);
    QStringList names;
    for (int i = 0; i < FInterpreter->KeyCount(); ++i)
        names << FInterpreter->KeyName(i);
    // Compared as a whole list, so a changed order fails just like a missing handler.
    EXPECT_EQ(names,
        QStringList(
            { "TKeyBlockBegin", "TKeyBlockEnd", "TKeySet", "TKeyTestCase", "TKeyDeviceCreate", "TKeyDeviceFunction" }));
}

TEST_F(InterpreterTest, KeywordErrorsFailTheirLinesAndTheLoad)
{
    const TInterpreterResult result = Load({
        "Device.Create(KeysTest;Dut)",
        "Test.Case(\"A\")",
        "Dut.Nothing(\"x\")",
        "Dut.Beep()",
        "}",
        "}",
    });
    // A failing line does not stop the pass: both errors are gathered and the result turns to
    // irError only at the end.
    EXPECT_EQ(result, irError);
    const QString report
        = QStringLiteral("\r\nError: main.tvd, 3: Unkown command \"Nothing\" in device \"Dut\" skipped. (060414:0)"
                         "\r\nError: main.tvd, 6: Invalid block end found (06010A:0)");
    EXPECT_EQ(Report(), report);
    // The log names the whole report after its heading.
    ASSERT_EQ(Messages(eError).size(), 1);
    // The path is cut down to the file name because the folder differs from run to run.
    EXPECT_EQ(QString(Messages(eError)[0]).replace(Path("main.tvd"), "main.tvd"),
        QStringLiteral("While loading definition file...") + report);
    // The lines around the failing ones still loaded.
    EXPECT_EQ(Tree(), QStringList({ "1. A|7|0|", "  1.1. |7|2|" }));
}

TEST_F(InterpreterTest, DirectiveMessagesAreAWarningAndTheLoadSucceeds)
{
    const TInterpreterResult result = Load({ "#define LABEL \"One\"", "#define LABEL \"Two\"", "Test.Case(LABEL)" });
    EXPECT_EQ(result, irSuccess);
    ASSERT_EQ(Messages(eWarning).size(), 1);
    EXPECT_EQ(QString(Messages(eWarning)[0]).replace(Path("main.tvd"), "main.tvd"),
        "While loading file directives ...\r\nmain.tvd, 2: Redefinition of \"LABEL\"");
    // The later define wins, so the case is named "Two" although the message is only a warning.
    EXPECT_EQ(Tree(), QStringList({ "1. Two|7|0|" }));
    EXPECT_TRUE(Messages(eError).isEmpty());
}

TEST_F(InterpreterTest, CancelledDefineDocumentEndsTheLoadAsCancelled)
{
    struct TRow {
        const char *Name;
        const char *Answer;
        const char *Debug;
    };
    const TRow rows[] = {
        { "cancelled", "Cancelled", "Loading file cancelled!" },
        { "abandoned", "Abandon", "Loading file abandoned!" },
    };
    Write("doc.html", "<html></html>");
    for (const TRow &row : rows) {
        SCOPED_TRACE(row.Name);
        // Messages and tree are emptied for each row, so the second row cannot pass on what the
        // first one left.
        FMessages.clear();
        FTree.Clear();
        FQuery.fsAnswer = QString::fromLatin1(row.Answer);
        EXPECT_EQ(Load({ "#showdefinedoc " + Path("doc.html"), "Test.Case(\"A\")" }), irCancelled);
        EXPECT_TRUE(Messages(eDebug).contains(QString::fromLatin1(row.Debug))) << Messages(eDebug).join('|');
        // The directive comes before Test.Case in the file, and cancelling there means that no
        // keyword line is carried out.
        EXPECT_TRUE(FTree.IsEmpty());
    }
}

TEST_F(InterpreterTest, DirectiveErrorsReachTheCaller)
{
    Write("main.tvd", "#if TRUE\r\n#else\r\n#else\r\n#endif\r\n");
    // Built by hand instead of through Load, so that reading the file stays outside the check and
    // the exception is known to come from LoadDefinition. An error in the directive structure is
    // thrown to the caller, unlike keyword errors, which end up in the report.
    FInterpreter = std::make_unique<TInterpreter>(&FOperator, &FReport);
    FInterpreter->FileLoad(Path("main.tvd"));
    ASSERT_TRUE(TestSupport::Raises([&] { FInterpreter->LoadDefinition(&FTree); },
        Path("main.tvd") + ", 3: \"#else\" without \"#if\" or \"#ifdef\"!"));
}

TEST_F(InterpreterTest, SavingIsNotOffered)
{
    TInterpreter interpreter;
    ASSERT_TRUE(TestSupport::RaisesMsg([&] { interpreter.FileSaveAs(Path("copy.tvd")); }, 0x04010A, 0));
}

TEST_F(InterpreterTest, HandlersNeedAnOwner)
{
    // A handler refuses a null owner as soon as it is constructed.
    ASSERT_TRUE(TestSupport::RaisesMsg([&] { TKeySet key(nullptr); }, 0x050100, 0));
}

TEST_F(InterpreterTest, WithoutAnOperatorTheStoredSkipErrorsOptionDecides)
{
    TRegIO::Instance()->OptionsSkipErrors = true;
    Write("main.tvd", "Test.Case(\"A\")\r\nMissing.Beep(\"Cap\")\r\n");
    // Without an operator there is no fbSkipErrors to ask, so the stored option set above decides.
    // It is on, and the line for the missing device becomes a skipped step, with image 1 and case
    // type 3, in a load that succeeds.
    FInterpreter = std::make_unique<TInterpreter>();
    FInterpreter->FileLoad(Path("main.tvd"));
    EXPECT_EQ(FInterpreter->LoadDefinition(&FTree), irSuccess);
    EXPECT_EQ(Tree(), QStringList({ "1. A|7|0|", "  1.1. Cap|1|3|" }));
}

} // namespace
