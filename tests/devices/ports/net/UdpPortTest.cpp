/*
 * Drives a UDP device port over real sockets, with a small peer object playing the device. A
 * typical test declares the port from a semicolon-separated line, opens it, runs a Send step and
 * then checks both the step's result and the logged messages. The fixture shares the port, the
 * peer, the message catcher and the listening port number, so peer callbacks can address the port
 * directly. Declaring comes before opening, and a Send on a port that was never opened fails at
 * once.
 */
#include "devices/ports/UdpPort.h"

#include "MsgCatcher.h"
#include "NetTestSupport.h"
#include "RaisesCheck.h"
#include "TestSupport.h"
#include "engine/DeviceList.h"
#include "foundation/EscTaggedString.h"

#include <gtest/gtest.h>

using NetTest::RunStep;
using NetTest::TStepRun;
using NetTest::TUdpPeer;
using TestSupport::WaitFor;

namespace {

class UdpPortTest : public testing::Test
{
protected:
    void SetUp() override { RegisterStandardEscapeTags(); }

    // A port whose destination is the peer, listening on a free port.
    void Declare(const QString &aDestination, int iTimeoutMs = 3000)
    {
        // Picked before Init because the number goes into the declaration and must stay known to
        // callbacks that send to fListen.
        fListen = NetTest::UnusedPort();
        fPort.Init(QStringLiteral("UDP;Dut;%1;%2;%3").arg(iTimeoutMs).arg(aDestination).arg(fListen));
    }
    void DeclareForPeer(int iTimeoutMs = 3000)
    {
        Declare(QStringLiteral("127.0.0.1:%1").arg(fPeer.Port()), iTimeoutMs);
    }

    TMsgCatcher fLog;
    TUdpPeer fPeer;
    // Declared after the catcher and the peer, so it is destroyed before them.
    TDevicePortUdp fPort;
    quint16 fListen = 0;
};

TEST_F(UdpPortTest, DeclarationGivesPortIdAndInfo)
{
    // The port is never opened here, so the destination address need not exist.
    fPort.Init(QStringLiteral("UDP;Dut;500;10.0.0.7:7000;7001"));
    // The id joins keyword, destination and listening port; the name and the timeout are not part
    // of it.
    EXPECT_EQ(fPort.PortId(), QStringLiteral("UDP10.0.0.7:7000,7001"));
    EXPECT_EQ(fPort.TimerInterval(), 500);
    EXPECT_TRUE(fLog.Has(eDebug, QStringLiteral("TDevicePortUdp.Init: UDP;Dut;500;10.0.0.7:7000;7001")));
    QString name, version;
    fPort.Info(name, version);
    EXPECT_EQ(name, QStringLiteral("Port: UDP"));
    EXPECT_EQ(version, QStringLiteral("V2.20.03"));
    EXPECT_EQ(TDevicePortUdp::KeyName(), QStringLiteral("UDP"));
}

TEST_F(UdpPortTest, ListeningPortOutsideThePortRangeIsRefused)
{
    // 70000 does not fit into 16 bits; cut down silently it would become 4464, so Init has to
    // raise instead.
    ASSERT_TRUE(TestSupport::Raises([&] { fPort.Init(QStringLiteral("UDP;Dut;500;10.0.0.7:7000;70000")); },
        QStringLiteral("Invalid listening port 70000!")));
}

TEST_F(UdpPortTest, RequestAndResponse)
{
    // The peer answers only the exact bytes, so the step passes only if \0D was turned into a
    // carriage return before sending.
    fPeer.Reply
        = [](const QByteArray &aRequest) { return aRequest == "VER?\r" ? QByteArray("\x02V1.2\x03") : QByteArray(); };
    DeclareForPeer();
    fPort.Open();
    QString error;
    // After the label come the request, the start tag, the end tag and the expected answer. The
    // frame characters are removed before comparing, and the ? in V1.? matches the 2 of V1.2.
    EXPECT_EQ(RunStep(fPort, "Send", "\"1.1\";VER?\\0D;\\STX;\\ETX;V1.?"), crOk);
    const QString id = QStringLiteral("127.0.0.1:%1").arg(fPeer.Port());
    EXPECT_TRUE(fLog.Has(eTrace, "UDP " + id + ": >\"VER?\\0D\";  56 45 52 3F 0D"));
    EXPECT_TRUE(
        fLog.Has(eTrace, "UDP 127.0.0.1:" + QString::number(fPeer.Port()) + ": <\"\\02V1.2\\03\";  02 56 31 2E 32 03"));
    EXPECT_TRUE(fLog.Has(eInfo, "Response Passed: Expected= \"V1.?\" = \"V1.2\""));
}

// Only the destination's address and port may answer, as on a connected
// socket: another host, or another program on the device's host, is dropped.
TEST_F(UdpPortTest, DatagramFromAnotherSenderIsDropped)
{
    struct TRow {
        const char *Name;
        QHostAddress Bind;
    };
    // 127.0.0.2 is another address of the loopback interface.
    const TRow rows[] = { { "OtherHost", QHostAddress(QStringLiteral("127.0.0.2")) },
        { "OtherPortSameHost", QHostAddress(QHostAddress::LocalHost) } };
    // The step stays pending while the test looks for the drop message, so 1500 ms must cover the
    // intruder's datagram and the real answer.
    DeclareForPeer(1500);
    fPort.Open();
    for (const TRow &row : rows) {
        SCOPED_TRACE(row.Name);
        TUdpPeer intruder(row.Bind);
        // The intruder sends once the request has reached the peer, so its datagram meets a step
        // that is already under way.
        fPeer.Reply = [&](const QByteArray &) {
            intruder.SendTo(fListen, "FAIL");
            return QByteArray();
        };
        const QString dropped = QStringLiteral("UDP %1:%2: datagram dropped, the sender is not the destination "
                                               "127.0.0.1:%3")
                                    .arg(row.Bind.toString())
                                    .arg(intruder.Port())
                                    .arg(fPeer.Port());
        // Started without blocking, unlike RunStep, so that the pending step can be inspected
        // before the real answer is sent.
        TStepRun run(NetTest::Bind(fPort, "Send", "\"1.1\";PING;;;OK"));
        run.Start();
        ASSERT_TRUE(WaitFor([&] { return fLog.Has(eTrace, dropped); }));
        EXPECT_EQ(run.Conclusions(), 0);
        // Dropped bytes must not stay in the buffer either, or the real answer would be judged as
        // "FAILOK".
        EXPECT_EQ(fPort.RxData().Size(), 0);
        // The destination itself answers: accepted.
        fPeer.SendTo(fListen, "OK");
        ASSERT_TRUE(run.Wait());
        EXPECT_EQ(run.Result(), crOk);
    }
}

TEST_F(UdpPortTest, BroadcastDestinationAcceptsAnySender)
{
    // Bound to all IPv4 addresses, since a broadcast is not addressed to 127.0.0.1. The answer
    // then carries the host's own address, which can never equal 255.255.255.255.
    TUdpPeer listener(QHostAddress(QHostAddress::AnyIPv4));
    listener.Reply = [](const QByteArray &) { return QByteArray("HERE"); };
    Declare(QStringLiteral("255.255.255.255:%1").arg(listener.Port()));
    fPort.Open();
    QString error;
    const ECmdResult result = RunStep(fPort, "Send", "\"1.1\";WHO;;;HERE", &error);
    // Only a failure of the sending itself skips the test; a timeout or a wrong answer still fails
    // it.
    if (result == crFailed && error.startsWith("UDP SendData"))
        GTEST_SKIP() << "no broadcast route here: " << error.toStdString();
    EXPECT_EQ(result, crOk) << error.toStdString();
}

TEST_F(UdpPortTest, HostNameDestinationIsResolvedAndAnswersAccepted)
{
    fPeer.Reply = [](const QByteArray &) { return QByteArray("PONG"); };
    // A datagram carries a numeric sender address, so the sender check has to work with the
    // resolved address and not with the name.
    Declare(QStringLiteral("localhost:%1").arg(fPeer.Port()));
    fPort.Open();
    EXPECT_EQ(RunStep(fPort, "Send", "\"1.1\";PING;;;PONG"), crOk);
}

TEST_F(UdpPortTest, ReceptionLogShowsTheWholeBuffer)
{
    // Answers in two datagrams, "AB" sent by hand and "CD" as the return value. The first part
    // alone must not conclude the step, and the log has to show both together.
    fPeer.Reply = [&](const QByteArray &) {
        fPeer.SendTo(fListen, "AB");
        return QByteArray("CD");
    };
    DeclareForPeer();
    fPort.Open();
    EXPECT_EQ(RunStep(fPort, "Send", "\"1.1\";GO;;;ABCD"), crOk);
    EXPECT_TRUE(fLog.Has(eTrace, "UDP 127.0.0.1:" + QString::number(fPeer.Port()) + ": <\"ABCD\";  41 42 43 44"));
}

TEST_F(UdpPortTest, ChannelFailuresFailTheStep)
{
    struct TRow {
        const char *Name;
        QString Data;
        const char *ErrorText;
    };
    // 9000 characters exceed the limit of 8192 bytes. For the second row nothing listens on the
    // destination port, and the loopback interface reports that back to the sender.
    const std::vector<TRow> rows = {
        { "TooBig", QString(9000, 'a'), "UDP SendData: Packet Too Big (8192 Bytes Max)." },
        { "PortUnreachable", "PING", "UDP OnReceive: Connection reset by peer! (10054)" },
    };
    // A timeout of a minute makes sure that the steps fail through the channel error and not
    // through the timer.
    Declare(QStringLiteral("127.0.0.1:%1").arg(NetTest::UnusedPort()), 60000);
    fPort.Open();
    for (const TRow &row : rows) {
        SCOPED_TRACE(row.Name);
        QString error;
        EXPECT_EQ(RunStep(fPort, "Send", "\"1.1\";" + row.Data + ";;;OK", &error), crFailed);
        EXPECT_EQ(error, QString::fromUtf8(row.ErrorText));
        EXPECT_TRUE(fLog.Has(eError, QString::fromUtf8(row.ErrorText)));
        // The next row uses the same open port, so a failed step must not leave it waiting.
        EXPECT_FALSE(fPort.IsWaiting());
    }
}

TEST_F(UdpPortTest, NoReplyTimesOut)
{
    DeclareForPeer(100);
    fPort.Open();
    QString error;
    EXPECT_EQ(RunStep(fPort, "Send", "\"1.1\";PING;;;OK", &error), crFailed);
    EXPECT_EQ(error, QStringLiteral("Timeout!"));
    // Shows that the request did arrive, so the timeout comes from the missing answer.
    EXPECT_EQ(fPeer.Received(), QList<QByteArray> { "PING" });
}

TEST_F(UdpPortTest, SendWhileClosed)
{
    DeclareForPeer();
    QString error;
    EXPECT_EQ(RunStep(fPort, "Send", "\"1.1\";PING;;;OK", &error), crFailed);
    EXPECT_EQ(error, QStringLiteral("UDP is not open!"));
    EXPECT_TRUE(
        fLog.Has(eError, QStringLiteral("UDP Socket 127.0.0.1:%1,%2 is not open!").arg(fPeer.Port()).arg(fListen)));
    // A timer left running would later report a timeout for a step that has already failed.
    EXPECT_FALSE(fPort.IsTimeoutTimerEnable());
}

TEST_F(UdpPortTest, OpenFailures)
{
    // Listening port 0 passes Init, unlike 70000, and is refused only when the port is opened.
    fPort.Init(QStringLiteral("UDP;Dut;500;127.0.0.1:5000;0"));
    ASSERT_TRUE(TestSupport::RaisesMsg([&] { fPort.Open(); }, 0x23010A, 0));

    TUdpPeer holder;
    fPort.Init(QStringLiteral("UDP;Dut;500;127.0.0.1:5000;%1").arg(holder.Port()));
    // The holder is bound to 127.0.0.1 only; a second socket on that port
    // and any address is refused as well.
    QUdpSocket exclusive;
    exclusive.bind(QHostAddress::AnyIPv4, holder.Port());
    EXPECT_THROW(fPort.Open(), EMsg);
    EXPECT_EQ(fPort.ErrorText(), QStringLiteral("UDP Start: Cannot Bind Socket."));
    EXPECT_FALSE(fPort.IsOpen());
}

TEST_F(UdpPortTest, OpenTwiceWarns)
{
    DeclareForPeer();
    fPort.Open();
    fPort.Open();
    // The warning names the destination's port, not the listening one.
    EXPECT_TRUE(fLog.Has(eWarning, QStringLiteral("UDP port %1 already open.").arg(fPeer.Port())));
    // Opens are not counted: one Close is enough after two calls of Open.
    fPort.Close();
    EXPECT_FALSE(fPort.IsOpen());
}

TEST_F(UdpPortTest, InstructChangesTheDestination)
{
    fPort.Init(QStringLiteral("UDP;Dut;500;10.0.0.7:7000;7001"));
    const struct {
        const char *Statement;
        const char *PortId;
    } rows[] = { { ":6000", "UDP10.0.0.7:6000,7001" }, { "dut.local", "UDPdut.local:6000,7001" },
        { "10.0.0.9:0", "UDP10.0.0.9:6000,7001" }, { "192.168.1.20:5000", "UDP192.168.1.20:5000,7001" } };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.Statement);
        EXPECT_EQ(RunStep(fPort, "Instruct", QStringLiteral("\"1.1\";%1").arg(row.Statement)), crDone);
        EXPECT_EQ(fPort.PortId(), QString::fromUtf8(row.PortId));
    }
}

TEST_F(UdpPortTest, InstructRedirectsTheNextSend)
{
    TUdpPeer second;
    second.Reply = [](const QByteArray &) { return QByteArray("TWO"); };
    DeclareForPeer();
    fPort.Open();
    // The port is already open, so the new destination must apply to the running socket, and the
    // sender check must follow it for "TWO" to be accepted.
    EXPECT_EQ(RunStep(fPort, "Instruct", QStringLiteral("\"1.1\";127.0.0.1:%1").arg(second.Port())), crDone);
    EXPECT_EQ(RunStep(fPort, "Send", "\"1.1\";HI;;;TWO"), crOk);
    EXPECT_TRUE(fPeer.Received().isEmpty());
}

TEST_F(UdpPortTest, DestinationWithoutPortFailsTheSend)
{
    // Init and Open accept a destination without a port; only sending needs one.
    Declare(QStringLiteral("127.0.0.1"));
    fPort.Open();
    QString error;
    EXPECT_EQ(RunStep(fPort, "Send", "\"1.1\";PING;;;OK", &error), crFailed);
    EXPECT_EQ(error, QStringLiteral("UDP SendData: No Port Specified."));
}

// A reply taken in the middle of the request's transmission, as a slow send
// would let it in, is judged, not taken for a timeout.
TEST_F(UdpPortTest, ReplyDuringTheTransmissionIsJudged)
{
    fPeer.Reply = [](const QByteArray &) { return QByteArray("OK"); };
    DeclareForPeer();
    fPort.Open();
    NetTest::ExpectReplyDuringTransmissionJudged(fPort, "\"1.1\";PING;;;OK", QStringLiteral(": >\"PING\""));
}

TEST_F(UdpPortTest, RegisteredUnderItsKeyword)
{
    RegisterUdpPortType();
    auto device = TDeviceTypes::Create(QStringLiteral("UDP"));
    ASSERT_NE(device, nullptr);
    EXPECT_NE(dynamic_cast<TDevicePortUdp *>(device.get()), nullptr);
    EXPECT_NE(device->Command(QStringLiteral("SendJson")), nullptr);
}

} // namespace
