// The RS232 port device and the port data commands against a pty peer that
// plays the device under test.

#include "devices/ports/DevicePortRs232.h"
#include "PortTestSupport.h"
#include "PtyPair.h"
#include "RaisesCheck.h"
#include "devices/ports/DataCommands.h"
#include "devices/ports/PortMonitor.h"
#include "engine/DeviceList.h"
#include "engine/ValueLog.h"
#include "foundation/EscTaggedString.h"
#include "variables/VariableManager.h"

#include <QUdpSocket>

#include <gtest/gtest.h>

namespace {

// The COM number that stands for the test's end of the pty pair. The fixture's declarations and
// the expected log texts contain the same 7 literally, so they must be changed together.
constexpr int kCom = 7;

// Decodes a literal as UTF-8 explicitly; used for texts with characters outside ASCII, such as the
// euro sign, the paragraph sign and the arrow.
QString U8(const char *aText)
{
    return QString::fromUtf8(aText);
}

class Rs232 : public ::testing::Test
{
protected:
    // The COM number must be mapped to the pty before a test opens the port. If the pair is not
    // ready, the fatal assertion skips the test body; TearDown still runs and resets an empty
    // pointer, which does nothing.
    void SetUp() override
    {
        ASSERT_TRUE(fPty.Ready()) << "socat could not make a pty pair";
        fPty.MapCom(kCom);
        RegisterStandardEscapeTags();
        MakePort("RS232;Dut;300;7;9600;0");
    }
    // The port is destroyed ahead of the singletons and, as fPty is a member, ahead of the pty
    // pair it has open.
    void TearDown() override
    {
        fPort.reset();
        TVariableManager::InstanceRelease();
        TValueLog::InstanceRelease();
    }

    // Replaces the current port; the old one is destroyed by the assignment, before Init runs.
    // Hooks such as fPause belong to the port object and must be set again afterwards.
    void MakePort(const QString &aDefinition)
    {
        fPort = std::make_unique<TDevicePortRs232>();
        fPort->Name = "Dut";
        fPort->Init(aDefinition);
    }
    void Open()
    {
        fPort->Open();
        ASSERT_TRUE(fPort->Serial()->Active());
    }
    int RxTraces() const
    {
        int n = 0;
        // Received data is logged with a line starting "COM7: <". The comparison counts as 0 or 1,
        // so the sum is the number of reads logged so far.
        for (const QString &t : fLog.Texts(eTrace))
            n += t.startsWith("COM7: <");
        return n;
    }
    // Writes one reply chunk and waits until the port has taken it in.
    void Feed(const QByteArray &aChunk)
    {
        // The count is taken before writing, so a fast reception cannot be missed. Waiting for a
        // new log line keeps successive chunks in separate reads, which the split-frame rows
        // depend on.
        const int before = RxTraces();
        ASSERT_TRUE(fPty.Write(aChunk));
        ASSERT_TRUE(TestSupport::WaitFor([&] { return RxTraces() > before; }));
    }
    // Lets the event loop run for a while without expecting anything.
    static void Idle(int iMilliSeconds)
    {
        // A condition that never holds makes WaitFor run for its whole time limit.
        TestSupport::WaitFor([] { return false; }, std::chrono::milliseconds(iMilliSeconds));
    }

    // Declared first and so destroyed last: the port has given up its end before the pair goes
    // away.
    TPtyPair fPty;
    TMsgCatcher fLog;
    std::unique_ptr<TDevicePortRs232> fPort;
};

// --- declaration and function table --------------------------------------

TEST_F(Rs232, DeclarationSetsPortIdTimeoutAndRate)
{
    EXPECT_EQ(fPort->PortId(), QString("COM7"));
    EXPECT_EQ(fPort->TimerInterval(), 300);
    EXPECT_EQ(fPort->Serial()->Baudrate(), 9600);
    // After the name, the declaration's fields are the timeout 300, the COM number 7, the baud
    // rate 9600 and the send byte interval 0, shown here as SBI.
    EXPECT_TRUE(fLog.Has(eTrace, "Device RS232: COM7, 9600 bps, SBI=0ms, Timeout=300ms"));
    QString name, version;
    fPort->Info(name, version);
    EXPECT_EQ(name, QString("Port: RS232"));
    EXPECT_EQ(version, QString("V2.20.10"));
    EXPECT_EQ(TDevicePortRs232::KeyName(), QString("RS232"));
}

TEST_F(Rs232, NegativeResponseTimeoutCountsAsItsAbsoluteValue)
{
    // The sign is dropped, so -200 gives a timer of 200 ms. Running a step into its timeout proves
    // that the timer really works with that interval.
    MakePort("RS232;Dut;-200;7;9600;0");
    EXPECT_EQ(fPort->TimerInterval(), 200);
    Open();
    TStep step(*fPort, "Send", R"("x";"REQ";"";"";"*")");
    EXPECT_EQ(step.Run(), crFailed); // the wait ends instead of hanging
    EXPECT_EQ(step.fCmd->ErrorText(), QString("Timeout!"));
}

TEST(Rs232Load, BadDeclarationsFailWithTheirMessages)
{
    // The last row has five fields with indexes 0 to 4, so reading the send byte interval at index
    // 5 fails. None of the rows needs a pty, because Init refuses the declaration before anything
    // is opened.
    const struct {
        const char *fsName;
        const char *fsDefinition;
        const char *fsMessage;
    } rows[] = {
        { "com0", "RS232;Dut;300;0;9600;0", "COM0 is not valid!" },
        { "com256", "RS232;Dut;300;256;9600;0", "COM256 is not valid!" },
        { "baud250000", "RS232;Dut;300;1;250000;0", "Baudrate 250000 is not valid!" },
        { "missing_sbi", "RS232;Dut;300;1;9600", "Invalid csv index 5 to list count 5!" },
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.fsName);
        TDevicePortRs232 port;
        EXPECT_TRUE(TestSupport::Raises([&] { port.Init(row.fsDefinition); }, QString(row.fsMessage)));
    }
}

TEST(Rs232Load, RegistryCreatesTheDeviceByItsKeyword)
{
    TDevicePortRs232::Register();
    // Starts from a fresh device list, whatever tests before this one in the same program have
    // left in it.
    TDeviceList::InstanceRelease();
    TDevice *device = TDeviceList::Instance()->Append("RS232;Dut;300;3;115200;0");
    ASSERT_NE(device, nullptr);
    EXPECT_NE(dynamic_cast<TDevicePortRs232 *>(device), nullptr);
    EXPECT_EQ(device->Name, QString("Dut"));
    TDeviceList::InstanceRelease();
}

TEST_F(Rs232, FunctionTableInItsOrder)
{
    QStringList names;
    for (const auto &[name, cmd] : fPort->CmdList())
        names << name;
    // The comparison includes the order, so adding or moving a function in the port's table has to
    // be followed here.
    EXPECT_EQ(names,
        QStringList({ "Open", "Close", "Timeout", "Monitor.Initialize", "Instruct", "Send", "WaitForResponse",
            "SendJson", "WaitForJson", "Evaluate.Value" }));
    TCommand *open = fPort->Command("Open");
    // Open and Close have no parameters to keep apart, so Init hands back the table's own command
    // object.
    EXPECT_EQ(open->Init("Open", "\"o\""), open);
    TCommand *close = fPort->Command("Close");
    EXPECT_EQ(close->Init("Close", "\"c\""), close);

    // For Send the table entry is a factory: each Init returns a new command, so two steps in one
    // definition keep their own data and expected text.
    TCommand *factory = fPort->Command("Send");
    TCommand *a = factory->Init("Send", R"("a";"x";"";"";"*")");
    TCommand *b = factory->Init("Send", R"("b";"y";"";"";"*")");
    EXPECT_NE(a, b);
    EXPECT_NE(dynamic_cast<TCmdDataSend *>(a), nullptr);
    EXPECT_TRUE(fLog.Has(eDebug, "DevicePortBase TCmdCreateCmd.Init2: Send \"a\";\"x\";\"\";\"\";\"*\""));
}

TEST_F(Rs232, FactoryRejectsUnknownFunctionsAndCannotRun)
{
    TCommand *factory = fPort->Command("Send");
    // Function names are case-sensitive, so "send" is not found. The factory itself cannot be
    // executed; it only creates the commands that can.
    ASSERT_TRUE(TestSupport::RaisesMsg(
        [&] { factory->Init("send", "\"x\""); }, 0x201114, QString("Unknown function \"send\" found!")));
    ASSERT_TRUE(TestSupport::RaisesMsg([&] { factory->Execute("abc"); }, 0x20120A, 3));
}

TEST_F(Rs232, StepLoadErrors)
{
    // S exists but holds a string. The row using it therefore fails on the variable's type,
    // whereas Nope fails because it was not declared.
    TVariableManager::Instance()->SetValue("S", QString());
    const struct {
        const char *fsName;
        const char *fsFunction;
        const char *fsParameter;
        const char *fsMessage;
        std::uint32_t fiId; // 0 for a plain error
    } rows[] = {
        { "send_undeclared", "Send", R"("x";"a";"";"";"*";Nope)", "Variable \"Nope\" is not defined!", 0x20210A },
        { "wait_undeclared", "WaitForResponse", R"("x";"";"";"*";Nope)", "Variable \"Nope\" is not defined!",
            0x20230A },
        { "wait_too_few", "WaitForResponse", R"("x";"";"")", "Number of parameters found: 3 < 4 needed parameters!",
            0 },
        { "value_string_var", "Evaluate.Value", R"("x";"c";"";"";1;2;S)",
            "Variable \"S\" is not defined or wrong type!", 0x10060A },
        { "value_bad_limit", "Evaluate.Value", R"("x";"c";"";"";3,3;4)", "Unknown format for value \"3,3\"!",
            0x100514 },
        { "send_missing_expected", "Send", R"("x";"a";"")", "Invalid csv index 3 to list count 3!", 0 },
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.fsName);
        const int owned = fPort->OwnedCommandCount();
        // The error comes out of the TStep constructor while the command is being initialised, so
        // there is no step left to clean up. The port must drop the half-made command itself,
        // which the count before and after checks.
        EXPECT_TRUE(TestSupport::RaisesMsg(
            [&] { TStep step(*fPort, row.fsFunction, row.fsParameter); }, row.fiId, row.fsMessage));
        EXPECT_EQ(fPort->OwnedCommandCount(), owned); // the failed command is freed
    }
}

TEST_F(Rs232, SendInitLogsItsParameters)
{
    TStep step(*fPort, "Send", R"("x";"REQ";"\STX";"\ETX";NoResponse)");
    // The cast relies on Init returning a TCmdDataSend for Send, which the function table test
    // checks with a dynamic cast.
    const auto *send = static_cast<TCmdDataSend *>(step.fCmd);
    // The tag is decoded while the step loads: \STX is stored as the single byte 02, not as the
    // text that was written.
    EXPECT_EQ(send->fsStartTag, QString("\x02"));
    EXPECT_TRUE(send->fbExpectNoResponse);
    EXPECT_TRUE(fLog.Has(eDebug, "DevicePortBase TCmdDataSend.Init fsData: REQ"));
    EXPECT_TRUE(fLog.Has(eDebug, "DevicePortBase TCmdDataSend.Init Expected = NoResponse"));
}

// --- send and expect ------------------------------------------------------

struct TExchangeRow {
    const char *fsName;
    QString fsParameter;
    QByteArray fRequest;
    // The chunks are fed one at a time, and each is seen by the port before the next is written.
    QList<QByteArray> fReplies;
    bool fbWaitsAfterFirst; // still waiting after the first reply chunk
    ECmdResult fResult;
    QString fsErrorText;
};

class Rs232Exchange : public Rs232, public ::testing::WithParamInterface<TExchangeRow>
{
};

TEST_P(Rs232Exchange, ConcludesAsExpected)
{
    const TExchangeRow &row = GetParam();
    Open();
    TStep step(*fPort, "Send", "\"step\";" + row.fsParameter);
    // Execute rather than Run, because the test has to play the other device between the start and
    // the result.
    step.Execute();
    EXPECT_EQ(fPty.Receive(row.fRequest.size()), row.fRequest);
    for (qsizetype i = 0; i < row.fReplies.size(); ++i) {
        Feed(row.fReplies[i]);
        // The next chunk has not been written yet, so a step that has already concluded here
        // judged an incomplete response.
        if (i == 0 && row.fbWaitsAfterFirst) {
            EXPECT_FALSE(step.Concluded());
        }
    }
    EXPECT_EQ(step.Wait(), row.fResult);
    EXPECT_EQ(step.fCmd->ErrorText(), row.fsErrorText);
    EXPECT_EQ(step.fiResults, 1);
    EXPECT_FALSE(fPort->IsWaiting());
    // Whatever the outcome, the port must be free for the next command, with no waiting step and
    // no running timer.
    EXPECT_FALSE(fPort->IsTimeoutTimerEnable());
}

// Without an end tag the length matters: for OK, a lone O is too short and the step keeps waiting,
// while OX has the full length and fails at once. For the pattern OK*, a reply of ERR is not
// judged as a mismatch but waits until the timeout. The euro sign is byte 80 both when sent and
// when compared, and unprintable bytes appear escaped in the mismatch text.
INSTANTIATE_TEST_SUITE_P(Send, Rs232Exchange,
    ::testing::Values(
        TExchangeRow { "star_passes_on_first_byte", R"("REQ";"";"";"*")", "REQ", { "Z" }, false, crOk, "" },
        TExchangeRow { "prefix_star_waits_for_prefix", R"("REQ";"";"";"OK*")", "REQ", { "O", "K1" }, true, crOk, "" },
        TExchangeRow {
            "never_matching_runs_into_timeout", R"("REQ";"";"";"OK*")", "REQ", { "ERR" }, true, crFailed, "Timeout!" },
        TExchangeRow { "framed_mismatch_fails", R"("REQ";"\STX";"\ETX";"OK")", "REQ", { "junk\x02NO\x03" }, false,
            crFailed, "\"OK\"<>\"NO\"" },
        TExchangeRow { "bytes_before_start_tag_dropped", R"("REQ";"\STX";"\ETX";"OK")", "REQ", { "zz\x02OK\x03" },
            false, crOk, "" },
        TExchangeRow {
            "frame_split_across_reads", R"("REQ";"\STX";"\ETX";"OK")", "REQ", { "\x02O", "K\x03" }, true, crOk, "" },
        TExchangeRow { "shorter_than_expected_waits", R"("REQ";"";"";"OK")", "REQ", { "O", "K" }, true, crOk, "" },
        TExchangeRow {
            "same_length_mismatch_fails", R"("REQ";"";"";"OK")", "REQ", { "OX" }, false, crFailed, "\"OK\"<>\"OX\"" },
        TExchangeRow {
            "no_response_passes_after_timeout", R"("REQ\0D";"\STX";"\ETX";NoResponse)", "REQ\r", {}, false, crOk, "" },
        TExchangeRow { "no_response_stray_byte_fails", R"("REQ";"\STX";"\ETX";noresponse)", "REQ", { "\x02x\x03" },
            false, crFailed, "No response <> \"x\"" },
        TExchangeRow { "euro_sign_is_byte_80", U8(R"("€?";"";"\ETX";"€")"), "\x80?", { "\x80\x03" }, false, crOk, "" },
        TExchangeRow { "hex_tags_match_high_bytes", R"("REQ";"";"\ETX";"\80\FF")", "REQ",
            { QByteArray("\x80\xFF\x03", 3) }, false, crOk, "" },
        TExchangeRow { "mismatch_text_is_escaped", R"("REQ";"\STX";"\ETX";"OK")", "REQ",
            { QByteArray("\x02\x01\\\x03", 4) }, false, crFailed, "\"OK\"<>\"\\01\\5C\"" },
        TExchangeRow {
            "question_mark_matches_one", R"("REQ";"\STX";"\ETX";"V?.?")", "REQ", { "\x02V1.2\x03" }, false, crOk, "" }),
    [](const auto &aInfo) { return std::string(aInfo.param.fsName); });

TEST_F(Rs232, EveryByteValueComesBackIntoAVariable)
{
    TVariableManager::Instance()->SetValue("Raw", QString());
    Open();
    TStep step(*fPort, "Send", R"("all";"GET";"";"END";"*";Raw)");
    step.Execute();
    EXPECT_EQ(fPty.Receive(3), QByteArray("GET"));
    QByteArray all;
    for (int i = 0; i < 256; ++i)
        all += char(i);
    // The bytes ascend, so E is followed by F and the end tag END cannot occur inside the data. It
    // is found only where it was appended.
    ASSERT_TRUE(fPty.Write(all + "END"));
    EXPECT_EQ(step.Wait(), crOk);
    // Each byte becomes the character with the same number, so all 256 values survive in the
    // variable, including 00 and those above 7F.
    EXPECT_EQ(TVariableManager::Instance()->GetAsStr("Raw"), QString::fromLatin1(all));
}

TEST_F(Rs232, ResponseGoesToValueLogAndVariable)
{
    TVariableManager::Instance()->SetValue("FW", QString());
    Open();
    // The name after the paragraph sign is the entry in the value log, here Fw; the last parameter
    // FW is the variable. Both receive the response without the carriage return that served as end
    // tag.
    TStep step(*fPort, "Send", U8(R"("Read FW"§Fw;"*IDN?\0D";"";"\0D";"TEVRIN*";FW)"));
    step.Execute();
    EXPECT_EQ(fPty.Receive(6), QByteArray("*IDN?\r"));
    ASSERT_TRUE(fPty.Write("TEVRIN,SIM,1.4\r"));
    EXPECT_EQ(step.Wait(), crOk);
    EXPECT_EQ(TVariableManager::Instance()->GetAsStr("FW"), QString("TEVRIN,SIM,1.4"));
    EXPECT_EQ(TValueLog::Instance()->Value("Fw"), QString("TEVRIN,SIM,1.4"));
    EXPECT_TRUE(fLog.Has(eInfo, "Response Passed: Expected= \"TEVRIN*\" = \"TEVRIN,SIM,1.4\""));
}

TEST_F(Rs232, FailedVariableUpdateFailsTheStep)
{
    // N is declared as an integer. The pattern * accepts "12a", so the step fails only when the
    // response is to be stored as a number.
    TVariableManager::Instance()->SetValue("N", std::int64_t(0));
    Open();
    TStep step(*fPort, "Send", R"("n";"N?";"";"\0D";"*";N)");
    step.Execute();
    fPty.Receive(2);
    ASSERT_TRUE(fPty.Write("12a\r"));
    EXPECT_EQ(step.Wait(), crFailed);
    EXPECT_EQ(step.fCmd->ErrorText(), QString("Update N with \"12a\" failed!"));
    EXPECT_TRUE(fLog.Has(eError, "Response Failed: Invalid data type for variable N"));
}

TEST_F(Rs232, VariablesAreInsertedWhenTheStepRuns)
{
    TVariableManager::Instance()->SetValue("N", std::int64_t(3));
    Open();
    TStep step(*fPort, "Send", R"("ch";"CH%N?";"";"\0D";"V%N")");
    // The value changes after the step was created. Sending CH4? and expecting V4 shows that %N is
    // replaced at run time in both the request and the expected text, not at load time.
    TVariableManager::Instance()->SetValue("N", std::int64_t(4));
    step.Execute();
    EXPECT_EQ(fPty.Receive(4), QByteArray("CH4?"));
    ASSERT_TRUE(fPty.Write("V4\r"));
    EXPECT_EQ(step.Wait(), crOk);
}

TEST_F(Rs232, TrafficIsLoggedEscapedWithHexBytes)
{
    Open();
    TStep step(*fPort, "Send", R"("x";"\STXAB\ETX";"";"\0D";"OK")");
    step.Execute();
    fPty.Receive(4);
    ASSERT_TRUE(fPty.Write("OK\r"));
    EXPECT_EQ(step.Wait(), crOk);
    // The log shows unprintable bytes by number, so \STX from the definition appears as \02,
    // followed by the hexadecimal form of the whole data.
    EXPECT_TRUE(fLog.Has(eTrace, "COM7: >\"\\02AB\\03\";  02 41 42 03"));
    EXPECT_TRUE(fLog.Has(eTrace, "COM7: <\"OK\\0D\";  4F 4B 0D"));
}

TEST_F(Rs232, EmptyExpectedSendsWithoutWaiting)
{
    Open();
    TStep step(*fPort, "Send", R"("x";"FIRE";"";"";"")");
    step.Execute();
    EXPECT_TRUE(step.Concluded()); // before Execute returned
    // crDone says that the data went out and nothing was judged; a checked response would give
    // crOk.
    EXPECT_EQ(step.fResult, crDone);
    EXPECT_FALSE(fPort->IsTimeoutTimerEnable());
    EXPECT_EQ(fPty.Receive(4), QByteArray("FIRE"));
}

TEST_F(Rs232, EmptyDataOnlyWaits)
{
    Open();
    TStep step(*fPort, "Send", R"("x";"";"";"\0D";"OK")");
    step.Execute();
    // An empty request writes nothing but still arms the wait and its timer. The peer's reply then
    // completes the step, and the last check confirms that no byte was sent.
    EXPECT_TRUE(fLog.Has(eTrace, "COM7: No command wait for data only"));
    EXPECT_TRUE(fPort->IsTimeoutTimerEnable());
    ASSERT_TRUE(fPty.Write("OK\r"));
    EXPECT_EQ(step.Wait(), crOk);
    EXPECT_TRUE(fPty.ReadNow().isEmpty());
}

TEST_F(Rs232, WaitForResponseJudgesBytesAlreadyReceived)
{
    Open();
    TStep send(*fPort, "Send", R"("s";"REQ";"";"\0D";"A")");
    send.Execute();
    fPty.Receive(3);
    // Both responses arrive in one piece. The first step consumes A and its end tag, which leaves
    // B with its own end tag in the buffer for the next command. WaitForResponse must not clear
    // the buffer when it starts.
    Feed("A\rB\r");
    ASSERT_EQ(send.Wait(), crOk);
    TStep wait(*fPort, "WaitForResponse", R"("w";"";"\0D";"B")");
    wait.Execute();
    EXPECT_TRUE(wait.Concluded()); // judged at once, nothing sent
    EXPECT_EQ(wait.fResult, crOk);
    // Gives the pty time to deliver anything written by mistake before checking that nothing came.
    Idle(50);
    EXPECT_TRUE(fPty.ReadNow().isEmpty());
}

TEST_F(Rs232, WaitForResponseWaitsForLaterBytes)
{
    Open();
    TStep wait(*fPort, "WaitForResponse", R"("w";"\STX";"\ETX";"READY")");
    wait.Execute();
    // Nothing is in the buffer yet, so the command has to stay pending until the framed text
    // arrives.
    EXPECT_FALSE(wait.Concluded());
    ASSERT_TRUE(fPty.Write("\x02READY\x03"));
    EXPECT_EQ(wait.Wait(), crOk);
}

// --- closed port, open, close ---------------------------------------------

TEST_F(Rs232, SendOnANeverOpenedPortFailsAtOnce)
{
    // The three forms are send without waiting, send with an answer and send expecting silence.
    // The last is the delicate one: a closed port is silent too, and that must not count as a
    // pass.
    for (const char *parameter :
        { R"("x";"REQ";"";"";"")", R"("x";"REQ";"";"";"*")", R"("x";"REQ";"";"";NoResponse)" }) {
        SCOPED_TRACE(parameter);
        // Clears the messages of the previous round, so the error found below belongs to this one.
        fLog.Clear();
        TStep step(*fPort, "Send", parameter);
        step.Execute();
        EXPECT_TRUE(step.Concluded());
        EXPECT_EQ(step.fResult, crFailed);
        EXPECT_EQ(step.fCmd->ErrorText(), QString("Port is not open!"));
        EXPECT_TRUE(fLog.Has(eError, "Port 7 is not open!"));
        EXPECT_FALSE(fPort->IsTimeoutTimerEnable());
        EXPECT_FALSE(fPort->IsWaiting());
    }
}

TEST_F(Rs232, OpenOnAnOpenPortWarnsAndClearsTheBuffer)
{
    Open();
    // Simulates bytes left over from an earlier exchange. Opening an open port counts as a success
    // with a warning, but it must still empty the buffer.
    fPort->RxData().Data = "stale";
    TStep open(*fPort, "Open", "\"o\"");
    EXPECT_EQ(open.Run(), crOk);
    EXPECT_TRUE(fLog.Has(eWarning, "COM7 already open"));
    EXPECT_EQ(fPort->RxData().Size(), 0);
}

TEST_F(Rs232, OpenFailureNamesTheReason)
{
    // Maps COM8 to a path that does not exist, so opening fails with the system's own reason. That
    // reason goes to the log with the path, while the step gets a general text.
    TRegIO::Instance()->PortMap.insert("COM8", "/nonexistent/tty8");
    MakePort("RS232;Dut;300;8;9600;0");
    TStep open(*fPort, "Open", "\"o\"");
    EXPECT_EQ(open.Run(), crFailed);
    EXPECT_EQ(open.fCmd->ErrorText(), QString("Cannot open port!"));
    EXPECT_TRUE(fLog.Has(eError, "Cannot open port \"COM8\"!"));
    EXPECT_TRUE(fLog.Has(eError, "Failed to open COM8 (/nonexistent/tty8): No such file or directory"));
}

TEST_F(Rs232, CloseAndReopenThroughTheirCommands)
{
    TStep open(*fPort, "Open", "\"o\"");
    TStep close(*fPort, "Close", "\"c\"");
    EXPECT_EQ(open.Run(), crOk);
    EXPECT_EQ(close.Run(), crOk);
    EXPECT_FALSE(fPort->Serial()->Active());
    EXPECT_EQ(open.Run(), crOk);
    TStep send(*fPort, "Send", R"("x";"HI";"";"";"")");
    EXPECT_EQ(send.Run(), crDone);
    EXPECT_EQ(fPty.Receive(2), QByteArray("HI"));
}

// --- pacing ---------------------------------------------------------------

TEST_F(Rs232, SendByteIntervalPacesEachByte)
{
    const struct {
        int fiSbi;
        int fiPauses;
    } rows[] = { { 0, 0 }, { 1, 0 }, { 5, 10 } };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.fiSbi);
        MakePort(QString("RS232;Dut;300;7;9600;%1").arg(row.fiSbi));
        QList<int> pauses;
        // Replaces the real pause with a recorder, so the test checks the requested times and does
        // not depend on the clock.
        fPort->fPause = [&](int iMs) { pauses << iMs; };
        Open();
        TStep step(*fPort, "Send", R"("x";"0123456789";"";"";"")");
        EXPECT_EQ(step.Run(), crDone);
        EXPECT_EQ(fPty.Receive(10), QByteArray("0123456789"));
        EXPECT_EQ(pauses, QList<int>(row.fiPauses, row.fiSbi));
        EXPECT_EQ(fPort->SendByteInterval(), row.fiSbi);
        // The hook refers to the local list, so the port must be gone before the list goes out of
        // scope at the end of the round.
        fPort.reset();
    }
}

// A reply that comes back while later bytes are still being paced out must
// find the wait already armed.
TEST_F(Rs232, WaitIsArmedBeforeTheFirstByteLeaves)
{
    MakePort("RS232;Dut;300;7;9600;2");
    int armed = 0, pauses = 0;
    // Runs in the middle of sending, once per byte. It counts the pauses at which the timer is
    // running and a command is registered as waiting; both counts must be 4 for the four bytes.
    fPort->fPause = [&](int) {
        ++pauses;
        armed += fPort->IsTimeoutTimerEnable() && fPort->IsWaiting();
    };
    Open();
    TStep step(*fPort, "Send", R"("x";"ABCD";"";"\0D";"OK")");
    step.Execute();
    EXPECT_EQ(pauses, 4);
    EXPECT_EQ(armed, 4);
    fPty.Receive(4);
    ASSERT_TRUE(fPty.Write("OK\r"));
    EXPECT_EQ(step.Wait(), crOk);
}

// --- mends ----------------------------------------------------------------

TEST_F(Rs232, UnencodableCharacterFailsTheStepAndLeavesThePortReady)
{
    Open();
    // Positions count from 1, so the arrow in "ab→" is reported at position 3. The rows cover a
    // send with an answer, one expecting silence, one without a wait and a value query.
    const struct {
        const char *fsName;
        const char *fsFunction;
        QString fsParameter;
        QString fsText;
    } rows[] = {
        { "send", "Send", U8(R"("x";"A→";"";"";"*")"), U8("Invalid char at position 2 in string \"A→\"") },
        { "send_no_response", "Send", U8(R"("x";"→";"";"";NoResponse)"),
            U8("Invalid char at position 1 in string \"→\"") },
        { "send_no_wait", "Send", U8(R"("x";"ab→";"";"";"")"), U8("Invalid char at position 3 in string \"ab→\"") },
        { "evaluate", "Evaluate.Value", U8(R"("x";"V→";"";"";1;2)"),
            U8("Invalid char at position 2 in string \"V→\"") },
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.fsName);
        TStep step(*fPort, row.fsFunction, row.fsParameter);
        step.Execute();
        EXPECT_TRUE(step.Concluded());
        EXPECT_EQ(step.fResult, crFailed);
        EXPECT_EQ(step.fCmd->ErrorText(), row.fsText);
        // The failed conversion must not leave a wait behind; otherwise the next row would be
        // refused as a second command.
        EXPECT_FALSE(fPort->IsWaiting());
        EXPECT_FALSE(fPort->IsTimeoutTimerEnable());
    }
    // Not even the encodable characters before the arrow may go out, so after a short while the
    // peer must still have received nothing.
    Idle(30);
    EXPECT_TRUE(fPty.ReadNow().isEmpty());
    TStep next(*fPort, "Send", R"("x";"PING";"";"";"PONG")");
    next.Execute();
    EXPECT_EQ(fPty.Receive(4), QByteArray("PING"));
    ASSERT_TRUE(fPty.Write("PONG"));
    EXPECT_EQ(next.Wait(), crOk);
}

TEST_F(Rs232, ClosingWhileAStepWaitsCancelsItOnce)
{
    Open();
    TStep step(*fPort, "Send", R"("x";"REQ";"";"";"*")");
    step.Execute();
    fPty.Receive(3);
    // The result is delivered from inside Close, so the checks follow without running the event
    // loop. A waiting step ends as cancelled, not as failed.
    fPort->Close();
    EXPECT_EQ(step.fiResults, 1);
    EXPECT_EQ(step.fResult, crCancelled);
    EXPECT_EQ(step.fCmd->ErrorText(), QString("Port closed while waiting for a response!"));
    EXPECT_FALSE(fPort->IsWaiting());
    // Late bytes and then the expired timer are two ways in which the finished step could be
    // reported a second time; the count must stay at 1.
    fPty.Write("late");
    Idle(400); // longer than the response timeout
    EXPECT_EQ(step.fiResults, 1);
}

TEST_F(Rs232, DestroyingTheDeviceWhileAStepWaitsNeverCallsBack)
{
    Open();
    TStep step(*fPort, "Send", R"("x";"REQ";"";"";"*")");
    step.Execute();
    fPty.Receive(3);
    fPort.reset();
    // 400 ms is longer than the 300 ms timeout, so a timer surviving the device would fire here
    // and change the count.
    Idle(400);
    EXPECT_EQ(step.fiResults, 0);
}

TEST_F(Rs232, CancelStopsTheWaitWithoutCallingBack)
{
    Open();
    TStep step(*fPort, "Send", R"("x";"REQ";"";"";"*")");
    step.Execute();
    fPty.Receive(3);
    // The caller takes its callback away before cancelling. The outcome is then read from the
    // command itself, and the step's count stays at 0.
    step.fCmd->OnResult = nullptr;
    step.fCmd->Cancel();
    EXPECT_EQ(step.fCmd->CmdResult, crCancelled);
    EXPECT_FALSE(fPort->IsWaiting());
    EXPECT_FALSE(fPort->IsTimeoutTimerEnable());
    fPty.Write("late");
    Idle(100);
    EXPECT_EQ(step.fiResults, 0);
    TStep next(*fPort, "Send", R"("x";"A";"";"";"late*")");
    next.Execute();
    fPty.Receive(1);
    ASSERT_TRUE(fPty.Write("late"));
    EXPECT_EQ(next.Wait(), crOk); // the stale bytes were cleared with the cancel
}

TEST_F(Rs232, SecondDataCommandIsRefusedWhileOneWaits)
{
    Open();
    TStep first(*fPort, "Send", R"("x";"REQ";"";"";"*")");
    first.Execute();
    const struct {
        const char *fsFunction;
        const char *fsParameter;
        std::uint32_t fiId;
    } rows[] = {
        { "Send", R"("y";"B";"";"";"*")", 0x20220A },
        { "WaitForResponse", R"("y";"";"";"*")", 0x20240A },
        { "Evaluate.Value", R"("y";"B";"";"";1;2)", 0x20320A },
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.fsFunction);
        TStep second(*fPort, row.fsFunction, row.fsParameter);
        EXPECT_TRUE(TestSupport::RaisesMsg(
            [&] { second.Execute(); }, row.fiId, QStringLiteral("Command execution not finished last time!")));
        // The refusal must leave the first command registered, so that the reply written below
        // still reaches it.
        EXPECT_EQ(fPort->WaitingCommand(), first.fCmd);
    }
    fPty.Receive(3);
    ASSERT_TRUE(fPty.Write("X"));
    EXPECT_EQ(first.Wait(), crOk);
}

TEST_F(Rs232, VanishedPortFailsTheWaitingStepWithTheSerialError)
{
    Open();
    TStep step(*fPort, "Send", R"("x";"REQ";"";"";"*")");
    step.Execute();
    fPty.Receive(3);
    // Takes the port's device away while the step waits. The step has to end with the serial
    // error, not with a timeout.
    fPty.Vanish();
    EXPECT_EQ(step.Wait(), crFailed);
    EXPECT_EQ(step.fCmd->ErrorText(), QString("COM7 error: 5!"));
    EXPECT_TRUE(fLog.Has(eError, "COM7 system error code 5!"));
    // The one-tick conclusion does not shorten later waits.
    EXPECT_EQ(fPort->TimerInterval(), 300);
}

// --- Evaluate.Value -------------------------------------------------------

struct TValueRow {
    const char *fsName;
    QByteArray fReply;
    ECmdResult fResult;
    QString fsErrorText;
    // The test sets the variable to -1 beforehand, so -1 here means that the reply was not stored.
    double frStored; // the result variable afterwards
};

class Rs232Value : public Rs232, public ::testing::WithParamInterface<TValueRow>
{
};

TEST_P(Rs232Value, ChecksTheNumberAgainstItsLimits)
{
    const TValueRow &row = GetParam();
    // A start value outside the limits 10 to 12.5, which makes an untouched variable easy to tell
    // from a stored reading.
    TVariableManager::Instance()->SetValue("U", -1.0);
    Open();
    TStep step(*fPort, "Evaluate.Value", R"("Volt";"MEAS:VOLT?\0D";"";"\0D";10;12.5;U)");
    step.Execute();
    EXPECT_EQ(fPty.Receive(11), QByteArray("MEAS:VOLT?\r"));
    ASSERT_TRUE(fPty.Write(row.fReply + "\r"));
    EXPECT_EQ(step.Wait(), row.fResult);
    EXPECT_EQ(step.fCmd->ErrorText(), row.fsErrorText);
    EXPECT_DOUBLE_EQ(TVariableManager::Instance()->GetAsReal("U"), row.frStored);
    // The response and its end tag must be taken out of the buffer in the failing cases too, or
    // the next command would judge old data.
    EXPECT_EQ(fPort->RxData().Size(), 0);
}

// Both limits belong to the permitted range. A readable number outside it, such as 13, fails the
// step but is still stored, whereas text that is not completely a number, such as 11V or 12,5, is
// reported as invalid and leaves the variable alone.
INSTANTIATE_TEST_SUITE_P(Limits, Rs232Value,
    ::testing::Values(TValueRow { "upper_inclusive", "12.5", crOk, "", 12.5 },
        TValueRow { "lower_inclusive", "10", crOk, "", 10.0 }, TValueRow { "exponent", "1.1e1", crOk, "", 11.0 },
        TValueRow { "leading_blank_sign", " +11", crOk, "", 11.0 },
        TValueRow { "above", "13", crFailed, "10 <= 13 <= 12.5", 13.0 },
        TValueRow { "comma_invalid", "12,5", crFailed, "Inv. Rsp: \"12,5\"", -1.0 },
        TValueRow { "unit_invalid", "11V", crFailed, "Inv. Rsp: \"11V\"", -1.0 },
        TValueRow { "sign_only_invalid", "-", crFailed, "Inv. Rsp: \"-\"", -1.0 }),
    [](const auto &aInfo) { return std::string(aInfo.param.fsName); });

TEST_F(Rs232, LimitsFollowTheirOffsetVariable)
{
    TVariableManager::Instance()->SetValue("Vref", 5.0);
    Open();
    // The limits are formed from the variable and an offset: with Vref at 5.0 they become 4.5 and
    // 5.5, and the reply 5.2 lies between them. The result variable is left out here, as it is
    // optional.
    TStep step(*fPort, "Evaluate.Value", R"("v";"V?";"";"\0D";Vref-0.5;Vref+0.5)");
    step.Execute();
    fPty.Receive(2);
    ASSERT_TRUE(fPty.Write("5.2\r"));
    EXPECT_EQ(step.Wait(), crOk);
    EXPECT_TRUE(fLog.Has(eInfo, "Response Passed: 4.5 <= 5.2 <= 5.5"));
}

TEST_F(Rs232, EvaluateValueTimesOut)
{
    Open();
    TStep step(*fPort, "Evaluate.Value", R"("v";"V?";"";"\0D";1;2)");
    EXPECT_EQ(step.Run(), crFailed);
    EXPECT_EQ(step.fCmd->ErrorText(), QString("Timeout!"));
    // The step itself carries the short text Timeout!, and the log adds which port it was.
    EXPECT_TRUE(fLog.Has(eError, "Timeout at port \"COM7\"!"));
}

// --- Timeout, Instruct, Monitor.Initialize ---------------------------------

TEST_F(Rs232, TimeoutSetsTheIntervalWithoutStartingIt)
{
    // As in the declaration, the sign is dropped: -1500 gives 1500 ms in place of the 300 from
    // SetUp. The command changes the interval for later waits and starts no timer itself.
    TStep step(*fPort, "Timeout", R"("t";-1500)");
    EXPECT_EQ(step.Run(), crDone);
    EXPECT_EQ(fPort->TimerInterval(), 1500);
    EXPECT_FALSE(fPort->IsTimeoutTimerEnable());
}

TEST_F(Rs232, InstructIsNotSupported)
{
    // Unlike the FTDI port, this device has no statements of its own, so even a plausible one ends
    // in a failed step.
    TStep step(*fPort, "Instruct", R"("i";RESET)");
    EXPECT_EQ(step.Run(), crFailed);
    EXPECT_EQ(step.fCmd->ErrorText(), QString("Instructions not supported!"));
    EXPECT_TRUE(fLog.Has(eError, "No instructions implemented!"));
}

TEST_F(Rs232, MonitorRejectsOtherTypes)
{
    // The type is checked before a monitor is created, so a refused configuration leaves the port
    // without one.
    TStep step(*fPort, "Monitor.Initialize", R"("m";TCP;127.0.0.1:5000)");
    EXPECT_EQ(step.Run(), crFailed);
    EXPECT_EQ(step.fCmd->ErrorText(), QString("Invalid configuration!"));
    EXPECT_TRUE(fLog.Has(eError, "Unknown monitor type \"TCP\"!"));
    EXPECT_EQ(fPort->Monitor(), nullptr);
}

TEST_F(Rs232, MonitorMirrorsBothDirections)
{
    QUdpSocket sink;
    // Port 0 lets the system choose a free port, which the Monitor.Initialize step below then
    // receives as its target.
    ASSERT_TRUE(sink.bind(QHostAddress::LocalHost, 0));
    QList<QByteArray> mirrored;
    QObject::connect(&sink, &QUdpSocket::readyRead, [&] {
        // Reads until nothing is pending, because Qt does not signal readyRead again for datagrams
        // that were left unread.
        while (sink.hasPendingDatagrams()) {
            QByteArray d(int(sink.pendingDatagramSize()), Qt::Uninitialized);
            sink.readDatagram(d.data(), d.size());
            mirrored << d;
        }
    });
    TStep init(*fPort, "Monitor.Initialize", QString(R"("m";udp;127.0.0.1:%1)").arg(sink.localPort()));
    EXPECT_EQ(init.Run(), crOk);
    // The second run finds the monitor in place, keeps it and reports crDone; a crOk would mean
    // that it had been set up again.
    EXPECT_EQ(init.Run(), crDone);
    EXPECT_TRUE(fLog.Has(eDebug, "Port monitor already initialized!"));
    Open();
    TStep send(*fPort, "Send", R"("x";"PING";"";"\0D";"PONG")");
    send.Execute();
    fPty.Receive(4);
    ASSERT_TRUE(fPty.Write("PONG\r"));
    EXPECT_EQ(send.Wait(), crOk);
    // The datagrams come through the event loop, possibly after the step has concluded. The
    // request is mirrored first and the reply second, including the end tag that the step cuts
    // off.
    ASSERT_TRUE(TestSupport::WaitFor([&] { return mirrored.size() >= 2; }));
    EXPECT_EQ(mirrored.value(0), QByteArray("PING"));
    EXPECT_EQ(mirrored.value(1), QByteArray("PONG\r"));

    // What the watching tool sends back goes out through the port unchanged.
    ASSERT_NE(fPort->Monitor(), nullptr);
    // Sent to the port on which the monitor itself listens. The byte 80 checks that injected data
    // is passed on raw, without any character conversion.
    sink.writeDatagram(QByteArray("INJ\x80"), QHostAddress::LocalHost, fPort->Monitor()->BoundPort());
    EXPECT_EQ(fPty.Receive(4), QByteArray("INJ\x80"));
}

// --- receive buffer -------------------------------------------------------

TEST_F(Rs232, CuttingResponsesOutOfTheBuffer)
{
    // Without a start tag in the buffer, its last bytes are kept up to the tag's length, since a
    // tag may be split between two reads: "xxxxS" with ST leaves "xS". A missing end tag leaves
    // the buffer as it is. When both are found, the response, its tags and everything before them
    // are removed, and the last start before the end counts, so "STaSTb\r" gives "b".
    const struct {
        const char *fsName;
        QByteArray fBuffer;
        QString fsStart;
        QString fsEnd;
        QString fsResponse;
        QByteArray fAfter;
    } rows[] = {
        { "no_tags_keeps_all", "abc", "", "", "abc", "abc" },
        { "empty_buffer", "", "", "", "", "" },
        { "start_absent_keeps_tag_length", "xxxxS", "ST", "", "", "xS" },
        { "start_absent_short_buffer", "S", "ST", "", "", "S" },
        { "end_absent_keeps_buffer", "STab", "ST", "\r", "", "STab" },
        { "framed_rest_stays", "zzSTab\rrest", "ST", "\r", "ab", "rest" },
        { "framed_nothing_after", "STab\r", "ST", "\r", "ab", "" },
        { "start_repeated_takes_last", "STaSTb\r", "ST", "\r", "b", "" },
        { "end_only", "ab\rcd", "", "\r", "ab", "cd" },
        { "start_only_keeps_buffer", "xxSTab", "ST", "", "ab", "xxSTab" },
        { "high_bytes", QByteArray("\x02\xFF\x80\x03", 4), "\x02", "\x03", QString::fromLatin1("\xFF\x80"), "" },
        // No byte is a character above U+00FF: such a tag is never found.
        { "tag_beyond_bytes_never_found",
            QByteArray("\x80\xAC"
                       "ab"),
            QStringLiteral("\u20AC"), "", "", "b" },
        { "end_tag_beyond_bytes_never_found", "STab", "ST", QStringLiteral("\u20AC"), "", "STab" },
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.fsName);
        fPort->RxData().Data = row.fBuffer;
        // The call both returns the response and shortens the buffer, so the second check has to
        // follow it.
        EXPECT_EQ(fPort->GetRxDataEx(row.fsStart, row.fsEnd), row.fsResponse);
        EXPECT_EQ(fPort->RxData().Data, row.fAfter);
    }
}

TEST_F(Rs232, StreamLogTextShowsEscapedTextAndHex)
{
    EXPECT_EQ(fPort->StreamLogText(QByteArray("\x02\x41\x42\x03")), QString("\"\\02AB\\03\";  02 41 42 03"));
    // The second argument is the offset at which the log text starts: 2 skips "ab". The backslash
    // is escaped as \5C so that it cannot be mistaken for the start of an escape, 9F is escaped as
    // unprintable, and E4 is shown as its character.
    EXPECT_EQ(fPort->StreamLogText(QByteArray("ab\\\x9F\xE4"), 2), QString::fromLatin1("\"\\5C\\9F\xE4\";  5C 9F E4"));
}

} // namespace
