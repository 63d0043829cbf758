// The response time-out of the network ports never ends a wait before its
// time, whatever the phase of the clock the wait starts in.

#include "devices/ports/TcpPort.h"
#include "devices/ports/UdpPort.h"

#include "MsgCatcher.h"
#include "NetTestSupport.h"
#include "TestSupport.h"
#include "foundation/EscTaggedString.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

namespace {

constexpr int ciTimeoutMs = 1000;

// A port declared for a peer on the loopback interface that never answers.
struct TSilentPeerRow {
    const char *fsName;
    bool fbTcp;
};

const TSilentPeerRow kSilentPeers[] = {
    { "Udp", false },
    { "Tcp", true },
};

void PrintTo(const TSilentPeerRow &aRow, std::ostream *aOut)
{
    *aOut << aRow.fsName;
}

class ReplyWaitTest : public ::testing::TestWithParam<TSilentPeerRow>
{
protected:
    void SetUp() override { RegisterStandardEscapeTags(); }

    std::unique_ptr<TDevicePortBase> SilentPort()
    {
        if (GetParam().fbTcp) {
            auto port = std::make_unique<TDevicePortTcp>();
            port->Init(QStringLiteral("TCP.Client;Dut;%1;127.0.0.1:%2").arg(ciTimeoutMs).arg(fTcpPeer.Port()));
            return port;
        }
        auto port = std::make_unique<TDevicePortUdp>();
        port->Init(QStringLiteral("UDP;Dut;%1;127.0.0.1:%2;%3")
                       .arg(ciTimeoutMs)
                       .arg(fUdpPeer.Port())
                       .arg(NetTest::UnusedPort()));
        return port;
    }

    TMsgCatcher fLog;
    NetTest::TUdpPeer fUdpPeer;
    NetTest::TTcpPeer fTcpPeer;
};

TEST_P(ReplyWaitTest, TimeoutNeverEndsBeforeItsTime)
{
    const std::unique_ptr<TDevicePortBase> port = SilentPort();
    port->Open();
    NetTest::TStepRun run(NetTest::Bind(*port, "Send", "\"1.1\";PING;;;OK"));
    const TestSupport::TWaitProbe probe { std::chrono::milliseconds(ciTimeoutMs) };
    run.Start();
    ASSERT_TRUE(run.Wait());
    EXPECT_TRUE(probe.NotBeforeItsTime());
    EXPECT_EQ(run.ErrorText(), QStringLiteral("Timeout!"));
    port->Close();
}

INSTANTIATE_TEST_SUITE_P(
    Ports, ReplyWaitTest, ::testing::ValuesIn(kSilentPeers), [](const auto &aInfo) { return aInfo.param.fsName; });

} // namespace
