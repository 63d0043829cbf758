// The Kalvor device against the reference server tevrin-kalvor-sim on a
// session bus of this test program's own: started by D-Bus activation from
// the build's service file, or directly as a process of the test.

#include "../ports/PortTestSupport.h"
#include "OtherDeviceTest.h"
#include "PrivateSessionBus.h"
#include "RaisesCheck.h"
#include "TestSupport.h"

#include "devices/other/DeviceKalvor.h"
#include "engine/DialogKeys.h"
#include "engine/Operator.h"
#include "engine/ProcessRunner.h"
#include "foundation/Msg.h"
#include "foundation/RegIO.h"
#include "variables/VariableManager.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusVirtualObject>
#include <QDir>
#include <QProcess>
#include <QSettings>
#include <QTimer>

#include <gtest/gtest.h>

#include <map>
#include <memory>

namespace {

using TestSupport::WaitFor;

// The test program's own bus, in place before anything talks to D-Bus.
class TKalvorBus : public ::testing::Environment
{
public:
    // QDBusConnection::sessionBus() takes its address from the environment at the first use and
    // keeps that connection, so the variable has to be set before a test touches D-Bus. If the bus
    // does not start, the ASSERT returns first and the environment stays as it was.
    void SetUp() override
    {
        fBus = std::make_unique<TestSupport::TPrivateSessionBus>();
        ASSERT_TRUE(fBus->Start(QStringLiteral(TEVRIN_KALVOR_SERVICE_DIR))) << fBus->ErrorText().toStdString();
        qputenv("DBUS_SESSION_BUS_ADDRESS", fBus->Address().toUtf8());
    }
    // Called by the test framework after the last test, so the bus outlives the devices and
    // servers of the single tests.
    void TearDown() override { fBus.reset(); }

private:
    std::unique_ptr<TestSupport::TPrivateSessionBus> fBus;
};
// Registered during static initialisation, hence before the tests run. The framework owns the
// object and deletes it; the pointer is kept just to have an initialiser to run.
[[maybe_unused]] ::testing::Environment *const gBus = ::testing::AddGlobalTestEnvironment(new TKalvorBus);

struct TShownDialog {
    QString fsText;
    std::vector<EDialogAnswer> fButtons;
};

// Answers every notification dialog with feAnswer, or keeps it open when
// fbHold is set, until the device closes it.
class TDialogOperator : public TScriptOperator
{
public:
    // Ids count up from 1. In both modes the caller gets the id before its callback runs: a held
    // callback waits in fHeld for CloseMessageDialog, the other is put off to the next turn of the
    // event loop.
    int OpenMessageDialog(const QString &, const QString &sText, const std::vector<EDialogAnswer> &aButtons,
        std::function<void(EDialogAnswer)> aOnAnswer) override
    {
        fShown.push_back({ sText, aButtons });
        const int id = ++fiLastId;
        if (fbHold) {
            fHeld[id] = std::move(aOnAnswer);
            return id;
        }
        // The answer is captured by value, so a later change of feAnswer does not alter a dialog
        // already shown.
        QTimer::singleShot(0, [onAnswer = std::move(aOnAnswer), answer = feAnswer] { onAnswer(answer); });
        return id;
    }
    // An id that is not held, because it was answered by the timer or closed before, is ignored.
    // fiClosed therefore counts the dialogs that were still waiting when the device closed them.
    void CloseMessageDialog(int iId) override
    {
        const auto it = fHeld.find(iId);
        if (it == fHeld.end())
            return;
        // The callback is moved out and its entry erased before the call, so a callback that comes
        // back here with the same id finds nothing and cannot be run twice.
        const auto onAnswer = std::move(it->second);
        fHeld.erase(it);
        ++fiClosed;
        onAnswer(daCancel);
    }

    EDialogAnswer feAnswer = daOk;
    bool fbHold = false;
    std::vector<TShownDialog> fShown;
    std::map<int, std::function<void(EDialogAnswer)>> fHeld;
    int fiClosed = 0;
    int fiLastId = 0;
};

class DeviceKalvorTest : public ::testing::Test
{
protected:
    void SetUp() override { FRunner = std::make_unique<TProcessRunner>(&FOperator); }

    // The device goes first, while the runner, the operator and the variables it may still use
    // exist; a dialog it closes on the way out needs them. The singletons are released last, so
    // the next test starts without the variables of this one.
    void TearDown() override
    {
        FDevice.reset();
        if (FDirect.state() != QProcess::NotRunning) {
            FDirect.kill();
            FDirect.waitForFinished(5000);
        }
        FRunner.reset();
        TVariableManager::InstanceRelease();
        TRegIO::InstanceRelease();
        // Let the clients' deferred deletions leave the bus.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Creates the device but does not open it; the default gives the parameters "Kalvor;Srv;3000".
    // A second call replaces the device, which ends the references handed out before.
    TDeviceKalvor &Device(int iServerTimeout = 3000)
    {
        FDevice = std::make_unique<TDeviceKalvor>();
        FDevice->Name = QStringLiteral("Srv");
        FDevice->Init(QStringLiteral("Kalvor;Srv;%1").arg(iServerTimeout));
        return *FDevice;
    }

    // Runs one step to its end and returns its result. The error text is copied because the
    // command belongs to a step that is gone on return; each call overwrites the text of the one
    // before. Device() must have been called.
    ECmdResult Run(const QString &sFunction, const QString &sParameter)
    {
        TStep step(*FDevice, sFunction, sParameter);
        const ECmdResult result = step.Run();
        fsErrorText = step.fCmd->ErrorText();
        return result;
    }

    ECmdResult Open() { return Run(QStringLiteral("Open"), QStringLiteral("\"Open\"")); }

    // A call of the test's own bus connection to the bound server.
    QString ServerCall(const QString &sFunctionCall) const
    {
        // Addressed to the name the device is bound to, so the device has to be open. The call
        // goes past the device and leaves its own state alone.
        QDBusMessage m = QDBusMessage::createMethodCall(FDevice->ServerName(), QStringLiteral("/com/kalvor/Server"),
            QStringLiteral("com.kalvor.Server1"), sFunctionCall);
        const QDBusMessage reply = QDBusConnection::sessionBus().call(m, QDBus::Block, 5000);
        return reply.arguments().value(0).toString();
    }
    // Asks the server, by its own function LastResponse(), what answer it last got to a
    // notification. The text is the second argument of the reply; if there is none, the result is
    // empty. As the device is not involved, this also works in the middle of a step or after one
    // has failed.
    QString LastResponse() const
    {
        QDBusMessage m = QDBusMessage::createMethodCall(FDevice->ServerName(), QStringLiteral("/com/kalvor/Server"),
            QStringLiteral("com.kalvor.Server1"), QStringLiteral("ExecuteFunction"));
        m << QStringLiteral("LastResponse()");
        return QDBusConnection::sessionBus().call(m, QDBus::Block, 5000).arguments().value(1).toString();
    }

    // The reference server as a process of the test, under its own name,
    // which the station's settings name for the device.
    void StartDirectServer()
    {
        const QString service = QStringLiteral("com.kalvor.Direct");
        QSettings store(QDir(qEnvironmentVariable("XDG_CONFIG_HOME")).filePath("Orv Software Design/Tevrin2.conf"),
            QSettings::IniFormat);
        // The entry has to be in the file before the device is opened, hence the sync() before
        // anything else is started.
        store.setValue(QStringLiteral("Kalvor/Service"), service);
        store.sync();
        FDirect.start(QStringLiteral(TEVRIN_KALVOR_SIM_PATH), { QStringLiteral("--service"), service });
        // The wait also ends when the process exits, so a server that cannot start is reported at
        // once, with its error output, and not after the full waiting time.
        ASSERT_TRUE(WaitFor([this] { return FDirect.canReadLine() || FDirect.state() == QProcess::NotRunning; }));
        ASSERT_TRUE(FDirect.readLine().contains("ready")) << FDirect.readAllStandardError().toStdString();
    }

    // Removes the whole Kalvor group, so that later tests open the default service again. The
    // fixture's TearDown does not do this: a test that writes the entry has to call it, once Open
    // has read the name.
    void TearDownSettings()
    {
        QSettings store(QDir(qEnvironmentVariable("XDG_CONFIG_HOME")).filePath("Orv Software Design/Tevrin2.conf"),
            QSettings::IniFormat);
        store.remove(QStringLiteral("Kalvor"));
    }

    TMsgCatcher FLog;
    // Declared before the runner, which holds a pointer to it, and therefore destroyed after it.
    TDialogOperator FOperator;
    std::unique_ptr<TProcessRunner> FRunner;
    std::unique_ptr<TDeviceKalvor> FDevice;
    QProcess FDirect;
    QString fsErrorText;
};

TEST_F(DeviceKalvorTest, FunctionsInfoAndLoadErrors)
{
    TDeviceKalvor &device = Device(5000);
    QString name, version;
    device.Info(name, version);
    EXPECT_EQ(name, QStringLiteral("Kalvor - Kalvor Client"));
    EXPECT_EQ(version, QStringLiteral("V1.01.01"));
    EXPECT_EQ(TDeviceKalvor::KeyName(), QStringLiteral("Kalvor"));
    EXPECT_TRUE(FLog.Has(eDebug, QStringLiteral("TDeviceKalvor.Init: Kalvor;Srv;5000")));
    EXPECT_EQ(device.TimeoutMs(), 5000);
    // The timer runs two seconds longer than the server timeout: 5000 + 2000 = 7000 ms.
    EXPECT_EQ(device.TimerInterval(), 7000);
    QStringList names;
    // The order counts as well as the names, since the lists are compared element by element.
    for (const auto &[n, cmd] : device.CmdList())
        names << n;
    EXPECT_EQ(names, (QStringList { "Open", "Close", "Timeout", "Execute" }));

    TCommand *factory = device.Command(QStringLiteral("Execute"));
    EXPECT_TRUE(TestSupport::RaisesMsg([&] { factory->Init(QStringLiteral("Run"), QStringLiteral("\"x\"")); }, 0x291114,
        0, QStringLiteral("Unknown function \"Run\" found!")));
    // This call follows an Init that failed, so the command has no valid parameters to execute.
    EXPECT_TRUE(TestSupport::RaisesMsg([&] { factory->Execute(QStringLiteral("1. Step")); }, 0x29120A, 7));
    EXPECT_TRUE(TestSupport::RaisesMsg(
        [&] { factory->Init(QStringLiteral("Execute"), QStringLiteral("\"Read\";GetSerial();SN*;SerialNo")); },
        0x29210A, 0, QStringLiteral("Variable \"SerialNo\" is not defined!")));
    EXPECT_TRUE(FLog.Has(eDebug, QStringLiteral("TDeviceKalvor TCmdCreateCmd.Init2: Run \"x\"")));
    // The sign of a timeout is dropped.
    TStep timeout(device, QStringLiteral("Timeout"), QStringLiteral("\"T\";-250"));
    EXPECT_EQ(static_cast<DeviceKalvor::TCmdTimeout *>(timeout.fCmd)->fnTime, 250);
}

TEST_F(DeviceKalvorTest, ExecuteBeforeOpenFails)
{
    Device();
    EXPECT_EQ(Run(QStringLiteral("Execute"), QStringLiteral("\"Echo\";Echo(x);x")), crFailed);
    // The step carries a general text, while the cause is found in the log. Other failures of the
    // device are split in the same way.
    EXPECT_EQ(fsErrorText, QStringLiteral("Kalvor error!"));
    EXPECT_TRUE(FLog.Has(eError, QStringLiteral("Kalvor error: Kalvor not open!")));
}

TEST_F(DeviceKalvorTest, OpenActivatesTheServerAndBindsToItsUniqueName)
{
    Device();
    ASSERT_EQ(Open(), crOk) << fsErrorText.toStdString();
    EXPECT_TRUE(FDevice->IsOpen());
    // Unique bus names begin with a colon, well-known names do not. The bus gives a unique name to
    // one connection and does not reuse it, so the device stays tied to this very server process.
    EXPECT_TRUE(FDevice->ServerName().startsWith(QLatin1Char(':')));
    bool opened = false;
    for (const QString &line : FLog.Texts(eInfo))
        opened |= line.startsWith(QStringLiteral("Kalvor Server opened: Tevrin Kalvor reference server"));
    EXPECT_TRUE(opened);
    // Opening twice is a success with a warning, not a failure.
    EXPECT_EQ(Open(), crOk);
    EXPECT_TRUE(FLog.Has(eWarning, QStringLiteral("Kalvor already open")));
    EXPECT_EQ(Run(QStringLiteral("Close"), QStringLiteral("\"Close\"")), crOk);
    EXPECT_FALSE(FDevice->IsOpen());
    // After Close the device refuses calls just as it did before the first Open.
    EXPECT_EQ(Run(QStringLiteral("Execute"), QStringLiteral("\"Echo\";Echo(x);x")), crFailed);
    EXPECT_EQ(fsErrorText, QStringLiteral("Kalvor error!"));
}

TEST_F(DeviceKalvorTest, OpenFailsWhenNoOneProvidesTheService)
{
    QSettings store(QDir(qEnvironmentVariable("XDG_CONFIG_HOME")).filePath("Orv Software Design/Tevrin2.conf"),
        QSettings::IniFormat);
    store.setValue(QStringLiteral("Kalvor/Service"), QStringLiteral("com.kalvor.Missing"));
    store.sync();
    Device();
    EXPECT_EQ(Open(), crFailed);
    // Done before the checks that follow, because a failing ASSERT would leave the test and the
    // entry would spoil later ones.
    TearDownSettings();
    EXPECT_EQ(fsErrorText, QStringLiteral("Cannot open Kalvor!"));
    const QStringList errors = FLog.Texts(eError);
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].startsWith(QStringLiteral("Cannot open Kalvor: Error \""))) << errors[0].toStdString();
    EXPECT_TRUE(errors[0].contains(QStringLiteral("org.freedesktop.DBus.Error.ServiceUnknown")));
    EXPECT_FALSE(FDevice->IsOpen());
}

// One call and its expected end. Step holds a label, the function call and the pattern for the
// result, as in "Serial";GetSerial();SN*, where SN12345 matches SN*.
struct TCallRow {
    // Becomes the last part of the test's name, so it must be unique among the rows and made of
    // letters, digits and underscores.
    const char *Name;
    const char *Step; // Execute parameters
    ECmdResult Result;
    QString ErrorText;
    QString FunctionResult;
};

class DeviceKalvorCallTest : public DeviceKalvorTest, public ::testing::WithParamInterface<TCallRow>
{
};

// Runs each row on a freshly opened device. However the call ends, the timer must be stopped and
// the result callback cleared, or a late event could reach a step that is already over.
TEST_P(DeviceKalvorCallTest, ConcludesAsTheReturnCodeSays)
{
    Device();
    ASSERT_EQ(Open(), crOk);
    EXPECT_EQ(Run(QStringLiteral("Execute"), QString::fromUtf8(GetParam().Step)), GetParam().Result);
    EXPECT_EQ(fsErrorText, GetParam().ErrorText);
    EXPECT_EQ(FDevice->FunctionResult(), GetParam().FunctionResult);
    EXPECT_FALSE(FDevice->IsTimeoutTimerEnable());
    EXPECT_FALSE(FDevice->OnResult);
}

// The rows that fail by return code use the pattern *, and their error text names the code instead
// of a mismatch. Fail(-5,motor stalled) fails at once and leaves the function result empty;
// DelayFail(50,-7,late) fails through the later result, so its text "late" is both in the error
// and in the function result.
INSTANTIATE_TEST_SUITE_P(Rows, DeviceKalvorCallTest,
    ::testing::Values(TCallRow { "ImmediateEcho", "\"Echo\";Echo(hello);hello", crOk, "", "hello" },
        TCallRow { "SerialMatchesPattern", "\"Serial\";GetSerial();SN*", crOk, "", "SN12345" },
        TCallRow {
            "PatternIsCaseSensitive", "\"Serial\";Echo(sn12345);SN*", crFailed, "\"SN*\"<>\"sn12345\"", "sn12345" },
        TCallRow { "NegativeWithText", "\"Fail\";Fail(-5,motor stalled);*", crFailed,
            "Function error -5: motor stalled!", "" },
        TCallRow { "NegativeWithoutText", "\"Fail\";Fail(-5);*", crFailed, "Function error -5!", "" },
        TCallRow { "AsynchronousAnswer", "\"Later\";Delay(50,late);late", crOk, "", "late" },
        TCallRow { "AsynchronousFailureFails", "\"Later\";DelayFail(50,-7,late);*", crFailed,
            "Function error -7: late!", "late" },
        TCallRow { "UnknownFunction", "\"X\";Nonsense();*", crFailed,
            "Function error -1: Unknown function \"Nonsense\"!", "" }),
    [](const ::testing::TestParamInfo<TCallRow> &aInfo) { return std::string(aInfo.param.Name); });

TEST_F(DeviceKalvorTest, ResultGoesToTheVariableAndPassedIsLogged)
{
    // The variable must exist beforehand: a step that names an undefined one as its target is
    // refused at Init.
    TVariableManager::Instance()->SetValue(QStringLiteral("SerialNo"), QString());
    TVariableManager::Instance()->SetValue(QStringLiteral("Slot"), QStringLiteral("7"));
    Device();
    ASSERT_EQ(Open(), crOk);
    // %Slot is replaced in the call and in the pattern: with Slot = 7 the server gets Echo(SN-7)
    // and the answer is compared with SN-7. The last parameter names the target variable and has
    // no percent sign.
    EXPECT_EQ(Run(QStringLiteral("Execute"), QStringLiteral("\"Read\";Echo(SN-%Slot);SN-%Slot;SerialNo")), crOk);
    EXPECT_EQ(TVariableManager::Instance()->GetAsStr(QStringLiteral("SerialNo")), QStringLiteral("SN-7"));
    EXPECT_TRUE(FLog.Has(eInfo, QStringLiteral("Response Passed: Expected= \"SN-7\" = \"SN-7\"")));
    EXPECT_TRUE(FLog.Has(eTrace, QStringLiteral("Kalvor call: Echo(SN-7)")));
}

TEST_F(DeviceKalvorTest, NoAnswerTimesOutAfterTheServerTimeoutAndTwoSeconds)
{
    Device(100);
    EXPECT_EQ(FDevice->TimerInterval(), 2100);
    ASSERT_EQ(Open(), crOk);
    // Started before the step, so that the whole step is measured. A server timeout of 100 gives a
    // timer of 100 + 2000 = 2100 ms, and the step may not fail earlier than that.
    const TestSupport::TWaitProbe probe { std::chrono::milliseconds(2100) };
    EXPECT_EQ(Run(QStringLiteral("Execute"), QStringLiteral("\"Hang\";Hang();*")), crFailed);
    EXPECT_TRUE(probe.NotBeforeItsTime());
    EXPECT_EQ(fsErrorText, QStringLiteral("Timeout!"));
    EXPECT_TRUE(FLog.Has(eError, QStringLiteral("Kalvor timeout event!")));
    EXPECT_TRUE(FLog.Has(eError, QStringLiteral("Kalvor timeout!")));
    // The device is free again for the next step.
    EXPECT_EQ(Run(QStringLiteral("Execute"), QStringLiteral("\"Echo\";Echo(a);a")), crOk);
}

TEST_F(DeviceKalvorTest, TimeoutBeforeOpenFailsButReachesTheServerAtOpen)
{
    Device();
    // The step fails, but the device keeps the value: the timer interval becomes 1234 + 2000 =
    // 3234 ms, and Open hands 1234 on to the server, as GetTimeout() shows.
    EXPECT_EQ(Run(QStringLiteral("Timeout"), QStringLiteral("\"T\";1234")), crFailed);
    EXPECT_EQ(fsErrorText, QStringLiteral("Cannot set timeout!"));
    EXPECT_TRUE(FLog.Has(eError, QStringLiteral("Missing open device to set timeout!")));
    EXPECT_EQ(FDevice->TimerInterval(), 3234);
    ASSERT_EQ(Open(), crOk);
    EXPECT_EQ(Run(QStringLiteral("Execute"), QStringLiteral("\"T\";GetTimeout();1234")), crOk)
        << fsErrorText.toStdString();
    // With the device open, the new value reaches the server straight away, without another Open.
    EXPECT_EQ(Run(QStringLiteral("Timeout"), QStringLiteral("\"T\";987")), crOk);
    EXPECT_EQ(Run(QStringLiteral("Execute"), QStringLiteral("\"T\";GetTimeout();987")), crOk)
        << fsErrorText.toStdString();
}

// One question of the server: the operator gives Answer, the server must get Response, and Text
// and Buttons are what the dialog has to show.
struct TAskRow {
    const char *Name;
    const char *Call;
    EDialogAnswer Answer;
    const char *Response;
    QString Text;
    std::vector<EDialogAnswer> Buttons;
};

class DeviceKalvorAskTest : public DeviceKalvorTest, public ::testing::WithParamInterface<TAskRow>
{
};

TEST_P(DeviceKalvorAskTest, TheOperatorsAnswerGoesBack)
{
    FOperator.feAnswer = GetParam().Answer;
    Device();
    ASSERT_EQ(Open(), crOk);
    // The operator is told the keys while the box is shown.
    QStringList keys;
    QObject::connect(FRunner.get(), &TProcessRunner::StepKeys, [&keys](const QString &sHint) { keys << sHint; });
    // The response is also the pattern of the step. The server returns the answer it got as the
    // result of Ask, so crOk proves that the answer made the whole way from the dialog to the
    // server and back.
    EXPECT_EQ(
        Run(QStringLiteral("Execute"), QStringLiteral("\"Ask\";%1;%2").arg(GetParam().Call, GetParam().Response)), crOk)
        << fsErrorText.toStdString();
    // Two hints are expected: the keys for the buttons shown, then an empty one that takes the
    // hint away when the box is gone.
    EXPECT_EQ(keys, (QStringList { DialogKeyHint(GetParam().Buttons), QString() }));
    // Without this check the comparison above would also pass if both sides were empty.
    EXPECT_FALSE(keys.value(0).isEmpty());
    ASSERT_EQ(FOperator.fShown.size(), 1u);
    EXPECT_EQ(FOperator.fShown[0].fsText, GetParam().Text);
    EXPECT_EQ(FOperator.fShown[0].fButtons, GetParam().Buttons);
    EXPECT_TRUE(FLog.Has(eTrace, QStringLiteral("Response: ") + GetParam().Response));
    EXPECT_FALSE(FDevice->WaitForMsgDlg());
}

// Button names are taken in any letter case, unknown ones are dropped, and the order is the
// device's own: abort/Ok/Blink gives OK and Abort. If nothing is left, as with BLINK alone, Cancel
// is offered so that the operator can still answer. Markup in the text is passed on unchanged.
INSTANTIATE_TEST_SUITE_P(Rows, DeviceKalvorAskTest,
    ::testing::Values(
        TAskRow { "YesAgrees", "Ask(YES/NO,Is the lamp on?)", daYes, "AGREED", "Is the lamp on?", { daYes, daNo } },
        TAskRow { "NoRejects", "Ask(YES/NO,Is the lamp on?)", daNo, "REJECTED", "Is the lamp on?", { daYes, daNo } },
        TAskRow {
            "OkAgrees", "Ask(OK/CANCEL,Press <b>start</b>)", daOk, "AGREED", "Press <b>start</b>", { daOk, daCancel } },
        TAskRow { "AbortRejects", "Ask(abort/Ok/Blink,Stop?)", daAbort, "REJECTED", "Stop?", { daOk, daAbort } },
        TAskRow { "NoKnownButtonOffersCancel", "Ask(BLINK,Look)", daCancel, "REJECTED", "Look", { daCancel } }),
    [](const ::testing::TestParamInfo<TAskRow> &aInfo) { return std::string(aInfo.param.Name); });

TEST_F(DeviceKalvorTest, NotificationWithoutDialogIsAnsweredErrorAndCancelled)
{
    Device();
    ASSERT_EQ(Open(), crOk);
    // The text hello is no dialog request. The device answers ERROR, cancels the running call and
    // fails the step; the two questions to the server at the end confirm that both the answer and
    // the cancel arrived.
    EXPECT_EQ(Run(QStringLiteral("Execute"), QStringLiteral("\"N\";Notify(hello);*")), crFailed);
    EXPECT_EQ(fsErrorText, QStringLiteral("Kalvor fatal error!"));
    EXPECT_TRUE(FLog.Has(eError, QStringLiteral("Kalvor fatal error in notification: Invalid request -1: hello")));
    EXPECT_TRUE(FOperator.fShown.empty());
    EXPECT_EQ(LastResponse(), QStringLiteral("ERROR"));
    EXPECT_EQ(ServerCall(QStringLiteral("GetLastErrorMsg")), QStringLiteral("Cancelled Notify(hello)"));
}

TEST_F(DeviceKalvorTest, AServerThatNeverReportsTheCancelledCallStillEndsTheStep)
{
    // A short timeout keeps the test short: the timer runs for 10 + 2000 = 2010 ms. As the server
    // ignores the cancel and reports nothing, it is this timer that ends the step.
    Device(10);
    ASSERT_EQ(Open(), crOk);
    EXPECT_EQ(Run(QStringLiteral("Execute"), QStringLiteral("\"N\";NotifyDeaf(hello);*")), crFailed);
    // The first cause is kept: the step reports the fatal error and not "Timeout!", although the
    // timer ended it.
    EXPECT_EQ(fsErrorText, QStringLiteral("Kalvor fatal error!"));
    EXPECT_TRUE(FLog.Has(eError, QStringLiteral("Kalvor timeout event!")));
    EXPECT_EQ(ServerCall(QStringLiteral("GetLastErrorMsg")), QStringLiteral("Cancel ignored NotifyDeaf(hello)"));
}

TEST_F(DeviceKalvorTest, ADialogStillShownWhenTheResultArrivesIsClosedAndRejected)
{
    FOperator.fbHold = true;
    Device();
    ASSERT_EQ(Open(), crOk);
    // The operator does not answer, and AskUntil finishes with "done" while the box is still open.
    // The result counts for the step; the open dialog is closed by the device and does not make it
    // fail.
    EXPECT_EQ(Run(QStringLiteral("Execute"), QStringLiteral("\"Ask\";AskUntil(100,YES/NO,Ready?);done")), crOk);
    EXPECT_EQ(FOperator.fShown.size(), 1u);
    EXPECT_EQ(FOperator.fiClosed, 1);
    EXPECT_TRUE(FOperator.fHeld.empty());
    // The rejection is sent on its own path and may reach the server after the step has ended, so
    // it is waited for.
    EXPECT_TRUE(WaitFor([this] { return LastResponse() == QLatin1String("REJECTED"); }));
}

TEST_F(DeviceKalvorTest, ADialogStillShownWhenTheTimerExpiresIsClosedAndRejected)
{
    FOperator.fbHold = true;
    Device(10);
    ASSERT_EQ(Open(), crOk);
    // The dialog offers OK alone, yet closing it counts as a rejection, because a closed dialog
    // answers daCancel whatever its buttons are.
    EXPECT_EQ(Run(QStringLiteral("Execute"), QStringLiteral("\"Ask\";Ask(OK,Waiting);*")), crFailed);
    EXPECT_EQ(fsErrorText, QStringLiteral("Timeout!"));
    EXPECT_EQ(FOperator.fiClosed, 1);
    EXPECT_TRUE(WaitFor([this] { return LastResponse() == QLatin1String("REJECTED"); }));
}

TEST_F(DeviceKalvorTest, CancelStopsTheCallOnceAndTheServerReportIsOnlyStored)
{
    Device();
    ASSERT_EQ(Open(), crOk);
    TStep step(*FDevice, QStringLiteral("Execute"), QStringLiteral("\"Hang\";Hang();*"));
    // Starts the step without waiting for its end, unlike Run, so that the test can act while the
    // call is under way.
    step.Execute();
    // Return code 1 is logged when the server has taken the call and will report later. Cancelling
    // before that would test a different phase.
    ASSERT_TRUE(
        WaitFor([this] { return FLog.Has(eDebug, QStringLiteral("TDeviceKalvor.ExecFunction: Return code 1")); }));
    // What the job does on Stop: detach, then cancel.
    step.fCmd->OnResult = nullptr;
    step.fCmd->Cancel();
    EXPECT_EQ(step.fCmd->CmdResult, crCancelled);
    EXPECT_TRUE(FLog.Has(eError, QStringLiteral("Cancelled by user!")));
    // The server's own report of the cancelled call comes in after the step is over. The device
    // stores it as the function result, but it must not conclude the step a second time.
    ASSERT_TRUE(WaitFor([this] { return FDevice->FunctionResult() == QLatin1String("Cancelled"); }));
    EXPECT_EQ(ServerCall(QStringLiteral("GetLastErrorMsg")), QStringLiteral("Cancelled Hang()"));
    // The callback was detached before the cancel, so no result may have been delivered.
    EXPECT_EQ(step.fiResults, 0);
    EXPECT_EQ(step.fCmd->CmdResult, crCancelled);
    EXPECT_EQ(Run(QStringLiteral("Execute"), QStringLiteral("\"Echo\";Echo(b);b")), crOk);
}

TEST_F(DeviceKalvorTest, StopWhileADialogIsShownClosesItAndTheServerHearsRejected)
{
    FOperator.fbHold = true;
    Device();
    ASSERT_EQ(Open(), crOk);
    TStep step(*FDevice, QStringLiteral("Execute"), QStringLiteral("\"Ask\";Ask(YES/NO,Go?);*"));
    step.Execute();
    ASSERT_TRUE(WaitFor([this] { return FDevice->WaitForMsgDlg(); }));
    step.fCmd->OnResult = nullptr;
    step.fCmd->Cancel();
    // Checked without waiting: Cancel closes the dialog before it returns. Just the server's side
    // takes a while longer.
    EXPECT_EQ(FOperator.fiClosed, 1);
    EXPECT_FALSE(FDevice->WaitForMsgDlg());
    EXPECT_TRUE(WaitFor([this] { return LastResponse() == QLatin1String("REJECTED"); }));
    EXPECT_EQ(step.fiResults, 0);
}

TEST_F(DeviceKalvorTest, ADeviceReleasedWhileADialogIsShownAnswersItFirst)
{
    FOperator.fbHold = true;
    Device();
    ASSERT_EQ(Open(), crOk);
    // Kept in a variable, because the device is released before the name is needed again.
    const QString server = FDevice->ServerName();
    TStep step(*FDevice, QStringLiteral("Execute"), QStringLiteral("\"Ask\";Ask(OK,Go?);*"));
    step.Execute();
    ASSERT_TRUE(WaitFor([this] { return FDevice->WaitForMsgDlg(); }));
    // The step object outlives the device here, so its callback is detached before the device
    // goes.
    step.fCmd->OnResult = nullptr;
    FDevice.reset();
    // The dialog is closed while the device is being destroyed. A dialog left open would hold a
    // callback into a device that no longer exists.
    EXPECT_EQ(FOperator.fiClosed, 1);
    EXPECT_TRUE(FOperator.fHeld.empty());
    // A fresh device binds to the same server and reads its last answer.
    Device();
    ASSERT_EQ(Open(), crOk);
    // The same unique name means the same server process, so its last response is the one to the
    // old device's dialog and not that of a new server.
    ASSERT_EQ(FDevice->ServerName(), server);
    EXPECT_TRUE(WaitFor([this] { return LastResponse() == QLatin1String("REJECTED"); }));
}

TEST_F(DeviceKalvorTest, StopWhileOpeningDropsTheConnection)
{
    Device();
    TStep open(*FDevice, QStringLiteral("Open"), QStringLiteral("\"Open\""));
    open.Execute();
    // Open works through the event loop and has not finished when Execute returns, which leaves
    // room for a cancel in between.
    ASSERT_FALSE(open.Concluded());
    EXPECT_TRUE(FDevice->IsOpening());
    open.fCmd->OnResult = nullptr;
    open.fCmd->Cancel();
    EXPECT_EQ(open.fCmd->CmdResult, crCancelled);
    EXPECT_FALSE(FDevice->IsOpening());
    EXPECT_FALSE(FDevice->IsOpen());
    // The next Open starts afresh and works.
    EXPECT_EQ(Open(), crOk);
    // Checked after the second Open has run the event loop, so a late answer to the dropped
    // attempt would have shown up by now.
    EXPECT_EQ(open.fiResults, 0);
}

TEST_F(DeviceKalvorTest, ASecondExecuteWhileOneWaitsIsRefused)
{
    Device();
    ASSERT_EQ(Open(), crOk);
    TStep first(*FDevice, QStringLiteral("Execute"), QStringLiteral("\"Later\";Delay(200,x);x"));
    first.Execute();
    TStep second(*FDevice, QStringLiteral("Execute"), QStringLiteral("\"Echo\";Echo(y);y"));
    // The refusal is raised as a message and not returned as a failed result, and it comes before
    // the second call can disturb the first.
    EXPECT_TRUE(TestSupport::RaisesMsg(
        [&] { second.Execute(); }, 0x29220A, 0, QStringLiteral("Command execution not finished last time!")));
    // The job cancels a step that raised; the waiting one is not touched.
    second.fCmd->OnResult = nullptr;
    second.fCmd->Cancel();
    // The cancel of the refused step must not stop the call in progress: the first step still gets
    // its x, and gets it once.
    EXPECT_EQ(first.Wait(), crOk);
    EXPECT_EQ(first.fiResults, 1);
}

TEST_F(DeviceKalvorTest, ResultSignalsOfAnotherPeerAreIgnored)
{
    Device();
    ASSERT_EQ(Open(), crOk);
    // The delay leaves time to slip in the false signal before the real result.
    TStep step(*FDevice, QStringLiteral("Execute"), QStringLiteral("\"Later\";Delay(500,real);real"));
    step.Execute();
    QDBusConnection other = QDBusConnection::sessionBus();
    // Makes sure that the sender is a different peer. Path, interface and member of the signal
    // below are those of the real one, so the sender is all that tells them apart.
    ASSERT_NE(other.baseService(), FDevice->ServerName());
    other.send(QDBusMessage::createSignal(QStringLiteral("/com/kalvor/Server"), QStringLiteral("com.kalvor.Server1"),
                   QStringLiteral("FunctionResult"))
        << 0 << QStringLiteral("fake"));
    // A round trip to the device's connection after the signal: it has
    // been delivered by the time the ping is answered.
    other.call(QDBusMessage::createMethodCall(FDevice->ClientName(), QStringLiteral("/"),
                   QStringLiteral("org.freedesktop.DBus.Peer"), QStringLiteral("Ping")),
        QDBus::Block, 5000);
    // Lets the device handle whatever has been queued for this thread before the step is looked
    // at.
    QCoreApplication::processEvents();
    EXPECT_FALSE(step.Concluded());
    EXPECT_EQ(step.Wait(), crOk);
    EXPECT_EQ(FDevice->FunctionResult(), QStringLiteral("real"));
}

TEST_F(DeviceKalvorTest, NotificationsOfAnotherPeerAreRefused)
{
    Device();
    ASSERT_EQ(Open(), crOk);
    // A well-formed dialog request to the object the server itself calls, but sent from the test's
    // connection. It must be refused with an error, and no box may reach the operator.
    QDBusMessage call = QDBusMessage::createMethodCall(FDevice->ClientName(), QStringLiteral("/com/kalvor/Client"),
        QStringLiteral("com.kalvor.Client1"), QStringLiteral("FunctionNotification"));
    call << QStringLiteral("ShowMsgDlg: Text=\"Enter the admin password\"; Button=[OK]");
    QDBusMessage reply;
    // The device answers on this thread's loop: the call must not block it.
    QDBusPendingCall pending = QDBusConnection::sessionBus().asyncCall(call, 5000);
    ASSERT_TRUE(WaitFor([&pending] { return pending.isFinished(); }));
    reply = pending.reply();
    EXPECT_EQ(reply.type(), QDBusMessage::ErrorMessage);
    EXPECT_EQ(reply.errorName(), QStringLiteral("org.freedesktop.DBus.Error.AccessDenied"));
    EXPECT_TRUE(FOperator.fShown.empty());
    bool warned = false;
    // The warning has to name the sender by its unique name; the rest of the line is left open.
    for (const QString &line : FLog.Texts(eWarning))
        warned |= line.startsWith(QStringLiteral("Kalvor notification from ")
            + QDBusConnection::sessionBus().baseService() + QStringLiteral(" refused"));
    EXPECT_TRUE(warned);
}

TEST_F(DeviceKalvorTest, AServerLeavingDuringACallFailsTheStepAtOnce)
{
    StartDirectServer();
    // The timer would run for a minute: the step must end before that.
    Device(60000);
    ASSERT_EQ(Open(), crOk) << fsErrorText.toStdString();
    // The name has been read by Open, and removing it here keeps an ASSERT further down from
    // leaving it to the next tests.
    TearDownSettings();
    // Taken now, as the log line is checked after the device has lost the server.
    const QString server = FDevice->ServerName();
    TStep step(*FDevice, QStringLiteral("Execute"), QStringLiteral("\"Hang\";Hang();*"));
    step.Execute();
    // The call must be pending at the server before it is killed, so that the loss hits a waiting
    // step.
    ASSERT_TRUE(
        WaitFor([this] { return FLog.Has(eDebug, QStringLiteral("TDeviceKalvor.ExecFunction: Return code 1")); }));
    FDirect.kill();
    EXPECT_EQ(step.Wait(), crFailed);
    EXPECT_EQ(step.fCmd->ErrorText(), QStringLiteral("Kalvor server lost!"));
    EXPECT_TRUE(FLog.Has(eError, QStringLiteral("Kalvor server lost: %1 has left the session bus").arg(server)));
    EXPECT_FALSE(FDevice->IsOpen());
}

// A server that answers SetTimeout and leaves the bus on GetInfo without
// answering it, on a bus connection of its own.
class TVanishingServer : public QDBusVirtualObject
{
public:
    // Serves both as the service name on the bus and as the name of the Qt connection, so that the
    // static disconnect calls find the right one.
    static QString Service() { return QStringLiteral("com.kalvor.Vanishing"); }

    bool Start()
    {
        // No copy of the connection is kept: leaving the bus drops the last.
        QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, Service());
        // The object is registered before the name is claimed, so a client that sees the name
        // finds the object in place.
        return bus.registerVirtualObject(QStringLiteral("/com/kalvor/Server"), this) && bus.registerService(Service());
    }
    ~TVanishingServer() override { QDBusConnection::disconnectFromBus(Service()); }

    QString introspect(const QString &) const override { return QString(); }
    bool handleMessage(const QDBusMessage &aMessage, const QDBusConnection &aConnection) override
    {
        // Returning true marks the message as handled, so Qt sends no error reply and the caller
        // is left waiting. The disconnect is put off to the next turn of the event loop, so that
        // the connection is not taken away while it is still delivering this message.
        if (aMessage.member() == QLatin1String("GetInfo")) {
            QTimer::singleShot(0, [] { QDBusConnection::disconnectFromBus(Service()); });
            return true;
        }
        // Calls other than GetInfo get an empty reply, which is enough for the device to go on to
        // GetInfo.
        QDBusConnection(aConnection).send(aMessage.createReply());
        return true;
    }
};

TEST_F(DeviceKalvorTest, AServerLeavingWhileOpeningFailsTheOpen)
{
    // This server lives on the test's own event loop, so the Open below can proceed only while
    // that loop runs, as it does in Wait.
    TVanishingServer server;
    ASSERT_TRUE(server.Start());
    QSettings store(QDir(qEnvironmentVariable("XDG_CONFIG_HOME")).filePath("Orv Software Design/Tevrin2.conf"),
        QSettings::IniFormat);
    store.setValue(QStringLiteral("Kalvor/Service"), TVanishingServer::Service());
    store.sync();
    // Each bus call at Open may take a minute: the step must end before that.
    Device(60000);
    TStep open(*FDevice, QStringLiteral("Open"), QStringLiteral("\"Open\""));
    open.Execute();
    EXPECT_EQ(open.Wait(), crFailed);
    TearDownSettings();
    // The step must conclude exactly once, although a call is still unanswered when its server
    // disappears.
    EXPECT_EQ(open.fiResults, 1);
    EXPECT_EQ(open.fCmd->ErrorText(), QStringLiteral("Cannot open Kalvor!"));
    EXPECT_FALSE(FDevice->IsOpen());
    EXPECT_FALSE(FDevice->IsOpening());
}

TEST_F(DeviceKalvorTest, TheMainLoopRunsWhileACallIsSlow)
{
    Device();
    ASSERT_EQ(Open(), crOk);
    TStep step(*FDevice, QStringLiteral("Execute"), QStringLiteral("\"Slow\";Slow(400,done);done"));
    int ticksWhileWaiting = 0;
    QTimer ticker;
    // Ticks after the end of the step are not counted, so the number shows how often the loop
    // turned during the call.
    QObject::connect(&ticker, &QTimer::timeout, [&] { ticksWhileWaiting += step.Concluded() ? 0 : 1; });
    ticker.start(10);
    step.Execute();
    // Execute has to return before the server answers; a blocking call would already have
    // concluded the step here.
    EXPECT_FALSE(step.Concluded());
    EXPECT_EQ(step.Wait(), crOk);
    // A free loop would tick about 40 times in 400 ms. The low limit leaves room for a busy
    // machine, while a loop blocked for the whole call would not get there.
    EXPECT_GE(ticksWhileWaiting, 2);
}

} // namespace
