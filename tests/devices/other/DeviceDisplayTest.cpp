#include "OtherDeviceTest.h"
#include "RaisesCheck.h"
#include "TestSupport.h"

#include "definition/DefinitionLoader.h"
#include "devices/DeviceTypes.h"
#include "devices/other/DeviceDisplay.h"
#include "devices/other/ManualDisplay.h"
#include "engine/Job.h"
#include "engine/Operator.h"
#include "engine/ProcessRunner.h"
#include "engine/TestTree.h"
#include "foundation/Msg.h"
#include "foundation/RegIO.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// The manual pane records every address and can refuse one.
class TPaneOperator : public TScriptOperator, public TManualDisplay
{
public:
    void NavigateManual(const QString &sAddress) override
    {
        // A refused address is not recorded, so fAddresses holds only pages the pane accepted. The
        // text thrown here turns up again in the message of the failed step.
        if (!fsRefuse.isEmpty())
            throw Exception(fsRefuse);
        fAddresses << sAddress;
    }
    QStringList fAddresses;
    QString fsRefuse;
};

struct TCaught {
    TMsgTypeId fType;
    QString fsText;
};

// Each test gets two real pages in the temporary folder, because a page that does not exist
// already fails the load.
class DeviceDisplayTest : public TOtherDeviceTest
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(FDir.isValid());
        // Releasing first means the handler is set on a new instance, with nothing carried over
        // from an earlier test.
        TMsgClass::ReleaseSingleton();
        TMsgClass::Instance()->OnNewMsg = [this](void *, TMsgId aId, const QString &aText) {
            FCaught.push_back({ TMsgTypeId(aId.TypeNo()), aText });
        };
        ASSERT_TRUE(TestSupport::WriteFile(Path("manual.htm"), "<html><body><a name=intro>Intro</a></body></html>"));
        ASSERT_TRUE(TestSupport::WriteFile(Path("second.htm"), "<html><body>Second</body></html>"));
    }

    void TearDown() override
    {
        // The base class cleans up while the handler is still in place. The singleton goes
        // afterwards, since its handler captured this fixture and must not be called once the
        // fixture is gone.
        TOtherDeviceTest::TearDown();
        TMsgClass::ReleaseSingleton();
    }

    ELoadOutcome Load(TOperator *aOperator, const QStringList &aSteps)
    {
        QStringList lines = { QStringLiteral("Device.Create(HTMLViewer;Manual)"),
            QStringLiteral("Test.Case(\"Manual\")"), QStringLiteral("{") };
        lines << aSteps << QStringLiteral("}");
        return LoadLines(aOperator, lines);
    }

    bool Logged(TMsgTypeId aType, const QString &aText) const
    {
        // Type and text must match in the same message. The text may be any part of it, and
        // neither position nor number of matches is checked.
        for (const TCaught &c : FCaught)
            if (c.fType == aType && c.fsText.contains(aText))
                return true;
        return false;
    }

    std::vector<TCaught> FCaught;
};

struct TRunRow {
    const char *Name;
    QStringList Steps;
    QStringList Addresses; // relative names are made full in the fixture folder
};

// Adds the parameter through WithParamInterface because the fixture already derives from
// testing::Test; TestWithParam would bring in that base a second time.
class DeviceDisplayRunTest : public DeviceDisplayTest, public ::testing::WithParamInterface<TRunRow>
{
};

TEST_P(DeviceDisplayRunTest, StepsNavigateThePaneAndConcludeDone)
{
    TPaneOperator op;
    ASSERT_EQ(Load(&op, GetParam().Steps), loLoaded);
    ASSERT_TRUE(Run(op));
    QStringList expected;
    // An address that is only an anchor has no file part and is compared as it is. The others get
    // the folder in front, so manual.htm#intro becomes the full path of the page with #intro
    // behind it.
    for (const QString &a : GetParam().Addresses)
        expected << (a.startsWith(QLatin1Char('#')) ? a : Path(a));
    EXPECT_EQ(op.fAddresses, expected);
    // Round brackets are needed: they build one siDone per step, while braces would make a list of
    // two numbers, the count and siDone.
    EXPECT_EQ(StepImages(), std::vector<int>(std::size_t(GetParam().Steps.size()), siDone));
}

// Goto adds its anchor to the page opened last, so after two Opens intro belongs to second.htm.
// With no page opened, the address is just #intro.
INSTANTIATE_TEST_SUITE_P(Rows, DeviceDisplayRunTest,
    ::testing::Values(
        TRunRow { "OpenThenGoto", { "Manual.Open(\"Show manual\";TVD:manual.htm)", "Manual.Goto(\"Step 3\";intro)" },
            { "manual.htm", "manual.htm#intro" } },
        TRunRow { "GotoUsesTheSecondOpen",
            { "Manual.Open(\"First\";TVD:manual.htm)", "Manual.Open(\"Second\";TVD:second.htm)",
                "Manual.Goto(\"Anchor\";intro)" },
            { "manual.htm", "second.htm", "second.htm#intro" } },
        TRunRow { "GotoBeforeAnyOpen", { "Manual.Goto(\"Anchor\";intro)" }, { "#intro" } }),
    [](const ::testing::TestParamInfo<TRunRow> &aInfo) { return std::string(aInfo.param.Name); });

TEST_F(DeviceDisplayTest, ARefusedPageFailsTheStepWithItsReason)
{
    TPaneOperator op;
    op.fsRefuse = QStringLiteral("pane closed");
    // Both steps run: the first failure must not end the process.
    TRegIO::Instance()->EndOnFailure = false;
    ASSERT_EQ(Load(&op, { "Manual.Open(\"Show\";TVD:manual.htm)", "Manual.Goto(\"Anchor\";intro)" }), loLoaded);
    // Run() returns true although both steps fail; the failures show only in the step images and
    // the log.
    ASSERT_TRUE(Run(op));
    EXPECT_EQ(StepImages(), (std::vector<int> { siFailed, siFailed }));
    EXPECT_TRUE(Logged(eError, QStringLiteral("Not found \"%1\": \"pane closed\"!").arg(Path("manual.htm"))));
    // Goto names just the anchor in its message, while Open names the full path.
    EXPECT_TRUE(Logged(eError, QStringLiteral("Not found \"intro\": \"pane closed\"!")));
}

TEST_F(DeviceDisplayTest, WithoutAManualPaneTheStepFails)
{
    TScriptOperator op;
    ASSERT_EQ(Load(&op, { "Manual.Open(\"Show\";TVD:manual.htm)" }), loLoaded);
    ASSERT_TRUE(Run(op));
    EXPECT_EQ(StepImages(), std::vector<int> { siFailed });
    EXPECT_TRUE(Logged(eError, QStringLiteral("Not found \"%1\": \"No test manual pane\"!").arg(Path("manual.htm"))));
}

struct TLoadErrorRow {
    const char *Name;
    const char *Step;
    QString Message; // %1: the fixture folder
};

class DeviceDisplayLoadErrorTest : public DeviceDisplayTest, public ::testing::WithParamInterface<TLoadErrorRow>
{
};

TEST_P(DeviceDisplayLoadErrorTest, FailsTheLineAtLoadTime)
{
    TPaneOperator op;
    EXPECT_EQ(Load(&op, { GetParam().Step }), loFailed);
    QStringList errors;
    for (const TCaught &c : FCaught)
        errors << c.fsText;
    // Uses replace() because two of the rows have no %1, and arg() would print a warning for
    // those. The collected errors serve only to explain a failure.
    EXPECT_TRUE(Logged(eError, QString(GetParam().Message).replace(QStringLiteral("%1"), FDir.path())))
        << errors.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(op.fAddresses.isEmpty());
}

// The page is looked up while loading, so MissingPage fails before any step runs. The leading 4 in
// the other texts is the line of the first step, and "open" is unknown because only "Open"
// matches.
INSTANTIATE_TEST_SUITE_P(Rows, DeviceDisplayLoadErrorTest,
    ::testing::Values(TLoadErrorRow { "MissingPage", "Manual.Open(\"Show\";TVD:missing.htm)",
                          QStringLiteral("File not found: \"%1/missing.htm\" (02010A:0)") },
        TLoadErrorRow { "UnknownFunction", "Manual.Show(\"Show\";TVD:manual.htm)",
            QStringLiteral("4: Unkown command \"Show\" in device \"Manual\" skipped. (060414:0)") },
        TLoadErrorRow { "NamesAreCaseSensitive", "Manual.open(\"Show\";TVD:manual.htm)",
            QStringLiteral("4: Unkown command \"open\" in device \"Manual\" skipped. (060414:0)") }),
    [](const ::testing::TestParamInfo<TLoadErrorRow> &aInfo) { return std::string(aInfo.param.Name); });

TEST_F(DeviceDisplayTest, TheFactoryRefusesUnknownNamesAndToExecute)
{
    TDeviceDisplayHTML device;
    TCommand *factory = device.Command(QStringLiteral("Open"));
    ASSERT_NE(factory, nullptr);
    EXPECT_EQ(device.Command(QStringLiteral("Goto")), factory);
    EXPECT_TRUE(TestSupport::RaisesMsg([&] { factory->Init(QStringLiteral("Show"), QStringLiteral("\"Show\";x")); },
        0x12010A, 0, QStringLiteral("Unknown function \"Show\" found!")));
    EXPECT_TRUE(TestSupport::RaisesMsg([&] { factory->Execute(QStringLiteral("1. Step")); }, 0x12020A, 7));
    EXPECT_TRUE(Logged(eDebug, QStringLiteral("DeviceDisplay TCmdCreateCmd.Init: Show \"Show\";x")));
    // Each step gets its own command, owned by the device.
    const int owned = device.OwnedCommandCount();
    TCommand *goTo = factory->Init(QStringLiteral("Goto"), QStringLiteral("\"Anchor\";intro"));
    ASSERT_NE(dynamic_cast<DeviceDisplay::TCmdGoTo *>(goTo), nullptr);
    EXPECT_EQ(static_cast<DeviceDisplay::TCmdGoTo *>(goTo)->Anchor(), QStringLiteral("intro"));
    EXPECT_EQ(device.OwnedCommandCount(), owned + 1);
}

TEST_F(DeviceDisplayTest, DeviceInfoAndAFreshLoadForgetsThePage)
{
    TDeviceDisplayHTML device;
    QString name, version;
    device.Info(name, version);
    EXPECT_EQ(name, QStringLiteral("HTML Viewer"));
    EXPECT_EQ(version, QStringLiteral("V1.01.02"));
    EXPECT_EQ(TDeviceDisplayHTML::KeyName(), QStringLiteral("HTMLViewer"));
    TPaneOperator op;
    // Nothing is loaded in this test, so the runner that knows the operator is set up by hand
    // before OpenFile().
    FRunner = std::make_unique<TProcessRunner>(&op);
    device.OpenFile(Path("manual.htm"));
    EXPECT_EQ(device.PathAndFileName(), Path("manual.htm"));
    // Init() has to clear the page; otherwise a Goto ahead of any Open would attach its anchor to
    // the page of the previous definition instead of giving just #intro.
    device.Init(QStringLiteral("HTMLViewer;Manual"));
    EXPECT_TRUE(device.PathAndFileName().isEmpty());
    EXPECT_TRUE(Logged(eDebug, QStringLiteral("TDeviceDisplay.Init: HTMLViewer;Manual")));
}

} // namespace
