#include "devices/ports/TcpPort.h"

#include "MsgCatcher.h"
#include "NetTestSupport.h"
#include "RaisesCheck.h"
#include "TestSupport.h"
#include "engine/DeviceList.h"
#include "foundation/EscTaggedString.h"
#include "links/TcpClient.h"

#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

using NetTest::RunStep;
using NetTest::TStepRun;
using NetTest::TTcpPeer;
using TestSupport::WaitFor;

namespace {

class TcpPortTest : public testing::Test
{
protected:
    void SetUp() override { RegisterStandardEscapeTags(); }

    // iTimeoutMs limits each wait for a reply; the time allowed for connecting is set separately
    // through ConnectTimeoutMs.
    void Declare(quint16 iPort, int iTimeoutMs = 3000)
    {
        fPort.Init(QStringLiteral("TCP.Client;Dut;%1;127.0.0.1:%2").arg(iTimeoutMs).arg(iPort));
    }
    QString Id(quint16 iPort) const { return QStringLiteral("TCP client 127.0.0.1:%1").arg(iPort); }

    TMsgCatcher fLog;
    TTcpPeer fPeer;
    TDevicePortTcp fPort;
};

TEST_F(TcpPortTest, DeclarationGivesPortIdAndInfo)
{
    fPort.Init(QStringLiteral("TCP.Client;Dut;750;dut.local:4001"));
    EXPECT_EQ(fPort.PortId(), QStringLiteral("TCP client dut.local:4001"));
    EXPECT_EQ(fPort.TimerInterval(), 750);
    EXPECT_TRUE(fLog.Has(eDebug, QStringLiteral("TDevicePortTcp.Init: TCP.Client;Dut;750;dut.local:4001")));
    QString name, version;
    fPort.Info(name, version);
    EXPECT_EQ(name, QStringLiteral("Port: TCP Client"));
    EXPECT_EQ(version, QStringLiteral("V2.20.01"));
}

TEST_F(TcpPortTest, ReplySplitAcrossSegmentsIsJoined)
{
    fPeer.Reply = [this](const QByteArray &) {
        // The second half comes later, in a segment of its own.
        QTimer::singleShot(50, [this] { fPeer.Send("2.3\r"); });
        return QByteArray("FW=1.");
    };
    Declare(fPeer.Port());
    EXPECT_EQ(RunStep(fPort, "Open", "\"1.1\""), crOk);
    // After the first segment the buffer is "FW=1.", which lacks the closing carriage return, so
    // the wait goes on. With "2.3\r" added it is "FW=1.2.3\r"; between the prefix "FW=" and that
    // ending stands "1.2.3", the expected value.
    EXPECT_EQ(RunStep(fPort, "Send", "\"1.2\";FW?\\0D;FW=;\\0D;1.2.3"), crOk);
    EXPECT_EQ(fPeer.Received().toStdString(), "FW?\r");
    EXPECT_TRUE(fLog.Has(eTrace, Id(fPeer.Port()) + ": >\"FW?\\0D\";  46 57 3F 0D"));
    EXPECT_TRUE(fLog.Has(eTrace, Id(fPeer.Port()) + ": <\"FW=1.\";  46 57 3D 31 2E"));
    EXPECT_TRUE(fLog.Has(eTrace, Id(fPeer.Port()) + ": <\"FW=1.2.3\\0D\";  46 57 3D 31 2E 32 2E 33 0D"));
    EXPECT_TRUE(fLog.Has(eDebug, "TCP.Client - Tx FW?\r"));
}

TEST_F(TcpPortTest, LateOrMissingReplyTimesOut)
{
    fPeer.Reply = [this](const QByteArray &) {
        // The answer comes after 400 ms against a limit of 100 ms, so the step has failed long
        // before it arrives.
        QTimer::singleShot(400, [this] { fPeer.Send("OK"); });
        return QByteArray();
    };
    Declare(fPeer.Port(), 100);
    fPort.Open();
    QString error;
    EXPECT_EQ(RunStep(fPort, "Send", "\"1.1\";PING;;;OK", &error), crFailed);
    EXPECT_EQ(error, QStringLiteral("Timeout!"));
    EXPECT_TRUE(fLog.Has(eError, "Timeout at port \"" + Id(fPeer.Port()) + "\"!"));
    // The late reply lands in the buffer and is judged by the next wait.
    ASSERT_TRUE(WaitFor([&] { return fPort.GetRxData() == "OK"; }));
    EXPECT_EQ(RunStep(fPort, "WaitForResponse", "\"1.2\";;;OK"), crOk);
}

TEST_F(TcpPortTest, PeerClosingMidReplyEndsInTimeout)
{
    fPeer.Reply = [this](const QByteArray &) {
        // The delay lets "PAR" go out before the connection closes.
        QTimer::singleShot(20, [this] { fPeer.Client()->disconnectFromHost(); });
        return QByteArray("PAR");
    };
    Declare(fPeer.Port(), 300);
    fPort.Open();
    QString error;
    EXPECT_EQ(RunStep(fPort, "Send", "\"1.1\";GET;;\\0D;PARTIAL", &error), crFailed);
    // Losing the connection does not end the wait by itself; the step runs to its 300 ms limit and
    // reports that.
    EXPECT_EQ(error, QStringLiteral("Timeout!"));
    EXPECT_EQ(fPort.Client().State(), std::uint32_t(tcsDisconnected));
    EXPECT_TRUE(fLog.Has(eTrace, "TCP.Client - TCP client disconnect"));
    // A send on the lost connection now fails at once.
    EXPECT_EQ(RunStep(fPort, "Send", "\"1.2\";GET;;\\0D;X", &error), crFailed);
    EXPECT_EQ(error, Id(fPeer.Port()) + " send failed!");
    // The number is the client's state: 2 after a lost connection, 0 when it was never opened.
    EXPECT_TRUE(fLog.Has(eError, "TCP.Client - Invalid state (2) to send data"));
}

// A reset is no ordinary close: the waiting step fails at the next tick
// with the error, instead of running to its time-out.
TEST_F(TcpPortTest, PeerResetFailsTheWaitingStepAtOnce)
{
    fPeer.Reply = [this](const QByteArray &) {
        QTimer::singleShot(20, [this] { NetTest::ResetConnection(*fPeer.Client()); });
        return QByteArray("PAR");
    };
    // The step would wait a minute: it must end long before that.
    Declare(fPeer.Port(), 60000);
    fPort.Open();
    QString error;
    EXPECT_EQ(RunStep(fPort, "Send", "\"1.1\";GET;;\\0D;PARTIAL", &error), crFailed);
    const QString text = Id(fPeer.Port()) + " \"TCP connection error: 10054\"";
    EXPECT_EQ(error, text);
    EXPECT_TRUE(fLog.Has(eError, text));
    EXPECT_TRUE(fLog.Has(eTrace, "TCP.Client - TCP connection error: 10054"));
    EXPECT_FALSE(fLog.Has(eTrace, "TCP.Client - TCP client disconnect"));
    EXPECT_EQ(fPort.Client().State(), std::uint32_t(tcsError));
    // The bytes that came before the reset were taken.
    EXPECT_TRUE(fLog.Has(eTrace, Id(fPeer.Port()) + ": <\"PAR\";  50 41 52"));
}

TEST_F(TcpPortTest, SendBeforeOpenFailsAtOnce)
{
    Declare(fPeer.Port());
    QString error;
    EXPECT_EQ(RunStep(fPort, "Send", "\"1.1\";PING;;;OK", &error), crFailed);
    EXPECT_EQ(error, Id(fPeer.Port()) + " send failed!");
    EXPECT_TRUE(fLog.Has(eError, "TCP.Client - Invalid state (0) to send data"));
    EXPECT_TRUE(fLog.Has(eError, Id(fPeer.Port()) + " send failed!"));
    // A failed send must leave neither the timer nor the wait active, or the timer would later act
    // on a step that has already concluded.
    EXPECT_FALSE(fPort.IsTimeoutTimerEnable());
    EXPECT_FALSE(fPort.IsWaiting());
}

TEST_F(TcpPortTest, RefusedConnectionFailsTheOpen)
{
    const quint16 closed = NetTest::UnusedPort();
    Declare(closed);
    ASSERT_TRUE(TestSupport::RaisesMsg(
        [&] { fPort.Open(); }, 0x24010A, 0, Id(closed) + " connection error \"TCP connection error: 10061\"!"));
    QString error;
    EXPECT_EQ(RunStep(fPort, "Open", "\"1.1\"", &error), crFailed);
    EXPECT_EQ(error, QStringLiteral("Cannot open port!"));
}

TEST_F(TcpPortTest, ConnectionThatNeverCompletesEndsAtTheTimeLimit)
{
    // A listener with a full accept queue lets further connections hang.
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 0), 0);
    socklen_t length = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length);
    const quint16 port = ntohs(address.sin_port);
    QTcpSocket filler;
    filler.connectToHost(QHostAddress::LocalHost, port);
    ASSERT_TRUE(filler.waitForConnected(2000));

    Declare(port);
    fPort.ConnectTimeoutMs = 300;
    EXPECT_TRUE(TestSupport::RaisesMsg(
        [&] { fPort.Open(); }, 0x24010A, 0, Id(port) + " connection error \"TCP connection error: 10060\"!"));
    EXPECT_NE(fPort.Client().State(), std::uint32_t(tcsConnected));
    ::close(listener);
}

TEST_F(TcpPortTest, ServerAddressWithoutPortFailsTheOpenAtOnce)
{
    fPort.Init(QStringLiteral("TCP.Client;Dut;500;127.0.0.1"));
    ASSERT_TRUE(TestSupport::RaisesMsg([&] { fPort.Open(); }, 0x24010A, 0,
        QStringLiteral("TCP client 127.0.0.1 connection error \"No Port Specified.\"!")));
}

TEST_F(TcpPortTest, OpenTwiceWarnsAndCloseDisconnects)
{
    Declare(fPeer.Port());
    fPort.Open();
    // The server must have accepted the connection, as its socket is used at the end of the test.
    ASSERT_TRUE(fPeer.WaitConnected());
    // A second Open gives a warning, not an exception.
    fPort.Open();
    EXPECT_TRUE(fLog.Has(eWarning, Id(fPeer.Port()) + " already open."));
    EXPECT_EQ(RunStep(fPort, "Close", "\"1.2\""), crOk);
    // The server learns of the close through its event loop, hence the wait.
    EXPECT_TRUE(WaitFor([&] { return fPeer.Client()->state() == QAbstractSocket::UnconnectedState; }));
}

TEST_F(TcpPortTest, InstructTakesEffectAtTheNextOpen)
{
    TTcpPeer second;
    second.Reply = [](const QByteArray &) { return QByteArray("TWO"); };
    fPeer.Reply = [](const QByteArray &) { return QByteArray("ONE"); };
    Declare(fPeer.Port());
    fPort.Open();
    EXPECT_EQ(RunStep(fPort, "Instruct", QStringLiteral("\"1.1\";:%1").arg(second.Port())), crDone);
    EXPECT_EQ(fPort.PortId(), Id(second.Port()));
    // The id has changed already, but the open connection still leads to the first peer, which
    // answers "ONE".
    EXPECT_EQ(RunStep(fPort, "Send", "\"1.2\";HI;;;ONE"), crOk);
    // Closing is required: Open on an open port would only warn and keep the old connection.
    fPort.Close();
    fPort.Open();
    EXPECT_EQ(RunStep(fPort, "Send", "\"1.3\";HI;;;TWO"), crOk);
}

// As on the UDP port: a reply taken while the request is still being
// transmitted finds the wait armed.
TEST_F(TcpPortTest, ReplyDuringTheTransmissionIsJudged)
{
    fPeer.Reply = [](const QByteArray &) { return QByteArray("OK\r"); };
    Declare(fPeer.Port());
    fPort.Open();
    // The helper takes the message sink from fLog and leaves it without a handler, so log checks
    // after this call would find nothing new.
    NetTest::ExpectReplyDuringTransmissionJudged(fPort, "\"1.1\";PING;;\\0D;OK", QStringLiteral(": >\"PING\""));
}

TEST_F(TcpPortTest, RegisteredUnderItsKeyword)
{
    // Creation by keyword works only for registered types, so this must come first.
    RegisterTcpPortType();
    auto device = TDeviceTypes::Create(QStringLiteral("TCP.Client"));
    ASSERT_NE(device, nullptr);
    // Creation returns the general device type; the cast proves that the keyword leads to this
    // class.
    EXPECT_NE(dynamic_cast<TDevicePortTcp *>(device.get()), nullptr);
}

} // namespace
