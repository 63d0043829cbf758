/*
 * Runs a TTcpClient against a TTcpPeer on the loopback address and checks states, data, log texts
 * and events together. The fixture's handlers copy every reported state and received chunk into
 * vectors, so a test can compare the whole sequence at its end. Opening, sending and closing take
 * effect later, so the tests wait with WaitFor for a condition before they check what must hold by
 * then.
 */
#include "links/TcpClient.h"

#include "MsgCatcher.h"
#include "NetPeers.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

using NetTest::TTcpPeer;
using TestSupport::WaitFor;

namespace {

const QString kPrefix = QStringLiteral("TCP.Client - ");

class TcpClientTest : public testing::Test
{
protected:
    void SetUp() override
    {
        fClient.OnStateChanged = [this](TTcpBase *aSender) { fStates.push_back(aSender->State()); };
        fClient.OnRxData = [this](TTcpClient *aSender) { fChunks.push_back(aSender->RxData()); };
    }

    // Declared before the client, so it exists before the client is built and is destroyed after
    // it.
    TMsgCatcher fLog;
    TTcpClient fClient { kPrefix };
    std::vector<std::uint32_t> fStates;
    std::vector<QByteArray> fChunks;
};

TEST_F(TcpClientTest, ConnectsSendsReceivesAndTracesEachStep)
{
    TTcpPeer peer;
    fClient.SetDebugOn(true);
    fClient.Open(QString(), QStringLiteral("127.0.0.1"), peer.Port());
    ASSERT_TRUE(WaitFor([&] { return fClient.State() == tcsConnected; }));
    ASSERT_TRUE(peer.WaitConnected());
    // The whole list is compared, so an extra, missing or reordered trace line fails here.
    EXPECT_EQ(fLog.Texts(eTrace),
        (QStringList { kPrefix + "TCP client look up", kPrefix + "TCP client connecting",
            kPrefix + "TCP client connect", kPrefix + "TCP client connection established" }));

    EXPECT_TRUE(fClient.Send(QByteArray("GET\r")));
    ASSERT_TRUE(WaitFor([&] { return peer.Received() == "GET\r"; }));
    EXPECT_TRUE(fLog.Has(eDebug, kPrefix + "Tx GET\r"));

    peer.Send("OK\r");
    ASSERT_TRUE(WaitFor([&] { return !fChunks.empty(); }));
    EXPECT_EQ(fChunks[0], QByteArray("OK\r"));
    EXPECT_TRUE(fLog.Has(eDebug, kPrefix + "Rx OK\r"));

    peer.Client()->disconnectFromHost();
    ASSERT_TRUE(WaitFor([&] { return fClient.State() == tcsDisconnected; }));
    EXPECT_TRUE(fLog.Has(eTrace, kPrefix + "TCP client disconnect"));
    // Look up and connecting appear in the trace but must raise no state event: two events in all.
    EXPECT_EQ(fStates, (std::vector<std::uint32_t> { tcsConnected, tcsDisconnected }));
}

TEST_F(TcpClientTest, ResetByThePeerIsAnErrorNotADisconnect)
{
    TTcpPeer peer;
    fClient.Open(QString(), QStringLiteral("127.0.0.1"), peer.Port());
    ASSERT_TRUE(WaitFor([&] { return fClient.State() == tcsConnected; }));
    ASSERT_TRUE(peer.WaitConnected());
    NetTest::ResetConnection(*peer.Client());
    // Waits for any state but connected, so a wrong tcsDisconnected fails at once in the next
    // check, which then shows the value.
    ASSERT_TRUE(WaitFor([&] { return fClient.State() != tcsConnected; }));
    EXPECT_EQ(fClient.State(), std::uint32_t(tcsError));
    // 10054 is the Winsock code for a connection reset by the peer.
    EXPECT_EQ(fClient.LastError(), QStringLiteral("TCP connection error: 10054"));
    EXPECT_EQ(fStates, (std::vector<std::uint32_t> { tcsConnected, tcsError }));
    // A new connection after the reset works as the first did.
    TTcpPeer second;
    fClient.Open(QString(), QStringLiteral("127.0.0.1"), second.Port());
    ASSERT_TRUE(WaitFor([&] { return fClient.State() == tcsConnected; }));
    EXPECT_TRUE(fClient.Send(QByteArray("x")));
    EXPECT_TRUE(WaitFor([&] { return second.Received() == "x"; }));
}

TEST_F(TcpClientTest, SendBeforeOpenFailsWithTheState)
{
    EXPECT_FALSE(fClient.Send(QByteArray("x")));
    // 0 is the state of a client that was never opened; the failed send must log this one error
    // and nothing else.
    EXPECT_EQ(fLog.Texts(eError), QStringList { kPrefix + "Invalid state (0) to send data" });
}

TEST_F(TcpClientTest, RefusedConnectionSetsTheErrorState)
{
    fClient.Open(QStringLiteral("127.0.0.1"), QString(), NetTest::UnusedPort());
    ASSERT_TRUE(WaitFor([&] { return fClient.State() == tcsError; }));
    // 10061 is the Winsock code for a refused connection, as nobody listens on the port.
    EXPECT_EQ(fClient.LastError(), QStringLiteral("TCP connection error: 10061"));
    EXPECT_TRUE(fLog.Has(eTrace, kPrefix + "TCP connection error: 10061"));
}

TEST_F(TcpClientTest, OpenWithoutPortCloses)
{
    TTcpPeer peer;
    fClient.Open(QString(), QStringLiteral("127.0.0.1"), peer.Port());
    ASSERT_TRUE(WaitFor([&] { return fClient.State() == tcsConnected; }));
    // Port 0 on a connected client must end the connection rather than leave the old one in use.
    fClient.Open(QString(), QStringLiteral("127.0.0.1"), 0);
    EXPECT_TRUE(WaitFor([&] { return fClient.State() == tcsDisconnected; }));
}

TEST_F(TcpClientTest, TraceEventReplacesTheLog)
{
    QStringList traced;
    // Set before Open, so that the first trace lines already go to the handler and the log stays
    // empty.
    fClient.OnConnectionTrace = [&](const QString &aText) { traced.append(aText); };
    fClient.Open(QStringLiteral("127.0.0.1"), QString(), NetTest::UnusedPort());
    ASSERT_TRUE(WaitFor([&] { return fClient.State() == tcsError; }));
    EXPECT_EQ(traced.last(), kPrefix + "TCP connection error: 10061");
    EXPECT_TRUE(fLog.Texts(eTrace).isEmpty());
}

} // namespace
