/*
 * Runs SendJson and WaitForJson steps over a TCP connection on the loopback address and checks
 * what they leave behind. A step is bound from a semicolon-separated parameter, run on the port,
 * given data by the peer and judged term by term. The outcome is read from the step's result and
 * error text, the value log, a variable, the caught messages and the port's waiting state.
 * Variables and value log are shared singletons, so the fixture releases them around each test.
 * Where the peer has to answer, its reply must be set before the step starts.
 */
#include "devices/ports/JsonCommands.h"

#include "MsgCatcher.h"
#include "NetTestSupport.h"
#include "RaisesCheck.h"
#include "TestSupport.h"
#include "devices/ports/TcpPort.h"
#include "engine/ValueLog.h"
#include "foundation/EscTaggedString.h"
#include "foundation/Format.h"
#include "variables/VariableManager.h"

#include <QTimer>

#include <gtest/gtest.h>

using NetTest::RunStep;
using NetTest::TStepRun;
using NetTest::TTcpPeer;
using TestSupport::WaitFor;

namespace {

class JsonCommandsTest : public testing::Test
{
protected:
    // The order counts: the singletons are released before Temp and Count are set, and the peer
    // must exist before its port number goes into the Init string. Temp holds a real and Count an
    // integer; tests rely on these types, for example when the text "OK" is refused for Count.
    void SetUp() override
    {
        // Lets \0A in a parameter stand for the line feed that ends requests and replies.
        RegisterStandardEscapeTags();
        TFormatSettings::Current().DecimalSeparator = QLatin1Char('.');
        TVariableManager::InstanceRelease();
        TValueLog::InstanceRelease();
        TVariableManager::Instance()->SetValue("Temp", 0.0);
        TVariableManager::Instance()->SetValue("Count", std::int64_t(0));
        fPort.Init(QStringLiteral("TCP.Client;Dut;2000;127.0.0.1:%1").arg(fPeer.Port()));
        fPort.Open();
        ASSERT_TRUE(fPeer.WaitConnected());
    }
    void TearDown() override
    {
        TVariableManager::InstanceRelease();
        TValueLog::InstanceRelease();
    }
    // The peer answers every request with these pieces, 30 ms apart.
    void Answer(const QList<QByteArray> &aPieces)
    {
        // The first piece goes back at once as the reply and piece i follows after 30 * i ms. The
        // list must not be empty, because first() is called on it. The timers capture a bare this,
        // so a test with several pieces has to last until the final one has fired.
        fPeer.Reply = [this, aPieces](const QByteArray &) {
            for (int i = 1; i < aPieces.size(); ++i)
                QTimer::singleShot(30 * i, [this, piece = aPieces[i]] { fPeer.Send(piece); });
            return aPieces.first();
        };
    }

    // Members are destroyed in reverse order: the port goes before the peer it is connected to,
    // and the catcher outlasts both.
    TMsgCatcher fLog;
    TTcpPeer fPeer;
    TDevicePortTcp fPort;
};

TEST_F(JsonCommandsTest, AllTermsPassAndTheLastValueIsKept)
{
    Answer({ R"({"status":"OK","temp":22.5})"
             "\n" });
    QString error;
    // The fields by index: 0 holds "1.1" with the value log name after §, 1 the request, 3 the end
    // tag, 4 the terms and 5 the variable to update. Both Temp targets receive the value of the
    // last term, 22.5, not the "OK" of the first.
    EXPECT_EQ(RunStep(fPort, "SendJson", R"("1.1"§Temp;{"cmd":"status"}\0A;;\0A;status:OK,temp=InRange(20..25);Temp)",
                  &error),
        crOk)
        << error.toStdString();
    EXPECT_EQ(fPeer.Received(), QByteArray("{\"cmd\":\"status\"}\n"));
    EXPECT_EQ(TValueLog::Instance()->Value("Temp"), QStringLiteral("22.5"));
    EXPECT_DOUBLE_EQ(TVariableManager::Instance()->GetAsReal("Temp"), 22.5);
    EXPECT_TRUE(fLog.Has(eInfo, "Response \"status\" passed: Expected= \"OK\" = \"OK\""));
    EXPECT_TRUE(fLog.Has(eInfo, "Response \"temp\" passed: 20 <= 22.5 <= 25"));
    // A concluded step has to leave the port idle, or a leftover wait or timeout could hit the
    // next step.
    EXPECT_FALSE(fPort.IsWaiting());
    EXPECT_FALSE(fPort.IsTimeoutTimerEnable());
}

TEST_F(JsonCommandsTest, FirstFailingTermEndsTheCheck)
{
    Answer({ R"({"status":"ERR","temp":22.5})"
             "\n" });
    QString error;
    EXPECT_EQ(RunStep(fPort, "SendJson", R"("1.1"§Temp;{};;\0A;status:OK,temp=InRange(20..25))", &error), crFailed);
    EXPECT_EQ(error, QStringLiteral("status: \"OK\"<>\"ERR\""));
    // The value log keeps the value that failed, "ERR". The temp term would have passed with 22.5,
    // so the absence of any message about it shows that checking stopped at status.
    EXPECT_EQ(TValueLog::Instance()->Value("Temp"), QStringLiteral("ERR"));
    for (const QString &line : fLog.Texts(eInfo) + fLog.Texts(eError))
        EXPECT_FALSE(line.startsWith("Response \"temp\"")) << line.toStdString();
}

TEST_F(JsonCommandsTest, ResponseFailures)
{
    struct TRow {
        const char *Name;
        QList<QByteArray> Pieces;
        const char *Terms;
        const char *EndTag;
        const char *ErrorText;
    };
    // In the first row the end tag is empty, so the step judges the first piece alone, and
    // {"status": is not complete JSON. The other rows get a full line and fail later, on parsing,
    // on the path, on the value or on the range text.
    const std::vector<TRow> rows = {
        { "SplitWithoutEndTag", { R"({"status":)", R"("OK"})" }, "status=OK", "", "No valid JSON response!" },
        { "NotJson", { "{bad\n" }, "status=OK", "\\0A", "No valid JSON response!" },
        { "MissingPath", { "{\"a\":1}\n" }, "nope=1", "\\0A", "Response \"nope\" no found!" },
        { "RangeOnText", { "{\"a\":\"x\"}\n" }, "a=InRange(0..1)", "\\0A", "Invalid number in \"a\"" },
        { "ObjectAsText", { "{\"a\":{\"b\":1}}\n" }, "a=*", "\\0A", "Response \"a\" no found!" },
        { "BadRange", { "{\"a\":1}\n" }, "a=InRange(0..)", "\\0A", "Invalid range definition: \"InRange(0..)\"" },
    };
    for (const TRow &row : rows) {
        SCOPED_TRACE(row.Name);
        Answer(row.Pieces);
        QString error;
        EXPECT_EQ(RunStep(fPort, "SendJson",
                      QStringLiteral("\"1.1\";{};;%1;%2").arg(QString::fromUtf8(row.EndTag), row.Terms), &error),
            crFailed);
        EXPECT_EQ(error, QString::fromUtf8(row.ErrorText));
        EXPECT_FALSE(fPort.IsWaiting());
        // A late second piece lands before the next row clears the buffer.
        WaitFor([] { return false; }, std::chrono::milliseconds(100));
    }
    // The catcher collects over all rows; this message comes from the first one and quotes only
    // the piece that had arrived.
    EXPECT_TRUE(fLog.Has(eError, "No valid JSON response: \"{\"status\":\"!"));
}

// A step run again (a loop) starts without the error text of its last run.
TEST_F(JsonCommandsTest, RunAgainAfterAFailureStartsClean)
{
    // Bound once and started twice, so anything the command keeps from the failed run would show
    // up in the second row, which expects an empty error text.
    TCommand *cmd = NetTest::Bind(fPort, "SendJson", R"("1.1";{};;\0A;status=OK)");
    TStepRun run(cmd);
    const struct {
        const char *Name;
        QByteArray Reply;
        ECmdResult Result;
        const char *ErrorText;
    } rows[] = {
        { "Fails", "{\"status\":\"ERR\"}\n", crFailed, "status: \"OK\"<>\"ERR\"" },
        { "PassesClean", "{\"status\":\"OK\"}\n", crOk, "" },
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.Name);
        Answer({ row.Reply });
        run.Start();
        ASSERT_TRUE(run.Wait());
        EXPECT_EQ(run.Result(), row.Result);
        EXPECT_EQ(run.ErrorText(), QString::fromUtf8(row.ErrorText));
    }
}

TEST_F(JsonCommandsTest, SplitReplyWithEndTagIsJoined)
{
    // Only the second piece carries the line feed, so the step has to keep waiting after the first
    // one and judge both together.
    Answer({ R"({"status":)", "\"OK\"}\n" });
    EXPECT_EQ(RunStep(fPort, "SendJson", R"("1.1";{};;\0A;status=OK)"), crOk);
}

TEST_F(JsonCommandsTest, NoTermsAcceptAnyValidJson)
{
    Answer({ "[1,2]\n" });
    // The terms field is empty but present, thanks to the last semicolon. With no term there is no
    // last value, and the log shows "Empty String" instead.
    EXPECT_EQ(RunStep(fPort, "SendJson", R"("1.1"§Temp;{};;\0A;)"), crOk);
    EXPECT_EQ(TValueLog::Instance()->Value("Temp"), QStringLiteral("Empty String"));
}

TEST_F(JsonCommandsTest, OverLongResponseFailsTheStep)
{
    // The reply is all blanks and has no line feed, so the end tag can never conclude the step;
    // only the length limit can.
    fPeer.Reply = [](const QByteArray &) { return QByteArray(TCmdDataSendJson::MaxResponseLength + 10, ' '); };
    QString error;
    EXPECT_EQ(RunStep(fPort, "SendJson", R"("1.1";{};;\0A;a=1)", &error), crFailed);
    EXPECT_TRUE(error.startsWith("JSON response too long: ")) << error.toStdString();
    EXPECT_TRUE(error.endsWith(QStringLiteral(" > %1 bytes!").arg(TCmdDataSendJson::MaxResponseLength)));
    // The oversized data must be gone from the buffer, not left for the next step.
    EXPECT_EQ(fPort.RxData().Size(), 0);
}

TEST_F(JsonCommandsTest, VariableOfWrongTypeFailsTheUpdate)
{
    Answer({ "{\"s\":\"OK\"}\n" });
    QString error;
    // The term s=OK passes; the step fails afterwards, because the text "OK" cannot be stored in
    // the integer Count.
    EXPECT_EQ(RunStep(fPort, "SendJson", R"("1.1";{};;\0A;s=OK;Count)", &error), crFailed);
    EXPECT_EQ(error, QStringLiteral("Update Count with \"OK\" failed!"));
    EXPECT_TRUE(fLog.Has(eError, "Response Failed: Invalid data type for variable Count"));
}

TEST_F(JsonCommandsTest, WaitForJsonJudgesWhatIsAlreadyThere)
{
    fPeer.Send("{\"event\":\"ready\",\"n\":3}\n");
    // The data must be in the buffer before the step starts, otherwise the test would not show
    // that WaitForJson keeps what was received earlier.
    ASSERT_TRUE(WaitFor([&] { return fPort.RxData().Size() > 0; }));
    // WaitForJson has no request field, so end tag, terms and variable each sit one index lower
    // than in SendJson. The last term is n, hence Count becomes 3.
    EXPECT_EQ(RunStep(fPort, "WaitForJson", R"("1.1";;\0A;event=ready,n=InRange(1..5);Count)"), crOk);
    EXPECT_TRUE(fPeer.Received().isEmpty());
    EXPECT_EQ(TVariableManager::Instance()->GetAsInt("Count"), 3);
}

TEST_F(JsonCommandsTest, WaitForJsonTimesOut)
{
    // A short timeout keeps the test quick; the peer sends nothing, so the timer alone ends the
    // step.
    fPort.SetTimer(100);
    QString error;
    EXPECT_EQ(RunStep(fPort, "WaitForJson", R"("1.1";;\0A;a=1)", &error), crFailed);
    EXPECT_EQ(error, QStringLiteral("Timeout!"));
}

TEST_F(JsonCommandsTest, LoadErrors)
{
    // These errors are raised while binding, before a step runs. The last parameter splits into
    // four fields, index 0 to 3, so the terms at index 4 are missing, which is not the same as an
    // empty terms field.
    const struct {
        const char *Function;
        const char *Parameter;
        const char *Message;
    } rows[] = {
        { "SendJson", R"("1.1";{};;;a=1;Nope)", "Variable \"Nope\" is not defined!\r\nID: 20250A:0" },
        { "WaitForJson", R"("1.1";;;a=1;Nope)", "Variable \"Nope\" is not defined!\r\nID: 20270A:0" },
        { "SendJson", R"("1.1";{};;;status)", "Invalid key value term: «status»!" },
        { "SendJson", R"("1.1";{};;)", "Invalid csv index 4 to list count 4!" },
    };
    // A failed bind must not leave a half-made command with the port, so the count is compared
    // before and after.
    const int owned = fPort.OwnedCommandCount();
    for (const auto &row : rows) {
        SCOPED_TRACE(row.Parameter);
        EXPECT_TRUE(TestSupport::Raises(
            [&] { NetTest::Bind(fPort, row.Function, row.Parameter); }, QString::fromUtf8(row.Message)));
    }
    EXPECT_EQ(fPort.OwnedCommandCount(), owned);
}

TEST_F(JsonCommandsTest, ExecutedAgainWhileWaitingIsRefused)
{
    TCommand *cmd = NetTest::Bind(fPort, "SendJson", R"("1.1";{};;\0A;a=1)");
    TStepRun run(cmd);
    run.Start();
    ASSERT_TRUE(TestSupport::RaisesMsg(
        [&] { cmd->Execute("again"); }, 0x20260A, 0, QStringLiteral("Command execution not finished last time!")));
    // With the callback removed, Cancel has nobody to report to and its outcome is read from
    // CmdResult.
    cmd->OnResult = nullptr;
    cmd->Cancel();
    EXPECT_EQ(cmd->CmdResult, crCancelled);
    EXPECT_FALSE(fPort.IsWaiting());
}

TEST_F(JsonCommandsTest, DataThePortCannotCarryFailsWithoutThrowing)
{
    QString error;
    // U+0100 does not fit into one byte. It is the seventh character of {"a":"Ā"}, counted from 1.
    // The peer must receive nothing, not even the six characters before it.
    EXPECT_EQ(RunStep(fPort, "SendJson", QStringLiteral("\"1.1\";{\"a\":\"\u0100\"};;\\0A;a=1"), &error), crFailed);
    EXPECT_EQ(error, QStringLiteral("Invalid char at position 7 in string \"{\"a\":\"\u0100\"}\""));
    EXPECT_FALSE(fPort.IsWaiting());
    EXPECT_TRUE(fPeer.Received().isEmpty());
}

} // namespace
