// The flag-file device of the skeleton against real files in a folder of the
// test's own: its function table, its load errors with their exact texts,
// its steps bound and executed as the interpreter and the job do it, and a
// definition loaded and run with the type registered by the test alone.

#include "MsgCatcher.h"
#include "OtherDeviceTest.h"
#include "PortTestSupport.h"
#include "RaisesCheck.h"
#include "ScriptOperator.h"
#include "TestSupport.h"

#include "devices/DeviceTypes.h"
#include "devices/flagfile/DeviceFlagFile.h"
#include "engine/DeviceList.h"

#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Gives each test a temporary folder, a log catcher and a way to make a device on any folder.
class DeviceFlagFileTest : public ::testing::Test
{
protected:
    // A fatal failure here keeps the test body from running without a folder.
    void SetUp() override { ASSERT_TRUE(FDir.isValid()); }

    QString Path(const QString &sName) const { return QDir(FDir.path()).filePath(sName); }
    // QDir sorts by name unless told otherwise, so the list can be compared whole with an expected
    // one. Folders count as entries too.
    QStringList Entries() const { return QDir(FDir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot); }

    // Builds the same three fields a declaration carries. An error from Init passes on to the
    // caller, which is what the rows with a bad folder expect.
    std::unique_ptr<TDeviceFlagFile> Make(const QString &sFolder)
    {
        auto device = std::make_unique<TDeviceFlagFile>();
        device->Name = QStringLiteral("Flag");
        device->Init(QStringLiteral("FlagFile;Flag;") + sFolder);
        return device;
    }

    QTemporaryDir FDir;
    TMsgCatcher FLog;
};

TEST_F(DeviceFlagFileTest, FunctionsInTheirOrderAndModuleInfo)
{
    auto device = Make(FDir.path());
    QStringList names;
    for (const auto &entry : device->CmdList())
        names << entry.first;
    // The order counts here, not just the names: it is the order of the Add calls in the factory's
    // constructor.
    EXPECT_EQ(names, QStringList({ "Clear", "Wait" }));
    QString name, version;
    device->Info(name, version);
    EXPECT_EQ(name, "Flag File");
    EXPECT_EQ(version, "V2.20.01");
    TCommand *factory = device->Command("Wait");
    // The device hands out the factory under the function's name. Its Init is given "Remove",
    // which is not in the table, so it raises instead of making a command.
    EXPECT_TRUE(TestSupport::RaisesMsg(
        [&] { factory->Init("Remove", "\"x\""); }, 0x700263, 0, "Unknown function \"Remove\" found!"));
    EXPECT_TRUE(TestSupport::RaisesMsg([&] { factory->Execute("Step"); }, 0x70030A, 4));
    // The debug line is the factory's format with both arguments filled in: "%s %s" becomes Remove
    // "x".
    EXPECT_TRUE(FLog.Has(eDebug, "FlagFile TCmdCreateCmd.Init: Remove \"x\""));
}

// One faulty definition with the id and text it must raise. With Function null the folder is at
// fault, otherwise the step's parameter.
struct TInitErrorRow {
    const char *Name;
    const char *Folder; // %1: the test's folder
    const char *Function; // null: the declaration fails
    const char *Parameter;
    std::uint32_t Id; // 0: a plain error
    const char *Text;
};

class DeviceFlagFileInitErrorTest : public DeviceFlagFileTest, public ::testing::WithParamInterface<TInitErrorRow>
{
};

TEST_P(DeviceFlagFileInitErrorTest, FailsWithItsText)
{
    const TInitErrorRow &row = GetParam();
    // Written for every row, though only FolderIsAFile points at it.
    ASSERT_TRUE(TestSupport::WriteFile(Path("plain.txt"), "x"));
    // With the folder /tmp/a, "%1/missing" becomes /tmp/a/missing, in the path and in the expected
    // text alike. A text without %1 stays as it is.
    const QString folder = QString::fromUtf8(row.Folder).arg(FDir.path());
    const QString text = QString::fromUtf8(row.Text).arg(FDir.path());
    if (!row.Function) {
        EXPECT_TRUE(TestSupport::RaisesMsg([&] { Make(folder); }, row.Id, text));
        return;
    }
    auto device = Make(folder);
    // The device is good here, so the error has to come from binding the step.
    EXPECT_TRUE(TestSupport::RaisesMsg([&] { TStep step(*device, row.Function, row.Parameter); }, row.Id, text));
}

INSTANTIATE_TEST_SUITE_P(Rows, DeviceFlagFileInitErrorTest,
    ::testing::Values(
        TInitErrorRow { "FolderNotThere", "%1/missing", nullptr, "", 0x70010A, "Folder \"%1/missing\" not found!" },
        TInitErrorRow { "FolderIsAFile", "%1/plain.txt", nullptr, "", 0x70010A, "Folder \"%1/plain.txt\" not found!" },
        TInitErrorRow { "NameLeavesTheFolder", "%1", "Wait", "\"Wait\"; ../done; 100", 0x70040A,
            "Invalid flag file name \"../done\"!" },
        TInitErrorRow { "NameIsTheParent", "%1", "Clear", "\"Clear\"; ..", 0x70040A, "Invalid flag file name \"..\"!" },
        TInitErrorRow { "NameIsEmpty", "%1", "Clear", "\"Clear\"; ", 0x70040A, "Invalid flag file name \"\"!" },
        TInitErrorRow {
            "TimeoutNoNumber", "%1", "Wait", "\"Wait\"; done; soon", 0, "'soon' is not a valid integer value" }),
    [](const ::testing::TestParamInfo<TInitErrorRow> &aInfo) { return std::string(aInfo.param.Name); });

// One step from the files before it to the entries after it. An empty Error means that the step
// must also log no error.
struct TStepRow {
    const char *Name;
    QStringList Made; // files made before the step, folders included
    const char *Function;
    const char *Parameter;
    ECmdResult Result;
    const char *Error;
    QStringList Left; // the folder's entries afterwards
};

class DeviceFlagFileStepTest : public DeviceFlagFileTest, public ::testing::WithParamInterface<TStepRow>
{
};

TEST_P(DeviceFlagFileStepTest, ConcludesWithItsErrorText)
{
    const TStepRow &row = GetParam();
    for (const QString &made : row.Made)
        ASSERT_TRUE(TestSupport::WriteFile(Path(made), "x"));
    auto device = Make(FDir.path());
    TStep step(*device, row.Function, row.Parameter);
    EXPECT_EQ(step.Run(), row.Result);
    // Exactly one result: a wait that concluded from both the timer and the folder would show 2.
    EXPECT_EQ(step.fiResults, 1);
    EXPECT_EQ(step.fCmd->ErrorText(), QString::fromUtf8(row.Error));
    // The whole list of logged errors is compared, so an extra or doubled message fails the row
    // too.
    EXPECT_EQ(FLog.Texts(eError), *row.Error ? QStringList { row.Error } : QStringList());
    EXPECT_EQ(Entries(), row.Left);
}

// In ClearOfAFolderFails "done" is a folder because "done/inner" was made; the words after the
// colon are the system's own, so that row depends on its wording. The row with timeout 0 fails
// after a single look, without a timer.
INSTANTIATE_TEST_SUITE_P(Rows, DeviceFlagFileStepTest,
    ::testing::Values(
        TStepRow { "ClearRemovesTheFile", { "done", "other" }, "Clear", "\"Clear\"; done", crDone, "", { "other" } },
        TStepRow { "ClearWithoutTheFileIsDone", {}, "Clear", "\"Clear\"; done", crDone, "", {} },
        TStepRow { "ClearOfAFolderFails", { "done/inner" }, "Clear", "\"Clear\"; done", crFailed,
            "Cannot remove \"done\": Is a directory!", { "done" } },
        TStepRow { "WaitFindsTheFileAtOnce", { "done" }, "Wait", "\"Wait\"; done; 60000", crOk, "", { "done" } },
        TStepRow { "WaitWithoutTimeoutLooksOnce", {}, "Wait", "\"Wait\"; done; 0", crFailed,
            "No file \"done\" after 0 ms!", {} },
        TStepRow { "WaitRunsOut", { "other" }, "Wait", "\"Wait\"; done; 50", crFailed, "No file \"done\" after 50 ms!",
            { "other" } }),
    [](const ::testing::TestParamInfo<TStepRow> &aInfo) { return std::string(aInfo.param.Name); });

TEST_F(DeviceFlagFileTest, WaitEndsWhenTheFileComesAndNotBefore)
{
    auto device = Make(FDir.path());
    // A minute is far longer than the test needs, so an ok has to come from the folder's change
    // and not from the timer.
    TStep step(*device, "Wait", "\"Wait\"; done; 60000");
    step.Execute();
    auto *wait = static_cast<TCmdWaitFlag *>(step.fCmd);
    ASSERT_TRUE(wait->Waiting());
    // Another file changes the folder too; the wait goes on.
    ASSERT_TRUE(TestSupport::WriteFile(Path("other"), "x"));
    // The condition never holds, so this just gives the event for "other" 100 ms to arrive.
    TestSupport::WaitFor([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_FALSE(step.Concluded());
    ASSERT_TRUE(TestSupport::WriteFile(Path("done"), "x"));
    EXPECT_EQ(step.Wait(), crOk);
    EXPECT_EQ(step.fiResults, 1);
    EXPECT_FALSE(wait->Waiting());
    EXPECT_TRUE(step.fCmd->ErrorText().isEmpty());
}

// A slow machine may end the wait late, never early.
TEST_F(DeviceFlagFileTest, AWaitRunsItsWholeTimeout)
{
    auto device = Make(FDir.path());
    TStep step(*device, "Wait", "\"Wait\"; done; 200");
    QElapsedTimer clock;
    // Started before Run, so the measured time covers the whole wait.
    clock.start();
    EXPECT_EQ(step.Run(), crFailed);
    EXPECT_GE(clock.elapsed(), 200);
}

TEST_F(DeviceFlagFileTest, ACancelledWaitConcludesNoMore)
{
    auto device = Make(FDir.path());
    TStep step(*device, "Wait", "\"Wait\"; done; 60000");
    step.Execute();
    // As the job cancels: the handler first, then the command.
    step.fCmd->OnResult = nullptr;
    step.fCmd->Cancel();
    EXPECT_EQ(step.fCmd->CmdResult, crCancelled);
    // The awaited file comes after the cancel. With the handler gone, its event must leave the
    // result at crCancelled.
    ASSERT_TRUE(TestSupport::WriteFile(Path("done"), "x"));
    TestSupport::WaitFor([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_EQ(step.fCmd->CmdResult, crCancelled);
    EXPECT_FALSE(static_cast<TCmdWaitFlag *>(step.fCmd)->Waiting());
}

// The programs' table of type keywords leaves the skeleton out; a test
// registers it for itself.
TEST(DeviceFlagFileTypeTest, TheProgramsDoNotKnowTheType)
{
    // Fills the table first; on an empty one the check below would prove nothing.
    RegisterDeviceTypes();
    EXPECT_FALSE(TDeviceTypes::IsRegistered(TDeviceFlagFile::KeyName()));
}

// Takes the device through the script loader, from declaration line to run steps, with its type
// registered only for the length of each test.
class DeviceFlagFileLoadTest : public TOtherDeviceTest
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(FFolder.isValid());
        // Has to come before a definition is loaded, as the declaration names the type by this
        // keyword.
        TDeviceTypes::Register(TDeviceFlagFile::KeyName(), [] { return std::make_unique<TDeviceFlagFile>(); });
    }
    void TearDown() override
    {
        // The base cleans up while the type is still registered. Unregistering it afterwards keeps
        // it from leaking into tests that expect it to be unknown.
        TOtherDeviceTest::TearDown();
        TDeviceTypes::Unregister(TDeviceFlagFile::KeyName());
    }
    QString Declaration(const QString &sFolder) const
    {
        return QStringLiteral("Device.Create(FlagFile;Flag;%1)").arg(sFolder);
    }

    QTemporaryDir FFolder;
    TMsgCatcher FLog;
};

TEST_F(DeviceFlagFileLoadTest, ADefinitionRunsItsSteps)
{
    TScriptOperator op;
    // Made before the load, so the three steps tell a story: the first wait finds the file, Clear
    // removes it, and the second wait runs out after 50 ms. That gives siOk, siDone, siFailed.
    ASSERT_TRUE(TestSupport::WriteFile(QDir(FFolder.path()).filePath("done"), "x"));
    ASSERT_EQ(LoadLines(&op,
                  { Declaration(FFolder.path()), "Test.Case(\"Hand-over\")", "{", "Flag.Wait(\"Ready\";done;1000)",
                      "Flag.Clear(\"Clear\";done)", "Flag.Wait(\"Again\";done;50)", "}" }),
        loLoaded);
    ASSERT_TRUE(Run(op));
    EXPECT_EQ(StepImages(), (std::vector<int> { siOk, siDone, siFailed }));
    EXPECT_TRUE(FLog.Has(eError, "No file \"done\" after 50 ms!"));
    // Only the last step is listed: case 1, step 3, with its caption.
    EXPECT_EQ(op.LastFailures(), QStringList { "Error: 1.3. Again" });
}

TEST_F(DeviceFlagFileLoadTest, ADeclarationErrorFailsItsLine)
{
    TScriptOperator op;
    EXPECT_EQ(LoadLines(&op, { Declaration(FFolder.path() + "/missing") }), loFailed);
    // The logged text ends with the error's id in hex and its second number, here 70010A and 0.
    const QString text = QStringLiteral("Folder \"%1/missing\" not found! (70010A:0)").arg(FFolder.path());
    EXPECT_EQ(FLog.Containing(eError, text).size(), 1) << FLog.Texts(eError).join('\n').toStdString();
    // A declaration that failed must not leave a device behind under its name.
    EXPECT_EQ(TDeviceList::Instance()->Device("Flag"), nullptr);
}

} // namespace
