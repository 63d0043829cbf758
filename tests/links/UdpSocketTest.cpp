/*
 * Sends datagrams between a TUdpSocket and a TUdpPeer and checks delivery, size limits, name
 * lookup and error reports. The fixture collects what OnReceive and OnError deliver, and the tests
 * compare these vectors with the expected texts and codes. The socket must be started before it
 * can send; checks that fail inside a call return 0 and report at once, while a refusal or a
 * failed lookup is waited for.
 */
#include "links/UdpSocket.h"

#include "NetPeers.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

using NetTest::TUdpPeer;
using TestSupport::WaitFor;

namespace {

// The arguments of one OnReceive call, kept together so that sender and data can be checked as a
// pair.
struct TReceived {
    QString Ip;
    quint16 Port;
    QByteArray Data;
};

class UdpSocketTest : public testing::Test
{
protected:
    void SetUp() override
    {
        fSocket.OnReceive = [this](const QString &aIp, quint16 aPort, const QByteArray &aData) {
            fReceived.push_back({ aIp, aPort, aData });
        };
        fSocket.OnError = [this](const QString &aMessage, int iCode) { fErrors.push_back({ aMessage, iCode }); };
    }

    TUdpSocket fSocket;
    std::vector<TReceived> fReceived;
    std::vector<std::pair<QString, int>> fErrors;
};

TEST_F(UdpSocketTest, ExchangesDatagramsWithAPeer)
{
    TUdpPeer peer;
    // Port 0 lets the system choose a free port; LocalPort() tells the peer where to send.
    ASSERT_TRUE(fSocket.Start(0));
    // The result counts bytes: one control byte, four letters and one control byte make 6.
    EXPECT_EQ(fSocket.SendData(QStringLiteral("127.0.0.1"), peer.Port(), QByteArray("\x02ping\x03")), 6);
    ASSERT_TRUE(WaitFor([&] { return peer.Received().size() == 1; }));
    EXPECT_EQ(peer.Received().first(), QByteArray("\x02ping\x03"));

    // The byte 0xFF shows that data passes through unchanged and is not treated as text.
    peer.SendTo(fSocket.LocalPort(), QByteArray("pong\xFF", 5));
    ASSERT_TRUE(WaitFor([&] { return fReceived.size() == 1; }));
    EXPECT_EQ(fReceived[0].Ip, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(fReceived[0].Port, peer.Port());
    EXPECT_EQ(fReceived[0].Data, QByteArray("pong\xFF", 5));
    EXPECT_TRUE(fErrors.empty());
}

TEST_F(UdpSocketTest, SendChecksFailWithTheirTexts)
{
    TUdpPeer peer;
    // Runs before Start on purpose: a good host and a small packet leave the missing bind as the
    // one reason to fail.
    EXPECT_EQ(fSocket.SendData(QStringLiteral("127.0.0.1"), peer.Port(), "x"), 0);
    ASSERT_TRUE(fSocket.Start(0));
    EXPECT_EQ(fSocket.SendData(QString(), peer.Port(), "x"), 0);
    EXPECT_EQ(fSocket.SendData(QStringLiteral("127.0.0.1"), peer.Port(), QByteArray(9000, 'a')), 0);
    // Exactly 8192 bytes still pass, so the limit is inclusive and this call adds no fourth error.
    EXPECT_EQ(fSocket.SendData(QStringLiteral("127.0.0.1"), peer.Port(), QByteArray(8192, 'a')), 8192);
    const std::vector<std::pair<QString, int>> expected = {
        { QStringLiteral("SendData: Socket Not Bound."), 0 },
        { QStringLiteral("SendData: No Host Specified."), 0 },
        { QStringLiteral("SendData: Packet Too Big (8192 Bytes Max)."), 0 },
    };
    EXPECT_EQ(fErrors, expected);
}

TEST_F(UdpSocketTest, HostNameIsResolvedWithoutBlocking)
{
    TUdpPeer peer;
    ASSERT_TRUE(fSocket.Start(0));
    EXPECT_EQ(fSocket.SendData(QStringLiteral("localhost"), peer.Port(), "one"), 3);
    // Sent right behind the first, when the name may still be unresolved: both must report their
    // full length and arrive in the order of the calls.
    EXPECT_EQ(fSocket.SendData(QStringLiteral("localhost"), peer.Port(), "two"), 3);
    ASSERT_TRUE(WaitFor([&] { return peer.Received().size() == 2; }));
    EXPECT_EQ(peer.Received(), (QList<QByteArray> { "one", "two" }));
    // Known now: the next datagram goes out inside the call.
    EXPECT_EQ(fSocket.SendData(QStringLiteral("localhost"), peer.Port(), "three"), 5);
    EXPECT_TRUE(fErrors.empty());
}

TEST_F(UdpSocketTest, UnknownHostEndsInTheErrorEvent)
{
    ASSERT_TRUE(fSocket.Start(0));
    fSocket.SendData(QStringLiteral("no-such-host.invalid"), 5000, "x");
    // The top-level name "invalid" is reserved and never resolves, but a resolver can take long to
    // say so, hence the 30 seconds.
    ASSERT_TRUE(WaitFor([&] { return !fErrors.empty(); }, std::chrono::seconds(30)));
    EXPECT_EQ(fErrors[0], std::make_pair(QStringLiteral("SendData: Host Not Found."), 0));
}

TEST_F(UdpSocketTest, PortUnreachableIsReportedAndReceptionGoesOn)
{
    ASSERT_TRUE(fSocket.Start(0));
    // Nobody listens on this port, so the host answers with an ICMP port unreachable message,
    // which Winsock hands to the sending socket as 10054.
    const quint16 closed = NetTest::UnusedPort();
    fSocket.SendData(QStringLiteral("127.0.0.1"), closed, "anyone?");
    ASSERT_TRUE(WaitFor([&] { return !fErrors.empty(); }));
    EXPECT_EQ(fErrors[0], std::make_pair(QStringLiteral("OnReceive: Connection reset by peer!"), 10054));

    // The error must not leave the socket deaf, nor the second one unseen.
    TUdpPeer peer;
    peer.SendTo(fSocket.LocalPort(), "after");
    ASSERT_TRUE(WaitFor([&] { return fReceived.size() == 1; }));
    EXPECT_EQ(fReceived[0].Data, QByteArray("after"));
    fSocket.SendData(QStringLiteral("127.0.0.1"), closed, "again?");
    ASSERT_TRUE(WaitFor([&] { return fErrors.size() == 2; }));
}

// A refused datagram is kept for the socket until its next call: a send
// right behind it meets the refusal and must still call it a refusal, never
// a network that cannot be reached.
TEST_F(UdpSocketTest, RefusedDatagramsAreResetsEveryTime)
{
    ASSERT_TRUE(fSocket.Start(0));
    const quint16 closed = NetTest::UnusedPort();
    TUdpPeer peer;
    // Alternates a refused and a delivered datagram, so that sends keep meeting a refusal left
    // over from the round before.
    for (int i = 0; i < 50; ++i) {
        EXPECT_GT(fSocket.SendData(QStringLiteral("127.0.0.1"), closed, "anyone?"), 0) << "datagram " << i;
        // Every datagram goes out, the ones behind a refusal too.
        fSocket.SendData(QStringLiteral("127.0.0.1"), peer.Port(), QByteArray::number(i));
    }
    ASSERT_TRUE(WaitFor([&] { return peer.Received().size() == 50; }));
    ASSERT_TRUE(WaitFor([&] { return !fErrors.empty(); }));
    // The condition is never true, so this is a pause of 100 ms that lets late errors arrive
    // before all are checked. Their number is left open; only their text and code are fixed.
    WaitFor([] { return false; }, std::chrono::milliseconds(100));
    for (const auto &[message, code] : fErrors)
        EXPECT_EQ(std::make_pair(message, code),
            std::make_pair(QStringLiteral("OnReceive: Connection reset by peer!"), 10054));
}

TEST_F(UdpSocketTest, StartFailsOnAPortInUse)
{
    TUdpPeer peer;
    EXPECT_FALSE(fSocket.Start(peer.Port(), QHostAddress(QHostAddress::LocalHost)));
    EXPECT_FALSE(fSocket.IsBound());
    // Stops the test here if there is no error, since the next line reads the first element.
    ASSERT_EQ(fErrors.size(), 1u);
    EXPECT_EQ(fErrors[0], std::make_pair(QStringLiteral("Start: Cannot Bind Socket."), 0));
}

TEST_F(UdpSocketTest, OversizeDatagramIsCutToTheLimit)
{
    TUdpPeer peer;
    ASSERT_TRUE(fSocket.Start(0));
    peer.SendTo(fSocket.LocalPort(), QByteArray(9000, 'z'));
    ASSERT_TRUE(WaitFor([&] { return fReceived.size() == 1; }));
    // Of the 9000 bytes the first 8192 are delivered and the other 808 are dropped.
    EXPECT_EQ(fReceived[0].Data, QByteArray(8192, 'z'));
}

TEST_F(UdpSocketTest, Broadcast)
{
    EXPECT_EQ(fSocket.Broadcast(5000, "x", true), 0);
    ASSERT_TRUE(fSocket.Start(0));
    // Broadcasts have a smaller limit than single sends: 513 bytes is one too many.
    EXPECT_EQ(fSocket.Broadcast(5000, QByteArray(513, 'b'), true), 0);
    const std::vector<std::pair<QString, int>> expected = {
        { QStringLiteral("Broadcast: Socket Not Bound."), 0 },
        { QStringLiteral("Broadcast: Packet Too Big (512 Bytes Max)."), 0 },
    };
    EXPECT_EQ(fErrors, expected);

    // Bound to any IPv4 address, because a broadcast does not reach a socket bound to loopback
    // alone.
    TUdpPeer listener(QHostAddress(QHostAddress::AnyIPv4));
    // Drops the two expected errors, so that the skip message below shows the one from this
    // broadcast.
    fErrors.clear();
    if (fSocket.Broadcast(listener.Port(), "hello all", false) == 0)
        GTEST_SKIP() << "no route for the limited broadcast here: " << fErrors[0].first.toStdString();
    ASSERT_TRUE(WaitFor([&] { return listener.Received().size() == 1; }));
    EXPECT_EQ(listener.Received().first(), QByteArray("hello all"));
}

} // namespace
