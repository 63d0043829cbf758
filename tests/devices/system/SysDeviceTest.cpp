// The System device itself: its identity, its function table, shared and
// factory-made commands, and every load-time check of its functions.

#include "RaisesCheck.h"
#include "SysTestSupport.h"
#include "TestSupport.h"

#include "devices/system/DeviceSys.h"
#include "devices/system/DialogCommands.h"
#include "devices/system/FlowCommands.h"
#include "devices/system/VariableCommands.h"
#include "engine/DeviceList.h"
#include "engine/ProcessRunner.h"
#include "engine/ValueLog.h"
#include "variables/VariableManager.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <ostream>

namespace {

// Gives each test a fresh device and three known variables. Most tests go through Bind, which does
// what loading a program line does to a command: look it up by function name, then call Init with
// the parameter text.
class SysDeviceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // One variable each of integer, float and string type. The types matter: VarIntToStr is
        // expected to refuse Volt, and Dialog.Input.Value to refuse Count.
        TVariableManager *vars = TVariableManager::Instance();
        vars->SetValue("Count", 0);
        vars->SetValue("Volt", 0.0);
        vars->SetValue("Serial", "");
    }
    void TearDown() override
    {
        // Both singletons would otherwise carry columns and variables into the next test. gtest
        // calls TearDown before the fixture is destroyed, so the device and its commands are still
        // alive at this point.
        TValueLog::InstanceRelease();
        TVariableManager::InstanceRelease();
    }

    // Returns what Init returns: the registered object itself for a shared command, a new object
    // owned by the device for a factory-made one. An unregistered name gives null without any
    // Init, and load-time errors pass through as exceptions.
    TCommand *Bind(const QString &aFunction, const QString &aParameter)
    {
        TCommand *registered = fDevice.Command(aFunction);
        if (!registered)
            return nullptr;
        return registered->Init(aFunction, aParameter);
    }

    TDeviceSys fDevice;
};

TEST_F(SysDeviceTest, InfoNamesTheDeviceAndItsVersion)
{
    QString name, version;
    fDevice.Info(name, version);
    EXPECT_EQ(name, "System Control");
    EXPECT_EQ(version, "V2.20.20");
    // The keyword that a program's Device.Create line uses, which differs from the display name
    // above.
    EXPECT_EQ(TDeviceSys::KeyName(), "SystemControl");
}

TEST_F(SysDeviceTest, FunctionTableKeepsItsOrder)
{
    // Every function of the device in the order it is listed; the external
    // program, window, key, print and ID file functions join it as they come.
    const QStringList table { "Beep", "ShowErrorReport", "WriteValueLog", "Process", "SetTestCaseStatus", "Goto",
        "Delay", "Pause", "Break", "Dialog", "Dialog.Input.String", "Dialog.Input.Value", "Execute", "ExistWindow",
        "SendKey", "OpenTVD", "Print", "AssignValueLog", "AssignVariable", "AssignVariableEx", "AssignVarConditionally",
        "VarIntToStr", "VarStrToStr", "Calculate", "Evaluate", "GetNextID", "RegisterID" };
    // These functions may be absent from the device. Without Print, for example, the name is left
    // out of the expected list; without Goto it stays in and the comparison fails.
    const QStringList later { "Execute", "ExistWindow", "SendKey", "Print", "GetNextID", "RegisterID" };
    QStringList listed;
    for (const auto &entry : fDevice.CmdList())
        listed << entry.first;
    QStringList expected;
    for (const QString &name : table)
        if (!later.contains(name) || listed.contains(name))
            expected << name;
    // Joined to one string, so that a failure shows both orders in full.
    EXPECT_EQ(listed.join(", ").toStdString(), expected.join(", ").toStdString());
    // One object for every factory-made function.
    TCommand *factory = fDevice.Command("Process");
    // The first three entries are the shared commands, which have objects of their own; from the
    // fourth on, each name must lead to the factory.
    for (const QString &name : listed.mid(3))
        EXPECT_EQ(fDevice.Command(name), factory) << name.toStdString();
    // Three shared commands and one factory. The other tests count from this base of four.
    EXPECT_EQ(fDevice.OwnedCommandCount(), 4);
}

TEST_F(SysDeviceTest, SharedCommandsAreTheirOwnStepCommand)
{
    for (const QString name : { "Beep", "ShowErrorReport", "WriteValueLog" }) {
        SCOPED_TRACE(name.toStdString());
        TCommand *shared = fDevice.Command(name);
        ASSERT_NE(shared, nullptr);
        // Init hands back the registered object whatever the caption, so a later step with the
        // same function reuses the object of an earlier one.
        EXPECT_EQ(Bind(name, "\"one\""), shared);
        EXPECT_EQ(Bind(name, "\"two\""), shared);
    }
    EXPECT_EQ(fDevice.OwnedCommandCount(), 4);
}

TEST_F(SysDeviceTest, FactoryMakesOneOwnedCommandPerStep)
{
    // Has to exist before the first Bind, or the debug message checked below would be missed.
    TMsgCatcher msgs;
    TCommand *first = Bind("Delay", "\"a\"; 10");
    TCommand *second = Bind("Delay", "\"b\"; 20");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first, second);
    // The name still leads to the factory after it has made commands.
    EXPECT_NE(first, fDevice.Command("Delay"));
    // Both intervals are read after both Inits, which shows that the second step did not overwrite
    // the first.
    EXPECT_EQ(dynamic_cast<TCmdDelay *>(first)->Interval(), 10);
    EXPECT_EQ(dynamic_cast<TCmdDelay *>(second)->Interval(), 20);
    // The base of four and the two Delay commands.
    EXPECT_EQ(fDevice.OwnedCommandCount(), 6);
    // The parameter is put between quotes as it stands, without escaping, hence the doubled quote
    // before the a.
    EXPECT_TRUE(msgs.Has(eDebug, "DeviceSys TCmdCreateCmd.Init: \"Delay\" \"\"a\"; 10\""));
    // Parked commands are reachable by no function name.
    EXPECT_EQ(fDevice.Command("S1"), nullptr);
}

TEST_F(SysDeviceTest, FailingInitLeavesNoCommandBehind)
{
    // "soon" is not an integer, so Init throws after the function name has been accepted; the
    // count must then be back at four.
    EXPECT_THROW(Bind("Delay", "\"a\"; soon"), EConvertError);
    EXPECT_EQ(fDevice.OwnedCommandCount(), 4);
}

TEST_F(SysDeviceTest, UnknownAndParkedNamesAreRejected)
{
    TCommand *factory = fDevice.Command("Process");
    ASSERT_TRUE(TestSupport::RaisesMsg(
        [&] { factory->Init("Shutdown", "\"x\"; now"); }, 0x111163, "Unknown function \"Shutdown\" found!"));
    EXPECT_EQ(fDevice.Command("process"), nullptr);
}

TEST_F(SysDeviceTest, FactoryItselfCannotExecute)
{
    ASSERT_TRUE(TestSupport::RaisesMsg([&] { fDevice.Command("Goto")->Execute("1.1. Step"); }, 0x11120A, 9));
}

TEST_F(SysDeviceTest, RegisteredUnderItsTypeKeyword)
{
    // Has to come before Append, which finds the device class by the keyword ahead of the
    // semicolon and takes "Sys" as the device's name.
    RegisterSystemDevice();
    TDevice *device = TDeviceList::Instance()->Append("SystemControl; Sys");
    EXPECT_NE(dynamic_cast<TDeviceSys *>(device), nullptr);
    EXPECT_EQ(device->Name, "Sys");
    // TearDown does not release the device list, so this test does it itself.
    TDeviceList::InstanceRelease();
}

// --- parsed parameters --------------------------------------------------------------

TEST_F(SysDeviceTest, ProcessLabelsIgnoreCase)
{
    struct TRow {
        const char *fsLabel;
        EProcessMode feMode;
    } rows[] = { { "ContinueOnFailure", pmContinueOnFailure }, { "breakonfailure", pmBreakOnFailure },
        { " EXITAFTERFAILURE ", pmExitAfterFailure } };
    // The last row also has blanks around its label, so they must be dropped before the
    // comparison.
    for (const TRow &row : rows) {
        SCOPED_TRACE(row.fsLabel);
        auto *cmd = dynamic_cast<TCmdProcess *>(Bind("Process", QString("\"p\"; ") + row.fsLabel));
        ASSERT_NE(cmd, nullptr);
        EXPECT_EQ(cmd->feMode, row.feMode);
    }
}

TEST_F(SysDeviceTest, StepParametersAreReadAsWritten)
{
    // Variables are not expanded at load time: "%Count" stays in the case name, and likewise in
    // the Goto term and the dialog text below.
    auto *status = dynamic_cast<TCmdSetTestCaseStatus *>(Bind("SetTestCaseStatus", "\"s\"; \"Case %Count\"; disabled"));
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->fsCaseName, "Case %Count");
    EXPECT_FALSE(status->fbTestEnabled);

    auto *jump = dynamic_cast<TCmdGoto *>(Bind("Goto", "\"g\"; \"Final\"; \"%Count > 3\""));
    ASSERT_NE(jump, nullptr);
    EXPECT_EQ(jump->fsCaseName, "Final");
    EXPECT_EQ(jump->fsTerm, "%Count > 3");
    // The condition is optional, and so are the quotes around the target; without a condition the
    // term stays empty.
    auto *plain = dynamic_cast<TCmdGoto *>(Bind("Goto", "\"g\"; Final"));
    ASSERT_NE(plain, nullptr);
    EXPECT_TRUE(plain->fsTerm.isEmpty());

    auto *box = dynamic_cast<TCmdMessageBox *>(Bind("Dialog", "\"d\"; \"Title\"; \"Text %Count\"; ButtonYesNo"));
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->fsCaption, "Title");
    EXPECT_EQ(box->fsText, "Text %Count");
    EXPECT_EQ(box->fiButton, 4u);

    // The comma in "1,000.5" is a thousands separator, so the minimum is 1000.5. The last value
    // names the target variable, which has to be a float such as Volt.
    auto *value
        = dynamic_cast<TCmdInputBoxValue *>(Bind("Dialog.Input.Value", "\"v\"; T; P1; P2; 3; 1,000.5; 2000; Volt"));
    ASSERT_NE(value, nullptr);
    EXPECT_DOUBLE_EQ(value->fdValueMin, 1000.5);
    EXPECT_DOUBLE_EQ(value->fdValueMax, 2000.0);
    EXPECT_EQ(value->fsVariableName, "Volt");

    // A semicolon inside quotes does not separate values; otherwise this line would have four of
    // them and the value would end at "quoted".
    auto *assign = dynamic_cast<TCmdAssignVariable *>(Bind("AssignVariable", "\"a\"; \"quoted;text\"; Serial"));
    ASSERT_NE(assign, nullptr);
    EXPECT_EQ(assign->fsValue, "quoted;text");
}

TEST_F(SysDeviceTest, CaptionColumnRegistersWithTheValueLog)
{
    TMsgCatcher msgs;
    auto *input = Bind("Dialog.Input.String", "\"Scan\" \u00A7Serial; T; P; D; SN*");
    ASSERT_NE(input, nullptr);
    EXPECT_EQ(input->fsLogValName, "Serial");
    // The message box records nothing, so its caption names no column.
    auto *box = Bind("Dialog", "\"Ask\" \u00A7Answer; T; P; ButtonOk");
    EXPECT_TRUE(box->fsLogValName.isEmpty());
    // The log starts with its two fixed columns. Serial is the only one added, so Answer was not
    // registered either.
    EXPECT_EQ(TValueLog::Instance()->Headers(), "Start;Duration;Serial");
}

TEST_F(SysDeviceTest, AssignValueLogWarnsOnASharedColumnUnlessAllowed)
{
    TMsgCatcher msgs;
    // Takes the column Result first, so that the next line uses it a second time.
    ASSERT_NE(Bind("Calculate", "\"c\" \u00A7Result; 1 + 1; Count"), nullptr);
    // Sharing a column is no error: the command is still made, with a warning.
    ASSERT_NE(Bind("AssignValueLog", "\"a\" \u00A7Result; %Count"), nullptr);
    EXPECT_TRUE(msgs.Has(eWarning, "Log value \"Result\" multiple used!"));
    // Drops the first warning, so the check after the MultipleUse line sees only what that line
    // causes.
    msgs.fCaught.clear();
    ASSERT_NE(Bind("AssignValueLog", "\"b\" \u00A7Result; %Count; MultipleUse"), nullptr);
    EXPECT_TRUE(msgs.Texts(eWarning).isEmpty());
    // Within the quotes the sign is plain caption text; only the one after them names a column.
    ASSERT_NE(Bind("AssignValueLog", "\"\u00A7quoted\" \u00A7Other; x"), nullptr);
    // Result is used three times but listed once, and the columns keep the order of their first
    // use.
    EXPECT_EQ(TValueLog::Instance()->Headers(), "Start;Duration;Result;Other");
}

// --- outside a running process -------------------------------------------------------------

TEST_F(SysDeviceTest, StepsThatNeedTheRunnerFailCleanlyWithoutOne)
{
    // Precondition of the whole test: a runner left over from elsewhere would let the steps take
    // another path.
    ASSERT_EQ(TProcessRunner::Current(), nullptr);
    QTemporaryDir dir;
    const QString next = dir.filePath("next.tvd");
    // OpenTVD checks at load time that its file exists, so without it the row would fail in Bind
    // and never get to Execute.
    TestSupport::WriteFile(next, "Test.Case(\"x\")\r\n");
    const struct {
        const char *fsFunction;
        // A QString and not a literal, because the OpenTVD row puts in the path of the temporary
        // folder. The Dialog.Input.Value row leaves out its variable, which is optional.
        QString fsParameter;
    } rows[] = { { "Goto", "\"g\"; Main" }, { "SetTestCaseStatus", "\"s\"; Main; Enabled" }, { "Pause", "\"p\"" },
        { "Dialog", "\"d\"; T; Text; ButtonOk" }, { "Dialog.Input.Value", "\"v\"; T; P1; P2; 1; 0; 5" },
        { "ShowErrorReport", "\"r\"" }, { "OpenTVD", QString("\"o\"; \"%1\"; OpenOnly").arg(next) },
        { "Process", "\"p\"; ExitAfterFailure" } };
    // All rows bind without a runner; the lack of one shows only when the step executes.
    for (const auto &row : rows) {
        SCOPED_TRACE(row.fsFunction);
        TCommand *cmd = Bind(row.fsFunction, row.fsParameter);
        ASSERT_NE(cmd, nullptr);
        int results = 0;
        // Counts the reports of a step. Each step has to conclude exactly once, before Execute
        // returns, and by a failed result instead of an exception.
        cmd->OnResult = [&results](void *) { ++results; };
        cmd->Execute("1.1. Step");
        EXPECT_EQ(results, 1);
        EXPECT_EQ(cmd->CmdResult, crFailed);
        EXPECT_EQ(cmd->ErrorText(), "No test process runner available!");
    }
}

// --- load-time errors -------------------------------------------------------------------

struct TInitErrorRow {
    // Becomes part of the test name, so it must be unique and hold only letters, digits and
    // underscores.
    const char *fsName;
    const char *fsFunction;
    const char *fsParameter; // "@" stands for the test's folder
    const char *fsText; // the error text ("@" likewise)
    unsigned fiCode; // 0: a plain error
};

// Names the row in test listings.
void PrintTo(const TInitErrorRow &aRow, std::ostream *aOut)
{
    *aOut << aRow.fsName;
}

// SysDeviceTest already brings the testing::Test base, so just the parameter interface is added.
class SysInitErrorTest : public SysDeviceTest, public ::testing::WithParamInterface<TInitErrorRow>
{
};

TEST_P(SysInitErrorTest, LineFailsWithItsText)
{
    QTemporaryDir dir;
    const QString folder = QDir::cleanPath(dir.path());
    TestSupport::WriteFile(folder + "/next.tvd", "Test.Case(\"x\")\r\n");
    const TInitErrorRow &row = GetParam();
    QString parameter = QString::fromUtf8(row.fsParameter).replace("@", folder);
    const QString text = QString::fromUtf8(row.fsText).replace("@", folder);
    ASSERT_TRUE(TestSupport::RaisesMsg([&] { Bind(row.fsFunction, parameter); }, row.fiCode, text));
    EXPECT_EQ(fDevice.OwnedCommandCount(), 4);
}

const TInitErrorRow kInitErrors[] = {
    { "ProcessUnknownLabel", "Process", "\"p\"; StopOnFailure", "Unknown label \"StopOnFailure\" defined!", 0x112100 },
    { "ProcessWithoutLabel", "Process", "\"p\"", "Invalid csv index 1 to list count 1!", 0 },
    { "StatusTooFew", "SetTestCaseStatus", "\"s\"; Main", "Number of parameters found: 2 < 3 needed parameters!", 0 },
    { "StatusUnknown", "SetTestCaseStatus", "\"s\"; Main; Off", "Unknown label \"Off\"!", 0 },
    { "GotoWithoutTarget", "Goto", "\"g\"", "Invalid csv index 1 to list count 1!", 0 },
    { "DelayTooFew", "Delay", "\"d\"", "Number of parameters found: 1 < 2 needed parameters!", 0 },
    { "DelayNotInteger", "Delay", "\"d\"; 1.5", "'1.5' is not a valid integer value", 0 },
    { "DelayNegative", "Delay", "\"d\"; -5", "Invalid delay -5 ms!", 0 },
    { "OpenTvdMissingFile", "OpenTVD", "\"o\"; \"@/gone.tvd\"; OpenOnly", "File not found: \"@/gone.tvd\"", 0x02010A },
    { "OpenTvdUnknownAction", "OpenTVD", "\"o\"; \"@/next.tvd\"; Run", "Invalid action \"Run\"!", 0x117100 },
    { "OpenTvdWithoutAction", "OpenTVD", "\"o\"; \"@/next.tvd\"", "Invalid csv index 2 to list count 2!", 0 },
    { "DialogLowerCaseButton", "Dialog", "\"d\"; T; Text; buttonok", "Unknown button definition \"buttonok\"!",
        0x11310A },
    { "DialogWithoutButton", "Dialog", "\"d\"; T; Text", "Invalid csv index 3 to list count 3!", 0 },
    { "InputStringUndeclared", "Dialog.Input.String", "\"i\"; T; P; D; SN*; Nobody",
        "Variable \"Nobody\" is not defined!", 0x11520A },
    { "InputStringTooFew", "Dialog.Input.String", "\"i\"; T; P; D", "Invalid csv index 4 to list count 4!", 0 },
    { "InputValueBadMin", "Dialog.Input.Value", "\"v\"; T; P1; P2; 0; low; 5", "Unknown format for value min \"low\"!",
        0x11410A },
    { "InputValueBadMax", "Dialog.Input.Value", "\"v\"; T; P1; P2; 0; 1; 5V", "Unknown format for value max \"5V\"!",
        0x114114 },
    { "InputValueNotFloat", "Dialog.Input.Value", "\"v\"; T; P1; P2; 0; 1; 5; Count",
        "Variable \"Count\" is not defined or wrong type!", 0x11520A },
    { "InputValueTooFew", "Dialog.Input.Value", "\"v\"; T; P1; P2; 0; 1", "Invalid csv index 6 to list count 6!", 0 },
    { "AssignTooFew", "AssignVariable", "\"a\"; 5", "Number of parameters found: 2 < 3 needed parameters!", 0 },
    { "AssignUndeclared", "AssignVariable", "\"a\"; 5; Nobody", "Variable \"Nobody\" is not defined!", 0 },
    { "AssignExUndeclared", "AssignVariableEx", "\"a\"; 5; Nobody", "Variable \"Nobody\" is not defined!", 0 },
    { "ConditionallyTooFew", "AssignVarConditionally", "\"c\"; 1 = 1; a; b",
        "Number of parameters found: 4 < 5 needed parameters!", 0 },
    { "ConditionallyUndeclared", "AssignVarConditionally", "\"c\"; 1 = 1; a; b; Nobody",
        "Variable \"Nobody\" is not defined!", 0 },
    { "IntToStrFromFloat", "VarIntToStr", "\"f\"; Volt; %d; Text", "Variable \"Volt\" is not defined or wrong type!",
        0x11920A },
    { "IntToStrTooFew", "VarIntToStr", "\"f\"; Count; %d", "Invalid csv index 3 to list count 3!", 0 },
    { "StrToStrUndeclared", "VarStrToStr", "\"f\"; Nobody; ##; Text", "Variable \"Nobody\" is not defined!", 0x11930A },
    { "CalculateTooFew", "Calculate", "\"c\"; 1 + 1", "Invalid csv index 2 to list count 2!", 0 },
    { "EvaluateTooFew", "Evaluate", "\"e\"", "Invalid csv index 1 to list count 1!", 0 },
    { "ValueLogTooFew", "AssignValueLog", "\"v\" \u00A7Serial",
        "Number of parameters found: 1 < min. 2 needed parameters!", 0 },
    { "ValueLogWithoutColumn", "AssignValueLog", "\"v \u00A7Serial\"; %Serial", "Missing value log name: \u00A7Sample!",
        0 },
};

// ValuesIn makes one test per table entry, so a new row needs no further registration.
INSTANTIATE_TEST_SUITE_P(Rows, SysInitErrorTest, ::testing::ValuesIn(kInitErrors),
    [](const auto &aInfo) { return std::string(aInfo.param.fsName); });

} // namespace
