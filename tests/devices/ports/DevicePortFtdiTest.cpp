// The FTDI port device over the simulated FTDI bus: declaration, open,
// Instruct, and the port's send/expect through the real port base with a
// chip that answers or loops back.

#include "devices/ports/DevicePortFtdi.h"
#include "FakeFtdi.h"
#include "PortTestSupport.h"
#include "RaisesCheck.h"
#include "engine/DeviceList.h"
#include "foundation/EscTaggedString.h"
#include "variables/VariableManager.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <thread>

namespace {

// The expected port identity: the chip's location 0x0A21 written as USB0A21, then the selector of
// the SetUp declaration in brackets. Log and error texts below are built from it, so it must
// change together with SetUp.
const QString kPortId = QStringLiteral("USB0A21 [SN:FT1234]");

class Ftdi : public ::testing::Test
{
protected:
    // The chips go on the bus before MakePort, because Init already looks for the declared chip
    // and raises an error when it finds none. The escape tags are registered first so that step
    // parameters such as \STX can be decoded.
    void SetUp() override
    {
        RegisterStandardEscapeTags();
        fChip = Bus().AddDevice("FT1234", "Tevrin Test A", 0x0A21);
        fMeter = Bus().AddDevice("FT9999A", "Meter Adapter", 0x0131);
        fZero = Bus().AddDevice("FTZERO", "Zero Loc", 0);
        fNoSerial = Bus().AddDevice("", "Blank", 0x0B01);
        MakePort("FTDI;Dut;300;SN:FT1234;115200");
    }
    // The port goes first, while the simulated bus and the singletons still exist. The fixture's
    // members are destroyed only after TearDown, so without this line the port would outlive both
    // released singletons.
    void TearDown() override
    {
        fPort.reset();
        TDeviceList::InstanceRelease();
        TVariableManager::InstanceRelease();
    }

    TFakeFtdiBus &Bus() { return fScope.Bus(); }
    // The new port is constructed before the assignment destroys the previous one, and Init runs
    // last. If Init raises, fPort holds the new device without a complete declaration, which is
    // enough for tests that expect the error.
    void MakePort(const QString &aDefinition)
    {
        fPort = std::make_unique<TDevicePortFtdi>();
        fPort->Name = "Dut";
        fPort->Init(aDefinition);
    }
    void Open()
    {
        fPort->Open();
        // A fatal assertion leaves only this helper. The test body carries on after a failed open,
        // so later failures in the same test may be consequences of this one.
        ASSERT_TRUE(fChip->IsOpen());
    }
    // Answers every request with the reply of the first matching row.
    void Answer(const QList<QPair<QByteArray, QByteArray>> &aReplies)
    {
        // The rows are captured by value, since the chip keeps the function after Answer has
        // returned. A row matches on the exact written bytes, and a request without a row yields
        // an empty array, which plays a silent device.
        fChip->SetAnswer([aReplies](const QByteArray &aWritten) {
            for (const auto &[request, reply] : aReplies)
                if (aWritten == request)
                    return reply;
            return QByteArray();
        });
    }
    static void Idle(int iMilliSeconds)
    {
        // The condition never holds, so WaitFor uses up its whole time limit. This gives late
        // timers and queued calls the chance to show themselves.
        TestSupport::WaitFor([] { return false; }, std::chrono::milliseconds(iMilliSeconds));
    }

    // Members are destroyed in reverse order, so the log and the bus scope, declared ahead of the
    // port, are still there if a test ends with the port alive.
    TMsgCatcher fLog;
    TFakeFtdiScope fScope;
    std::shared_ptr<TFakeFtdiChip> fChip, fMeter, fZero, fNoSerial;
    std::unique_ptr<TDevicePortFtdi> fPort;
};

// --- declaration ------------------------------------------------------------

TEST_F(Ftdi, DeclarationNamesThePortByTheFoundChip)
{
    EXPECT_EQ(fPort->PortId(), kPortId);
    EXPECT_EQ(fPort->DeviceSerialNo(), QString("FT1234"));
    EXPECT_EQ(fPort->TimerInterval(), 300);
    EXPECT_EQ(fPort->Ftdi()->Baudrate(), 115200u);
    EXPECT_TRUE(fLog.Has(eDebug, "TDevicePortFtdi.Init: FTDI;Dut;300;SN:FT1234;115200"));
    QString name, version;
    fPort->Info(name, version);
    EXPECT_EQ(name, QString("Port: FTDI"));
    EXPECT_EQ(version, QString("V2.20.07"));
    EXPECT_EQ(TDevicePortFtdi::KeyName(), QString("FTDI"));
    // This chip has location 0 and was the third one added to the bus. The identity is then
    // expected to be USB3 instead of a four-digit hexadecimal location such as USB0131.
    MakePort("FTDI;Dut;300;SN:FTZERO;9600");
    EXPECT_EQ(fPort->PortId(), QString("USB3 [SN:FTZERO]"));
    // Blanks around the selector are dropped, while the quotes stay in the identity. The search
    // itself has to ignore the quotes, because the chip's description is plain Meter Adapter.
    MakePort("FTDI;Dut;300; DS:\"Meter Adapter\" ;9600");
    EXPECT_EQ(fPort->PortId(), QString("USB0131 [DS:\"Meter Adapter\"]"));
}

TEST_F(Ftdi, BadDeclarationsFailWithTheirCodes)
{
    // In the last row the declaration has four fields with indexes 0 to 3, so asking for the baud
    // rate at index 4 gives the plain list error. The other rows have a baud rate and fail on the
    // port selector; the prefix SN: is case-sensitive.
    const struct {
        const char *fsName;
        const char *fsDefinition;
        const char *fsText;
        std::uint32_t fiId; // 0 for a plain error
        int fiValue;
    } rows[] = {
        { "serial_absent", "FTDI;Dut;300;SN:NOPE;9600", "No FTDI device found with [SN:NOPE]", 0x220114, 0 },
        { "location_absent", "FTDI;Dut;300;USB0B00;9600", "No FTDI device found at USB0B00", 0x220114, 0 },
        { "lower_case_prefix", "FTDI;Dut;300;sn:1234;9600", "Unknown port identification: sn:1234", 0x220114, 0 },
        { "no_baud_rate", "FTDI;Dut;300;SN:FT1234", "Invalid csv index 4 to list count 4!", 0, 0 },
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.fsName);
        EXPECT_TRUE(
            TestSupport::RaisesMsg([&] { MakePort(row.fsDefinition); }, row.fiId, row.fiValue, QString(row.fsText)));
    }
}

TEST(FtdiLoad, WithoutAUsableDriverTheDeclarationFails)
{
    // Each row breaks one condition. 0x000905 is reported by a successful call but is too old,
    // while 0x010500 would be new enough and is refused because the version call itself returns an
    // error.
    const struct {
        const char *fsName;
        std::uint32_t fdwVersion;
        TFtStatus fStatus;
    } rows[] = {
        { "older_than_1_0", 0x000905, ftOk },
        { "version_call_fails", 0x010500, ftOtherError },
    };
    TDeviceTypes::Register(TDevicePortFtdi::KeyName(), [] { return std::make_unique<TDevicePortFtdi>(); });
    for (const auto &row : rows) {
        SCOPED_TRACE(row.fsName);
        TFakeFtdiScope scope;
        scope.Bus().AddDevice("FT1234", "A", 0x0A21);
        scope.Bus().SetVersion(row.fdwVersion);
        scope.Bus().FailVersion(row.fStatus);
        // Here the declaration goes through the device list, as in a real load, which is why the
        // keyword was registered above. The error has to pass out of Append.
        EXPECT_TRUE(TestSupport::RaisesMsg([&] { TDeviceList::Instance()->Append("FTDI;Dut;300;SN:FT1234;9600"); },
            0x22010A, 0, QString("FTDI D2xx driver not found!")));
        // The refused device must not stay in the list, and the zero enumerations show that the
        // driver version is checked before the bus is searched.
        EXPECT_EQ(TDeviceList::Instance()->Count(), 0);
        EXPECT_EQ(scope.Bus().EnumerationCount(), 0);
        TDeviceList::InstanceRelease();
    }
}

TEST(FtdiLoad, RegistryCreatesTheDeviceByItsKeyword)
{
    TFakeFtdiScope scope;
    scope.Bus().AddDevice("FT9999A", "Meter Adapter", 0x0131);
    TDeviceTypes::Register(TDevicePortFtdi::KeyName(), [] { return std::make_unique<TDevicePortFtdi>(); });
    // A selector may be part of the chip's text: DS:Meter finds Meter Adapter, and SN:9999 further
    // down finds FT9999A.
    TDevice *device = TDeviceList::Instance()->Append("FTDI;Meter;500;DS:Meter;2400");
    auto *port = dynamic_cast<TDevicePortFtdi *>(device);
    ASSERT_NE(port, nullptr);
    EXPECT_EQ(port->PortId(), QString("USB0131 [DS:Meter]"));
    TDeviceList::Instance()->Append("FTDI;Second;500;SN:9999;2400");
    EXPECT_EQ(scope.Bus().EnumerationCount(), 1); // one device list per load
    // Destroys both devices while the simulated bus still exists; the scope ends with the test.
    // The port pointer is dangling from here on.
    TDeviceList::InstanceRelease();
}

// --- open and close ---------------------------------------------------------

TEST_F(Ftdi, OpenAppliesTheLineSettings)
{
    Open();
    EXPECT_EQ(fChip->ResetCount(), 1);
    // 115200 is the last field of the declaration made in SetUp. The remaining values are fixed by
    // the device, and the XON and XOFF characters are expected even though flow control is 0.
    EXPECT_EQ(fChip->BaudRate(), 115200u);
    EXPECT_EQ(fChip->WordLength(), 8);
    EXPECT_EQ(fChip->StopBits(), 0);
    EXPECT_EQ(fChip->Parity(), 0);
    EXPECT_EQ(fChip->FlowControl(), 0);
    EXPECT_EQ(fChip->XOn(), 17);
    EXPECT_EQ(fChip->XOff(), 19);
}

TEST_F(Ftdi, OpenOnAnOpenPortWarnsAndClearsTheBuffer)
{
    Open();
    // Puts bytes straight into the receive buffer, as if an earlier exchange had left them.
    // Opening again must drop them, yet the open count of 1 below shows that the chip itself is
    // not opened a second time.
    fPort->RxData().Data = "stale";
    TStep open(*fPort, "Open", "\"o\"");
    EXPECT_EQ(open.Run(), crOk);
    EXPECT_TRUE(fLog.Has(eWarning, "FTDI device " + kPortId + " already open."));
    EXPECT_EQ(fChip->OpenCount(), 1);
    EXPECT_EQ(fPort->RxData().Size(), 0);
}

TEST_F(Ftdi, OpenFailuresRaiseTheirCodes)
{
    // In the first three rows the value is the driver status, for example 4 for ftIoError. The
    // last two rows both inject ftIoError but expect 2 and 1, so there the value tells which of
    // the two settings failed.
    const struct {
        const char *fsName;
        EFakeFtdiCall eCall;
        TFtStatus fStatus;
        QString fsText;
        std::uint32_t fiId;
        int fiValue;
    } rows[] = {
        { "baud_rate", fcSetBaudRate, ftInvalidBaudRate,
            "Invalid baudrate \"115200\" for FTDI device at " + kPortId + "!", 0x22030D, 7 },
        { "reset", fcResetDevice, ftIoError, "FTDI device reset failed at " + kPortId + "!", 0x22030E, 4 },
        { "open", fcOpenEx, ftDeviceNotOpened, "No FTDI device found at " + kPortId + "!", 0x22030F, 3 },
        { "data_bits", fcSetDataCharacteristics, ftIoError, QStringLiteral(""), 0x220314, 2 },
        { "flow_control", fcSetFlowControl, ftIoError, QStringLiteral(""), 0x220314, 1 },
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.fsName);
        fChip->FailCall(row.eCall, row.fStatus);
        EXPECT_TRUE(TestSupport::RaisesMsg([&] { fPort->Open(); }, row.fiId, row.fiValue, row.fsText));
        // A failure in the middle of opening has to close the chip again. Otherwise the next row
        // would find an open port and get a warning in place of its error.
        EXPECT_FALSE(fChip->IsOpen());
        fChip->FailCall(row.eCall, ftOk);
    }
    // Through the function: the step fails and names the port.
    fChip->FailCall(fcOpenEx, ftDeviceNotFound);
    // Called directly, Open raises the detailed error. Run as a command, the same failure becomes
    // a failed step with a general text, and the port's identity appears in the log.
    TStep open(*fPort, "Open", "\"o\"");
    EXPECT_EQ(open.Run(), crFailed);
    EXPECT_EQ(open.fCmd->ErrorText(), QString("Cannot open port!"));
    EXPECT_TRUE(fLog.Has(eError, "Cannot open port \"" + kPortId + "\"!"));
}

TEST_F(Ftdi, AChipWithoutSerialNumberOpensByItsLocation)
{
    // The chip is selected by its description and has an empty serial number, so the serial cannot
    // serve to open it. Checking that fChip stays closed proves that the right one of the four
    // chips was taken.
    MakePort("FTDI;Dut;300;DS:Blank;9600");
    EXPECT_EQ(fPort->PortId(), QString("USB0B01 [DS:Blank]"));
    fPort->Open();
    EXPECT_TRUE(fNoSerial->IsOpen());
    EXPECT_FALSE(fChip->IsOpen());
}

TEST_F(Ftdi, CloseAndReopenThroughTheirCommands)
{
    TStep open(*fPort, "Open", "\"o\"");
    TStep close(*fPort, "Close", "\"c\"");
    EXPECT_EQ(open.Run(), crOk);
    EXPECT_EQ(close.Run(), crOk);
    EXPECT_FALSE(fChip->IsOpen());
    // The same step object runs a second time, so a command must be reusable after it has
    // concluded.
    EXPECT_EQ(open.Run(), crOk);
    EXPECT_TRUE(fChip->IsOpen());
    TStep send(*fPort, "Send", R"("x";"HI";"";"";"")");
    // The expected text is empty, so the step does not wait for an answer and ends with crDone,
    // not with the crOk of a judged response.
    EXPECT_EQ(send.Run(), crDone);
    EXPECT_EQ(fChip->Written(), QByteArray("HI"));
    // Counts driver calls made with a handle that was already closed, which would reveal a poll
    // still using the old handle after Close.
    EXPECT_EQ(Bus().CallsOnClosedHandles(), 0);
}

TEST_F(Ftdi, CloseFailureRaises)
{
    Open();
    // The driver refuses the close call. The step must fail with its general text, and the log
    // must hold both the message with the port identity and the one about the device.
    fChip->FailCall(fcClose, ftIoError);
    TStep close(*fPort, "Close", "\"c\"");
    EXPECT_EQ(close.Run(), crFailed);
    EXPECT_EQ(close.fCmd->ErrorText(), QString("Cannot close port!"));
    EXPECT_TRUE(fLog.Has(eError, "Cannot close port \"" + kPortId + "\"!"));
    EXPECT_TRUE(fLog.Has(eError, "Device closing failed!"));
}

// --- Instruct -----------------------------------------------------------------

struct TInstructRow {
    const char *fsName;
    const char *fsStatement;
    bool fbDtr, fbRts;
    int fiBitMask; // -1: bit mode untouched
};

// GoogleTest finds this overload by the argument type and prints the row's name in place of its
// raw bytes.
void PrintTo(const TInstructRow &aRow, std::ostream *aOut)
{
    *aOut << aRow.fsName;
}

class FtdiInstruct : public Ftdi, public ::testing::WithParamInterface<TInstructRow>
{
};

TEST_P(FtdiInstruct, SetsTheLinesOrTheCbusPins)
{
    const TInstructRow &row = GetParam();
    Open();
    // Sets a known start with RTS on and DTR off, so a statement that wrongly touches the other
    // line is noticed. SetDTR must give on and on, ClrRTS off and off, and the CBUS rows must
    // leave off and on.
    ASSERT_TRUE(fPort->Instruct("SetRTS"));
    ASSERT_TRUE(fPort->Instruct("ClrDTR"));
    EXPECT_TRUE(fPort->Instruct(row.fsStatement));
    EXPECT_EQ(fChip->Dtr(), row.fbDtr);
    EXPECT_EQ(fChip->Rts(), row.fbRts);
    if (row.fiBitMask < 0) {
        EXPECT_EQ(fChip->BitModeCalls(), 0);
    } else {
        EXPECT_EQ(fChip->BitMask(), row.fiBitMask);
        EXPECT_EQ(fChip->BitMode(), 0x20);
    }
}

// Numbers with a leading $ are hexadecimal, and only the low eight bits reach the chip: $1A5
// becomes 0xA5. The line statements are accepted in upper, lower or mixed case.
INSTANTIATE_TEST_SUITE_P(Statements, FtdiInstruct,
    ::testing::Values(TInstructRow { "set_dtr", "SetDTR", true, true, -1 },
        TInstructRow { "set_dtr_any_case", "setdtr", true, true, -1 },
        TInstructRow { "clr_dtr", "ClrDTR", false, true, -1 }, TInstructRow { "clr_rts", "CLRRTS", false, false, -1 },
        TInstructRow { "set_rts", "SetRTS", false, true, -1 },
        TInstructRow { "cbus_decimal", "CBBB[5]", false, true, 5 },
        TInstructRow { "cbus_hex", "CBBB[$0F]", false, true, 0x0F },
        TInstructRow { "cbus_low_eight_bits", "CBBB[$1A5]", false, true, 0xA5 },
        TInstructRow { "cbus_leading_blank", "CBBB[ 3]", false, true, 3 }),
    [](const auto &aInfo) { return std::string(aInfo.param.fsName); });

TEST_F(Ftdi, InvalidCbusStatementsRaise220000)
{
    Open();
    // These begin like a CBUS statement but carry no valid number in brackets, so they raise an
    // error. Statements that are not recognised at all return false instead, as the next test
    // shows.
    for (const char *statement : { "CBBB[x]", "CBBB", "CBBB[]", "CBBB[5", "CBBB[[5]]" }) {
        SCOPED_TRACE(statement);
        EXPECT_TRUE(TestSupport::RaisesMsg([&] { fPort->Instruct(statement); }, 0x220000,
            Format("Invalid CBUS statement \"%s\"!", { QString(statement) })));
    }
    EXPECT_EQ(fChip->BitModeCalls(), 0);
}

TEST_F(Ftdi, UnknownStatementsAndAClosedPortFail)
{
    EXPECT_FALSE(fPort->Instruct("SetDTR"));
    EXPECT_EQ(fPort->ErrorText(), QString("Port is not open!"));
    EXPECT_TRUE(fLog.Has(eError, "Port " + kPortId + " is not open!"));
    Open();
    // Unlike SetDTR, the CBBB prefix is case-sensitive, and a name must match as a whole: SetDTR1
    // is not taken for SetDTR with a suffix.
    for (const char *statement : { "Reset", "cbbb[5]", "SetDTR1" }) {
        SCOPED_TRACE(statement);
        // Without this the text of the previous round would still be there, and the check below
        // could pass on it.
        fPort->ClearErrorText();
        EXPECT_FALSE(fPort->Instruct(statement));
        EXPECT_EQ(fPort->ErrorText(), QString("Unknown statement!"));
        EXPECT_TRUE(fLog.Has(eError, QString("Unknown statement: ") + statement));
    }
}

TEST_F(Ftdi, InstructStepsConcludeWithTheDriverResult)
{
    Open();
    TStep set(*fPort, "Instruct", R"("dtr";SetDTR)");
    EXPECT_EQ(set.Run(), crDone);
    EXPECT_TRUE(fChip->Dtr());
    // DTR is on from the step before. When the driver refuses to clear it, the step reports driver
    // status 4 and the line must still read as on.
    fChip->FailCall(fcClrDtr, ftIoError);
    TStep clear(*fPort, "Instruct", R"("dtr";ClrDTR)");
    EXPECT_EQ(clear.Run(), crFailed);
    EXPECT_EQ(clear.fCmd->ErrorText(), "ClrDTR failed at " + kPortId + " (driver status 4)!");
    EXPECT_TRUE(fChip->Dtr());
    TStep unknown(*fPort, "Instruct", R"("x";Blink)");
    EXPECT_EQ(unknown.Run(), crFailed);
    EXPECT_EQ(unknown.fCmd->ErrorText(), QString("Unknown statement!"));
}

// --- send and expect ----------------------------------------------------------

struct TExchangeRow {
    const char *fsName;
    // The step's parameters without the leading step name, which the test puts in front.
    QString fsParameter;
    QByteArray fRequest;
    QByteArray fReply;
    ECmdResult fResult;
    QString fsErrorText;
};

void PrintTo(const TExchangeRow &aRow, std::ostream *aOut)
{
    *aOut << aRow.fsName;
}

class FtdiExchange : public Ftdi, public ::testing::WithParamInterface<TExchangeRow>
{
};

TEST_P(FtdiExchange, ConcludesAsExpected)
{
    const TExchangeRow &row = GetParam();
    // The answer is set before the port opens, so the chip is ready to reply when the request is
    // written.
    Answer({ { row.fRequest, row.fReply } });
    Open();
    TStep step(*fPort, "Send", "\"step\";" + row.fsParameter);
    EXPECT_EQ(step.Run(), row.fResult);
    EXPECT_EQ(fChip->Written(), row.fRequest);
    EXPECT_EQ(step.fCmd->ErrorText(), row.fsErrorText);
    EXPECT_EQ(step.fiResults, 1);
    EXPECT_FALSE(fPort->IsWaiting());
}

// In the first row everything before STX is dropped, ETX ends the response, and V1.2 matches V1.?
// because the question mark stands for one character. NoResponse turns the outcome round: running
// into the timeout passes and a received byte fails. The byte arrays with \x00 state their length,
// since a plain literal would end at the zero.
INSTANTIATE_TEST_SUITE_P(Send, FtdiExchange,
    ::testing::Values(TExchangeRow { "framed_answer_passes", R"("VER?\0D";"\STX";"\ETX";"V1.?")", "VER?\r",
                          "junk\x02V1.2\x03", crOk, "" },
        TExchangeRow { "framed_mismatch_fails", R"("VER?";"\STX";"\ETX";"V1.2")", "VER?", "\x02V2.0\x03", crFailed,
            "\"V1.2\"<>\"V2.0\"" },
        TExchangeRow { "silence_times_out", R"("VER?";"";"";"OK")", "VER?", "", crFailed, "Timeout!" },
        TExchangeRow { "no_response_passes_after_timeout", R"("GO";"";"";NoResponse)", "GO", "", crOk, "" },
        TExchangeRow {
            "no_response_stray_byte_fails", R"("GO";"";"";NoResponse)", "GO", "!", crFailed, "No response <> \"!\"" },
        TExchangeRow { "every_byte_value", R"("\00\FF";"";"\ETX";"\00\FF")", QByteArray("\x00\xFF", 2),
            QByteArray("\x00\xFF\x03", 3), crOk, "" }),
    [](const auto &aInfo) { return std::string(aInfo.param.fsName); });

TEST_F(Ftdi, LoopbackComesBackThroughTheReceiveBuffer)
{
    fChip->SetLoopback();
    Open();
    // The variable has to exist before the step is created, because a step naming an undeclared
    // variable fails to load.
    TVariableManager::Instance()->SetValue("Echo", QString());
    TStep step(*fPort, "Send", R"("echo";"PING\0D";"";"\0D";"PING";Echo)");
    EXPECT_EQ(step.Run(), crOk);
    // The chip returns PING with a carriage return. The end tag cuts the carriage return off
    // before the text is compared and stored, while both log lines still show it.
    EXPECT_EQ(TVariableManager::Instance()->GetAsStr("Echo"), QString("PING"));
    EXPECT_TRUE(fLog.Has(eTrace, "FTDI " + kPortId + ": >\"PING\\0D\";  50 49 4E 47 0D"));
    EXPECT_TRUE(fLog.Has(eTrace, "FTDI " + kPortId + ": <\"PING\\0D\";  50 49 4E 47 0D"));
}

TEST_F(Ftdi, ReceptionLogsOnlyTheNewBytes)
{
    Open();
    TStep wait(*fPort, "WaitForResponse", R"("w";"";"\ETX";"AB")");
    wait.Execute();
    fChip->Feed("A");
    // The second chunk is fed only when the first is in the buffer. Otherwise one read could take
    // all three bytes and the log would have a single line.
    ASSERT_TRUE(TestSupport::WaitFor([&] { return fPort->RxData().Size() == 1; }));
    fChip->Feed("B\x03");
    EXPECT_EQ(wait.Wait(), crOk);
    EXPECT_TRUE(fLog.Has(eTrace, "FTDI " + kPortId + ": <\"A\";  41"));
    EXPECT_TRUE(fLog.Has(eTrace, "FTDI " + kPortId + ": <\"B\\03\";  42 03"));
}

TEST_F(Ftdi, SendOnANeverOpenedPortFailsAtOnce)
{
    TStep step(*fPort, "Send", R"("x";"REQ";"";"";"*")");
    step.Execute();
    // The step concludes inside Execute, so no event loop is needed and the timeout timer must not
    // have been started.
    EXPECT_TRUE(step.Concluded());
    EXPECT_EQ(step.fResult, crFailed);
    EXPECT_EQ(step.fCmd->ErrorText(), QString("Port is not open!"));
    EXPECT_TRUE(fLog.Has(eError, "Port " + kPortId + " is not open!"));
    EXPECT_FALSE(fPort->IsTimeoutTimerEnable());
}

TEST_F(Ftdi, EmptyDataOnlyWaits)
{
    Open();
    TStep step(*fPort, "Send", R"("x";"";"";"\0D";"OK")");
    step.Execute();
    // With no data there is nothing to write, but the wait is armed as after a send, so the bytes
    // fed below complete the step.
    EXPECT_TRUE(fLog.Has(eTrace, "FTDI " + kPortId + ": No command wait for data only"));
    EXPECT_TRUE(fPort->IsTimeoutTimerEnable());
    fChip->Feed("OK\r");
    EXPECT_EQ(step.Wait(), crOk);
    EXPECT_TRUE(fChip->Written().isEmpty());
}

TEST_F(Ftdi, IncompleteWriteFailsTheWaitingStepWithItsText)
{
    Open();
    // The chip accepts 2 of the 7 bytes. The step is already meant to wait for an answer, and it
    // must end with the write error instead of the timeout.
    fChip->SetWriteLimit(2);
    TStep step(*fPort, "Send", R"("x";"REQUEST";"";"";"*")");
    EXPECT_EQ(step.Run(), crFailed);
    EXPECT_EQ(step.fCmd->ErrorText(), QString("Data not send completely!"));
    EXPECT_TRUE(fLog.Has(eError, "FDTI " + kPortId + ": Data not send completely!"));
    // The next send starts clean.
    fChip->SetWriteLimit(-1);
    fChip->SetLoopback();
    TStep next(*fPort, "Send", R"("x";"OK";"";"";"OK")");
    EXPECT_EQ(next.Run(), crOk);
}

TEST_F(Ftdi, LostChipClosesThePortAndTheNextSendSaysSo)
{
    Open();
    // No step is running here: the port's own polling has to notice the failing status call and
    // close the chip.
    fChip->FailCall(fcGetStatus, ftIoError);
    ASSERT_TRUE(TestSupport::WaitFor([&] { return !fChip->IsOpen(); }));
    // The message is waited for separately because the chip may already be closed when the log
    // entry has not arrived yet.
    EXPECT_TRUE(TestSupport::WaitFor(
        [&] { return fLog.Has(eError, "FTDI " + kPortId + ": device closed after driver status 4!"); }));
    TStep step(*fPort, "Send", R"("x";"REQ";"";"";"*")");
    step.Execute();
    EXPECT_TRUE(step.Concluded());
    EXPECT_EQ(step.fCmd->ErrorText(), QString("Port is not open!"));
    // Opening again brings it back.
    fChip->FailCall(fcGetStatus, ftOk);
    fPort->Open();
    EXPECT_TRUE(fChip->IsOpen());
}

TEST_F(Ftdi, DestroyingTheDeviceWhileBytesArriveNeverCallsBack)
{
    Open();
    // The fed bytes "nev" are only the start of the expected text, so the step is still undecided
    // when the device is destroyed.
    TStep step(*fPort, "Send", R"("x";"REQ";"";"";"never")");
    step.Execute();
    fChip->Feed("nev");
    // Let the poll thread hand the bytes over before the device goes.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    fPort.reset();
    // Runs the event loop for longer than the 300 ms response timeout. Neither the queued bytes
    // nor the timer may reach the step any more.
    Idle(400);
    EXPECT_EQ(step.fiResults, 0);
    EXPECT_FALSE(fChip->IsOpen());
    EXPECT_EQ(Bus().CallsOnClosedHandles(), 0);
}

} // namespace
