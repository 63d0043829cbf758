// The Instrument device end to end: its reading thread polls the simulated
// multimeter of tevrin-dut-sim on a pty, and Check steps run on the main
// thread's event loop.

#include "devices/instrument/Instrument.h"
#include "../other/OtherDeviceTest.h"
#include "../ports/PortTestSupport.h"
#include "PtyPair.h"
#include "RaisesCheck.h"
#include "devices/instrument/DeviceInstrument.h"
#include "engine/ValueLog.h"
#include "foundation/RegIO.h"
#include "variables/VariableManager.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Drives the instrument device through steps built from the text a script would hold, and judges
// it by step results, messages, logged values and variables. The first tests need no meter; the
// next group, built when the simulator's path is defined, maps a simulator process to this port
// number; the last tests write bytes to a pty themselves. A frame passes through the reading
// thread to the instrument's value, which a waiting Check compares with its limits. Results arrive
// through the main thread's event loop, so tests wait by running it.
constexpr int kCom = 3;

// Declaration and function table, without a meter.
class InstrumentDeviceTest : public ::testing::Test
{
protected:
    // Variables and logged values live in singletons and would otherwise still be there in the
    // next test.
    void TearDown() override
    {
        TVariableManager::InstanceRelease();
        TValueLog::InstanceRelease();
    }

    // When Init raises, the unique_ptr frees the half-declared device and the exception goes on to
    // the caller, which the declaration error tests rely on.
    static std::unique_ptr<TDeviceInstrument> Make(const QString &aDefinition)
    {
        auto device = std::make_unique<TDeviceInstrument>();
        device->Name = QStringLiteral("Meter");
        device->Init(aDefinition);
        return device;
    }

    TMsgCatcher fLog;
};

TEST_F(InstrumentDeviceTest, FunctionsInTheirOrderAndModuleInfo)
{
    TDeviceInstrument device;
    QStringList names;
    for (const auto &[name, cmd] : device.CmdList())
        names << name;
    // The lists are compared in order, so a function that is added, moved or renamed in the table
    // must be changed here too.
    EXPECT_EQ(names, QStringList({ "Open", "Close", "Reset", "Check" }));
    QString name, version;
    device.Info(name, version);
    EXPECT_EQ(name, "Instrument Interface");
    EXPECT_EQ(version, "V2.20.02");
    EXPECT_EQ(TDeviceInstrument::KeyName(), "Instrument");
}

// One faulty declaration with the message id and the exact text it must raise.
struct TInitErrorRow {
    const char *Name;
    const char *Definition;
    std::uint32_t Id;
    const char *Text;
};

class InstrumentInitErrorTest : public InstrumentDeviceTest, public ::testing::WithParamInterface<TInitErrorRow>
{
};

TEST_P(InstrumentInitErrorTest, FailsTheDeclaration)
{
    ASSERT_TRUE(TestSupport::RaisesMsg(
        [&] { Make(GetParam().Definition); }, GetParam().Id, QString::fromUtf8(GetParam().Text)));
}

// The rows cover both stages of a declaration: the type is looked up with its exact case, then the
// port needs a number above 0. COM, COMx and COM0 share one id and differ in the quoted text.
INSTANTIATE_TEST_SUITE_P(Rows, InstrumentInitErrorTest,
    ::testing::Values(TInitErrorRow { "UnknownType", "Instrument;Meter;MS8219;COM3", 0x14010A,
                          "Unknown instrument type \"MS8219\"!" },
        TInitErrorRow {
            "TypeIsCaseSensitive", "Instrument;Meter;ms8218;COM3", 0x14010A, "Unknown instrument type \"ms8218\"!" },
        TInitErrorRow {
            "ComWithoutNumber", "Instrument;Meter;MS8218;COM", 0x310114, "Invalid RS232 port definition: COM" },
        TInitErrorRow {
            "ComNotANumber", "Instrument;Meter;MS8218;COMx", 0x310114, "Invalid RS232 port definition: COMx" },
        TInitErrorRow { "ComZero", "Instrument;Meter;MS8218;COM0", 0x310114, "Invalid RS232 port definition: COM0" }),
    [](const ::testing::TestParamInfo<TInitErrorRow> &aInfo) { return std::string(aInfo.param.Name); });

TEST_F(InstrumentDeviceTest, TheInstrumentIsInitialisedOnce)
{
    TInstMS8218 instrument;
    instrument.Init("COM3");
    // A second Init raises even with the same port, so changing the port takes a new instrument.
    ASSERT_TRUE(TestSupport::RaisesMsg([&] { instrument.Init("COM3"); }, 0x31010A, QString()));
}

TEST_F(InstrumentDeviceTest, UnknownFunctionsAndTheFactoryItself)
{
    auto device = Make("Instrument;Meter;MS8218;COM3");
    // Command returns the factory that creates the device's commands from a function name and its
    // parameters, so a wrong name shows up in its Init.
    TCommand *factory = device->Command("Check");
    ASSERT_TRUE(TestSupport::RaisesMsg(
        [&] { factory->Init("Measure", "\"x\""); }, 0x14050A, "Unknown function \"Measure\" found!"));
    // The factory is no runnable command itself; executing it raises an id of its own.
    ASSERT_TRUE(TestSupport::RaisesMsg([&] { factory->Execute("abc"); }, 0x14060A, 3));
    // The debug line is written before the name is looked up, so it is in the log although Init
    // raised.
    EXPECT_TRUE(fLog.Has(eDebug, "Instrument TCmdCreateCmd.Init2: Measure \"x\""));
}

TEST_F(InstrumentDeviceTest, DeviceOperationsWithoutAnInstrumentRaiseTheirIds)
{
    TDeviceInstrument device;
    double value = 0;
    // A device without Init has no instrument. Each operation raises its own id, which tells from
    // the message alone which one was called too early.
    const std::vector<std::pair<std::uint32_t, std::function<void()>>> rows { { 0x14020A,
                                                                                  [&] { device.Activate(true); } },
        { 0x14030A, [&] { device.ResetMeasurement(); } }, { 0x14040A, [&] { device.ReadValue("M:02:1.0", value); } } };
    for (const auto &[id, call] : rows) {
        EXPECT_TRUE(TestSupport::RaisesMsg(call, id, QStringLiteral("")));
    }
}

TEST_F(InstrumentDeviceTest, CheckParametersAndTheirErrors)
{
    auto device = Make("Instrument;Meter;MS8218;COM3");
    // The variables must exist before the step is built: Check looks its variable up while reading
    // its parameters, not when it runs.
    TVariableManager::Instance()->SetValue("rVolt", 0.0);
    TVariableManager::Instance()->SetValue("sText", QString("x"));
    // The fields are label, quantity, timeout in seconds, lower limit, upper limit and an optional
    // variable. Blanks around a field are dropped, so " M:02:1.0 " is kept as "M:02:1.0".
    TStep step(*device, "Check", "\"Voltage\"; M:02:1.0 ; 5 ; 1 ; 2 ; rVolt");
    auto *check = dynamic_cast<TCmdCheckValue *>(step.fCmd);
    ASSERT_NE(check, nullptr);
    EXPECT_EQ(check->Quantity(), "M:02:1.0");
    EXPECT_EQ(check->TimeoutSeconds(), 5);
    EXPECT_DOUBLE_EQ(check->frMinValue, 1);
    EXPECT_DOUBLE_EQ(check->frMaxValue, 2);
    EXPECT_EQ(check->fsVariableName, "rVolt");
    EXPECT_TRUE(fLog.Has(eDebug, "Instrument TCmdCheckValue.Init fsQuantity: M:02:1.0"));
    EXPECT_TRUE(fLog.Has(eDebug, "Instrument TCmdCheckValue.Init Timeout: 5"));
    // A text variable cannot take a measured value, so building the step raises; it is not run at
    // all.
    ASSERT_TRUE(TestSupport::RaisesMsg([&] { TStep wrong(*device, "Check", "\"Voltage\"; M:02:1.0; 5; 1; 2; sText"); },
        0x10060A, "Variable \"sText\" is not defined or wrong type!"));
}

TEST_F(InstrumentDeviceTest, CheckOnAnInstrumentNotOpenedFailsThroughTheExceptionPath)
{
    auto device = Make("Instrument;Meter;MS8218;COM3");
    // No Open has run. The exception raised by the measurement must end as a failed step and not
    // leave Run.
    TStep step(*device, "Check", "\"Voltage\"; M:02:1.0; 0; 1; 2");
    EXPECT_EQ(step.Run(), crFailed);
    EXPECT_TRUE(fLog.Has(eError, "Instrument measurement failed: Port not open: COM3"));
    // The cause goes to the log, while the step itself carries the general text.
    EXPECT_EQ(step.fCmd->ErrorText(), "Measurement failed!");
}

TEST_F(InstrumentDeviceTest, OpenOnComTenFailsWithTheLinksMessageFirst)
{
    // The port number is accepted in the declaration; the failure comes when the port is opened.
    auto device = Make("Instrument;Meter;MS8218;COM10");
    std::vector<std::pair<std::uint32_t, QString>> errors;
    // Keeps the errors alone, in the order they arrive, as pairs of code and text.
    TMsgClass::Instance()->OnNewMsg = [&](void *, TMsgId aId, const QString &aText) {
        if (aId.TypeNo() == eError)
            errors.emplace_back(aId.Code(), aText);
    };
    TStep open(*device, "Open", "\"Open\"");
    EXPECT_EQ(open.Run(), crFailed);
    // The link reports first, with its own code, and the device adds its message with code 0.
    // Comparing whole lists also proves that no third error is written.
    const std::vector<std::pair<std::uint32_t, QString>> expected { { 0x32021E, "Error in serial port 10 init" },
        { 0, "Cannot open instrument port COM10!" } };
    EXPECT_EQ(errors, expected);
}

// --- against the simulated meter ------------------------------------------

#ifdef TEVRIN_DUT_SIM_PATH

// tevrin-dut-sim --meter on a pty linked into a temporary folder and mapped
// to COM3. Frames come ten times a second, so the tests stay short.
class TMeterSim
{
public:
    // Extra arguments go after the fixed ones, so each test sets just the mode, counts or faults
    // it needs.
    explicit TMeterSim(const QStringList &aArguments)
    {
        fsLink = fDir.filePath("meter");
        fProcess.start(QStringLiteral(TEVRIN_DUT_SIM_PATH),
            QStringList { "--meter", "--link", fsLink, "--meter-interval", "100" } + aArguments);
        // A started process may not have its pty yet. The link appearing in the folder is the sign
        // that the port can be opened.
        fbReady = fProcess.waitForStarted(5000) && TestSupport::WaitFor([this] { return QFile::exists(fsLink); });
        // The map lets the port name COM3 lead to the link; it stays untouched when the simulator
        // did not come up.
        if (fbReady)
            TRegIO::Instance()->PortMap.insert(QStringLiteral("COM%1").arg(kCom), fsLink);
    }
    ~TMeterSim()
    {
        fProcess.terminate();
        // A simulator that ignores the polite request for 5 seconds is killed. The last wait then
        // collects the process before the QProcess and the temporary folder go.
        if (!fProcess.waitForFinished(5000))
            fProcess.kill();
        fProcess.waitForFinished(3000);
    }
    bool Ready() const { return fbReady; }

private:
    QTemporaryDir fDir;
    QProcess fProcess;
    QString fsLink;
    bool fbReady = false;
};

// Adds a running simulator and a declared device to the plain fixture. Start must come first in
// each test, then Run for every step.
class InstrumentSimTest : public InstrumentDeviceTest
{
protected:
    void Start(const QStringList &aMeter)
    {
        fSim = std::make_unique<TMeterSim>(aMeter);
        ASSERT_TRUE(fSim->Ready()) << "tevrin-dut-sim did not start";
        fDevice = Make(QStringLiteral("Instrument;Meter;MS8218;COM%1").arg(kCom));
        // The value -1 marks a variable that no Check has written: a Check that times out without
        // a reading leaves 0, and one out of range leaves the value it read.
        TVariableManager::Instance()->SetValue("rVolt", -1.0);
    }
    ECmdResult Run(const QString &sFunction, const QString &sParameter)
    {
        // The steps are kept so that Last and Report can still read a command after it has ended.
        fSteps.push_back(std::make_unique<TStep>(*fDevice, sFunction, sParameter));
        return fSteps.back()->Run();
    }
    TCommand *Last() const { return fSteps.back()->fCmd; }
    // The cast is unchecked, so this is for use when the last step was a Check.
    QString Report() const { return static_cast<TCmdCheckValue *>(Last())->Report(); }
    static double Variable() { return TVariableManager::Instance()->GetAsReal("rVolt"); }

    // The order matters on destruction: the steps go before the device they refer to, and the
    // device before the simulator it reads from.
    std::unique_ptr<TMeterSim> fSim;
    std::unique_ptr<TDeviceInstrument> fDevice;
    std::vector<std::unique_ptr<TStep>> fSteps;
};

TEST_F(InstrumentSimTest, AReadingWithinTheLimitsPassesAtOnce)
{
    Start({ "--meter-mode", "2", "--meter-counts", "15000" });
    ASSERT_EQ(Run("Open", "\"Open\""), crDone);
    // The part after the section sign names the entry in the value log. 15000 counts times 0.0001
    // give 1.5, which goes to the report, to that entry and to the variable.
    EXPECT_EQ(Run("Check", "\"Voltage\"\u00a7Volt; M:02:0.0001; 0; 1; 2; rVolt"), crOk);
    EXPECT_EQ(Report(), "Response Passed: 1 <= 1.5 <= 2");
    EXPECT_TRUE(fLog.Has(eInfo, "Response Passed: 1 <= 1.5 <= 2"));
    EXPECT_EQ(TValueLog::Instance()->Value("Volt"), "1.5");
    EXPECT_DOUBLE_EQ(Variable(), 1.5);
}

TEST_F(InstrumentSimTest, AReadingOutsideTheLimitsFailsAtOnceWithTimeoutZero)
{
    Start({ "--meter-mode", "2", "--meter-counts", "15000" });
    ASSERT_EQ(Run("Open", "\"Open\""), crDone);
    // With factor 1.0 the same 15000 counts stay 15000, far above the limit 2. The variable
    // receives the value although the check fails.
    EXPECT_EQ(Run("Check", "\"Voltage\"; M:02:1.0; 0; 1; 2; rVolt"), crFailed);
    EXPECT_EQ(Last()->ErrorText(), "1 <= 15000 <= 2");
    EXPECT_TRUE(fLog.Has(eError, "Response Failed: 1 <= 15000 <= 2!"));
    EXPECT_DOUBLE_EQ(Variable(), 15000);
}

TEST_F(InstrumentSimTest, AnotherModeNeverPasses)
{
    Start({ "--meter-mode", "10", "--meter-counts", "15000" });
    ASSERT_EQ(Run("Open", "\"Open\""), crDone);
    // The quantity asks for mode 02 while the meter is set to 10. Such a reading is not compared
    // with the limits, so the step ends with a timeout and not with a limits text.
    EXPECT_EQ(Run("Check", "\"Voltage\"; M:02:1.0; 0; 1; 2; rVolt"), crFailed);
    EXPECT_TRUE(fLog.Has(eError, "Wrong measure mode \"Ohm\" (M:02:1.0)"));
    EXPECT_EQ(Last()->ErrorText(), "Timeout!");
    // "Timeout after 0s!" unless the machine is slow: the seconds are not asserted.
    EXPECT_TRUE(QRegularExpression("^Timeout after \\d+s!$").match(Report()).hasMatch()) << Report().toStdString();
    EXPECT_TRUE(fLog.Has(eError, Report()));
    // Nothing was read: the variable and the log value are 0.
    EXPECT_DOUBLE_EQ(Variable(), 0);
}

TEST_F(InstrumentSimTest, AnOverloadedReadingNeverPasses)
{
    Start({ "--meter-mode", "2", "--meter-counts", "15000", "--meter-overload" });
    ASSERT_EQ(Run("Open", "\"Open\""), crDone);
    // The counts alone would pass, as 15000 times 0.0001 is 1.5; the overload mark is what keeps
    // the check from accepting them.
    EXPECT_EQ(Run("Check", "\"Voltage\"; M:02:0.0001; 1; 1; 2"), crFailed);
    EXPECT_TRUE(fLog.Has(eError, "Range overload"));
    EXPECT_EQ(Last()->ErrorText(), "Timeout!");
    EXPECT_TRUE(QRegularExpression("^Timeout after \\d+s!$").match(Report()).hasMatch()) << Report().toStdString();
    EXPECT_TRUE(fLog.Has(eError, Report()));
}

TEST_F(InstrumentSimTest, AMeterThatSettlesPassesWithTheSecondsItTook)
{
    // The meter starts at 30000 counts, which is 3 and out of range, and settles at 15000, which
    // is 1.5, after 2 seconds. The timeout of 5 seconds leaves room for that.
    Start({ "--meter-mode", "2", "--meter-start", "30000", "--meter-counts", "15000", "--meter-settle", "2" });
    ASSERT_EQ(Run("Open", "\"Open\""), crDone);
    EXPECT_EQ(Run("Check", "\"Voltage\"; M:02:0.0001; 5; 1; 2; rVolt"), crOk);
    const QRegularExpressionMatch passed
        = QRegularExpression("^Response Passed in (\\d)s: 1 <= 1.5 <= 2$").match(Report());
    EXPECT_TRUE(passed.hasMatch()) << Report().toStdString();
    // The readings before it settled were out of range and said so.
    EXPECT_TRUE(QRegularExpression("^\\ds: 1 <= 3 <= 2$").match(Last()->ErrorText()).hasMatch())
        << Last()->ErrorText().toStdString();
    EXPECT_DOUBLE_EQ(Variable(), 1.5);
}

TEST_F(InstrumentSimTest, AShortQuantityFailsEveryCheck)
{
    Start({ "--meter-mode", "2" });
    ASSERT_EQ(Run("Open", "\"Open\""), crDone);
    // The second round shows that a refused quantity does not stop the reading: it brings the same
    // message again and not one about a closed port.
    for (int i = 0; i < 2; ++i) {
        // "M:02:1" is refused as too short, while "M:02:1.0" is accepted elsewhere. This ends the
        // check through an exception, without waiting for the 3 seconds.
        EXPECT_EQ(Run("Check", "\"Voltage\"; M:02:1; 3; 1; 2"), crFailed);
        EXPECT_EQ(Last()->ErrorText(), "Measurement failed!");
    }
    EXPECT_EQ(fLog.Count(eError, "Instrument measurement failed: Invalid mode definition: \"M:02:1\""), 2);
}

TEST_F(InstrumentSimTest, AFactorThatIsNoNumberIsReportedWithItsPosition)
{
    Start({ "--meter-mode", "2" });
    ASSERT_EQ(Run("Open", "\"Open\""), crDone);
    EXPECT_EQ(Run("Check", "\"Voltage\"; M:02:1.5x; 0; 1; 2"), crFailed);
    // The position counts from 1, so the x in "1.5x" is at 4. Unlike a short quantity, a bad
    // factor is logged and the check runs on to its timeout.
    EXPECT_TRUE(fLog.Has(eError, "Invalid value read \"1.5x\" (4)"));
    EXPECT_EQ(Last()->ErrorText(), "Timeout!");
}

TEST_F(InstrumentSimTest, ACancelledCheckWritesNothingMore)
{
    Start({ "--meter-mode", "10" });
    ASSERT_EQ(Run("Open", "\"Open\""), crDone);
    // Built by hand because Run waits for the result. Execute just starts the check, and its 30
    // seconds cannot run out during the test.
    fSteps.push_back(std::make_unique<TStep>(*fDevice, "Check", "\"Voltage\"\u00a7Volt; M:02:1.0; 30; 1; 2; rVolt"));
    TStep &check = *fSteps.back();
    check.Execute();
    // The message proves that the check has already handled a reading and is waiting for a better
    // one.
    ASSERT_TRUE(TestSupport::WaitFor([&] { return fLog.Has(eError, "Wrong measure mode \"Ohm\" (M:02:1.0)"); }));
    // As the job cancels a step: the result event first, then Cancel.
    check.fCmd->OnResult = nullptr;
    check.fCmd->Cancel();
    EXPECT_EQ(check.fCmd->CmdResult, crCancelled);
    EXPECT_FALSE(static_cast<TCmdCheckValue *>(check.fCmd)->Waiting());
    fLog.Clear();
    // The condition is never true, so this runs the event loop for a full second, time for about
    // ten more frames that must leave no trace.
    TestSupport::WaitFor([] { return false; }, std::chrono::milliseconds(1000));
    EXPECT_TRUE(fLog.Texts(eError).isEmpty()) << fLog.Texts(eError).join('\n').toStdString();
    EXPECT_TRUE(fLog.Texts(eInfo).isEmpty());
    EXPECT_TRUE(TValueLog::Instance()->Value("Volt").isEmpty());
    // Still the mark set by Start, so the cancelled check has stored nothing.
    EXPECT_DOUBLE_EQ(Variable(), -1);
    EXPECT_EQ(check.fCmd->CmdResult, crCancelled);
}

// A whole run: the operator's Stop cancels the waiting Check through its job.
class InstrumentRunTest : public TOtherDeviceTest
{
protected:
    void TearDown() override
    {
        // The base class takes its run down first; the variables and logged values are released
        // after that.
        TOtherDeviceTest::TearDown();
        TVariableManager::InstanceRelease();
        TValueLog::InstanceRelease();
    }
    TMsgCatcher fLog;
};

TEST_F(InstrumentRunTest, StopCancelsAWaitingCheckAndNothingMoreIsWritten)
{
    // Every reading is out of range: the check waits for its 30 seconds.
    TMeterSim sim({ "--meter-mode", "2", "--meter-counts", "15000" });
    ASSERT_TRUE(sim.Ready());
    TScriptOperator op;
    ASSERT_EQ(LoadLines(&op,
                  { "Set(Float;rVolt)", QStringLiteral("Device.Create(Instrument;Meter;MS8218;COM%1)").arg(kCom),
                      "Test.Case(\"Measure\")", "{", "Meter.Open(\"Open\")",
                      "Meter.Check(\"Voltage\";M:02:1.0;30;1;2;rVolt)", "}" }),
        loLoaded);
    TCommand *check = nullptr;
    // The runner builds the commands from the script, so the test finds the Check by walking the
    // tree. Nodes without a job are passed over.
    FRunner->Tree()->ForEach([&](TTestNode *aNode) {
        if (aNode->Job() && dynamic_cast<TCmdCheckValue *>(aNode->Job()->Cmd()))
            check = aNode->Job()->Cmd();
    });
    ASSERT_NE(check, nullptr);
    FRunner->Start();
    // Waits until a reading has been compared, so that Stop meets a check in the middle of its
    // work.
    ASSERT_TRUE(TestSupport::WaitFor([&] { return check->ErrorText().endsWith("s: 1 <= 15000 <= 2"); }));
    FRunner->Stop();
    // The final dialog marks the end of the run; before it the step images may still change.
    ASSERT_TRUE(TestSupport::WaitFor([&] { return op.FinalDialogCount() > 0; }));
    // Open is shown as done. The cancelled check has the failed image, although its own result
    // says cancelled.
    EXPECT_EQ(StepImages(), (std::vector<int> { siDone, siFailed }));
    EXPECT_EQ(check->CmdResult, crCancelled);
    EXPECT_FALSE(static_cast<TCmdCheckValue *>(check)->Waiting());
    fLog.Clear();
    TestSupport::WaitFor([] { return false; }, std::chrono::milliseconds(1000));
    EXPECT_TRUE(fLog.Texts(eError).isEmpty()) << fLog.Texts(eError).join('\n').toStdString();
    // The run may write other information, so only check results are looked for.
    EXPECT_TRUE(fLog.Texts(eInfo).filter("Response").isEmpty());
    // The value read is never stored.
    EXPECT_DOUBLE_EQ(TVariableManager::Instance()->GetAsReal("rVolt"), 0);
}

TEST_F(InstrumentSimTest, ClosedAndReopened)
{
    Start({ "--meter-mode", "2", "--meter-counts", "15000" });
    ASSERT_EQ(Run("Open", "\"Open\""), crDone);
    // A second Open is no failure: it warns, is done and leaves the reading as it was.
    EXPECT_EQ(Run("Open", "\"Open again\""), crDone);
    EXPECT_TRUE(fLog.Has(eWarning, "Instrument reading already active!"));
    EXPECT_EQ(Run("Check", "\"Voltage\"; M:02:0.0001; 0; 1; 2"), crOk);
    ASSERT_EQ(Run("Close", "\"Close\""), crDone);
    // The value read before Close must not serve a later check, which fails as if the port had
    // never been opened.
    EXPECT_EQ(Run("Check", "\"Voltage\"; M:02:0.0001; 0; 1; 2"), crFailed);
    EXPECT_TRUE(fLog.Has(eError, "Instrument measurement failed: Port not open: COM3"));
    ASSERT_EQ(Run("Open", "\"Open\""), crDone);
    EXPECT_EQ(Run("Check", "\"Voltage\"; M:02:0.0001; 0; 1; 2"), crOk);
    EXPECT_EQ(Report(), "Response Passed: 1 <= 1.5 <= 2");
}

TEST_F(InstrumentSimTest, ResetForgetsTheReadingUntilTheNextFrame)
{
    Start({ "--meter-mode", "2", "--meter-counts", "15000" });
    ASSERT_EQ(Run("Open", "\"Open\""), crDone);
    auto *instrument = static_cast<TInstMS8218 *>(fDevice->Instrument());
    ASSERT_TRUE(TestSupport::WaitFor([&] { return instrument->Valid(); }));
    EXPECT_EQ(Run("Reset", "\"Reset\""), crDone);
    // Reset clears the value and its validity together, so an old reading cannot pass a check made
    // afterwards.
    EXPECT_FALSE(instrument->Valid());
    EXPECT_DOUBLE_EQ(instrument->Value(), 0);
    ASSERT_TRUE(TestSupport::WaitFor([&] { return instrument->Valid(); }));
    // The instrument holds the plain counts; the factor belongs to the quantity and is applied
    // when a Check reads the value.
    EXPECT_DOUBLE_EQ(instrument->Value(), 15000);
    EXPECT_EQ(instrument->Mode(), "Volt DC");
}

TEST_F(InstrumentSimTest, DestroyedWhileReading)
{
    Start({ "--meter-mode", "2" });
    ASSERT_EQ(Run("Open", "\"Open\""), crDone);
    auto *instrument = static_cast<TInstMS8218 *>(fDevice->Instrument());
    ASSERT_TRUE(TestSupport::WaitFor([&] { return instrument->Valid(); }));
    // The steps refer to the device and must be gone before it is.
    fSteps.clear();
    fDevice.reset();
    // Queued updates of the freed instrument must go nowhere.
    TestSupport::WaitFor([] { return false; }, std::chrono::milliseconds(200));
    // There is nothing to compare: the test passes when destroying the device under a running
    // thread and handling the leftover events does not crash.
    SUCCEED();
}

#endif

// --- the reading thread's error path, byte by byte ----------------------------

TEST_F(InstrumentDeviceTest, AnUnreadableFrameIsReportedByTheReadingThread)
{
    TPtyPair pty;
    ASSERT_TRUE(pty.Ready());
    // The test holds the other end of COM5 and decides byte by byte what the meter sends.
    pty.MapCom(5);
    auto device = Make("Instrument;Meter;MS8218;COM5");
    TStep open(*device, "Open", "\"Open\"");
    ASSERT_EQ(open.Run(), crDone);
    // The first frame has 0a where a digit from 0 to 9 belongs. It turns into the character after
    // '9', a colon, and the number cannot be converted.
    ASSERT_TRUE(pty.Write(QByteArray::fromHex("a00200000a020304a002000001020304a0")));
    const QString text = "Execute Exception: '0:234' is not a valid integer value";
    ASSERT_TRUE(TestSupport::WaitFor([&] { return fLog.Has(eError, text); }));
    auto *instrument = static_cast<TInstMS8218 *>(device->Instrument());
    // The link was reset; the next frame counts again.
    ASSERT_TRUE(pty.Write(QByteArray::fromHex("a002000001020304a0")));
    ASSERT_TRUE(TestSupport::WaitFor([&] { return instrument->Valid(); }));
    // Digits 1 to 4 arrive as 1234, so nothing of the bad frame is left in the value.
    EXPECT_DOUBLE_EQ(instrument->Value(), 1234);
}

TEST_F(InstrumentDeviceTest, AMeterCableThatVanishesEndsTheReading)
{
    TPtyPair pty;
    ASSERT_TRUE(pty.Ready());
    pty.MapCom(6);
    auto device = Make("Instrument;Meter;MS8218;COM6");
    std::vector<std::uint32_t> ids;
    // Collects the codes of all messages, whatever their type, as the loss of the port is looked
    // up by its code.
    TMsgClass::Instance()->OnNewMsg = [&](void *, TMsgId aId, const QString &) { ids.push_back(aId.Code()); };
    TStep open(*device, "Open", "\"Open\"");
    ASSERT_EQ(open.Run(), crDone);
    auto *instrument = static_cast<TInstMS8218 *>(device->Instrument());
    ASSERT_TRUE(instrument->ValueReading());
    pty.Vanish();
    // No Close has run: the lost port alone must end the reading.
    ASSERT_TRUE(TestSupport::WaitFor([&] { return !instrument->ValueReading(); }));
    // Other messages may come before or after, so the code just has to be among them.
    EXPECT_NE(std::find(ids.begin(), ids.end(), 0x320100U), ids.end());
    TStep check(*device, "Check", "\"Voltage\"; M:02:1.0; 0; 1; 2");
    EXPECT_EQ(check.Run(), crFailed);
    // With the reading ended the check fails as a measurement error and does not wait for a
    // timeout.
    EXPECT_EQ(check.fCmd->ErrorText(), "Measurement failed!");
}

} // namespace
