// A long reply through the network ports costs about its own size in memory
// while no sink shows traces: the traffic line of the whole receive buffer,
// several times its size, is not made for nobody.

#include "devices/ports/TcpPort.h"
#include "devices/ports/UdpPort.h"

#include "NetTestSupport.h"
#include "TestSupport.h"
#include "foundation/EscTaggedString.h"

#include <QFile>

#include <ostream>

#include <gtest/gtest.h>

using TestSupport::WaitFor;

namespace {

constexpr qint64 kReply = 8 * 1024 * 1024;
constexpr qint64 kPiece = 8192; // a datagram, and what the TCP peer writes at a time

qint64 StatusKb(const char *sField)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(sField))
            return line.mid(qsizetype(qstrlen(sField))).trimmed().split(' ').first().toLongLong();
    return -1;
}

// The growth of the peak resident size since Start. Memory the process
// freed before and keeps can only make it smaller, never larger.
class TPeakGrowth
{
public:
    bool Start()
    {
        QFile refs(QStringLiteral("/proc/self/clear_refs"));
        if (!refs.open(QIODevice::WriteOnly) || refs.write("5") != 1)
            return false;
        refs.close();
        fiStartKb = StatusKb("VmRSS:");
        return fiStartKb > 0 && StatusKb("VmHWM:") > 0;
    }
    qint64 Bytes() const { return (StatusKb("VmHWM:") - fiStartKb) * 1024; }

private:
    qint64 fiStartKb = 0;
};

// Errors and information are shown, traces and debug lines are not: the
// levels tevrin-cli shows without --trace and --debug.
class TInfoSink
{
public:
    TInfoSink()
    {
        TMsgClass::Instance()->Level = eInfo;
        TMsgClass::Instance()->OnNewMsg = [this](void *, TMsgId, const QString &) { ++fiLines; };
    }
    ~TInfoSink()
    {
        TMsgClass::Instance()->OnNewMsg = nullptr;
        TMsgClass::Instance()->Level = eNone;
    }
    int fiLines = 0;
};

enum class EPort { Tcp, Udp };

struct TRow {
    const char *Name;
    EPort Port;
};

void PrintTo(const TRow &aRow, std::ostream *aOut)
{
    *aOut << aRow.Name;
}

class ReplyMemoryTest : public testing::TestWithParam<TRow>
{
protected:
    void SetUp() override { RegisterStandardEscapeTags(); }

    // The row's port, open and talking to its peer.
    TDevicePortBase *Open()
    {
        if (GetParam().Port == EPort::Tcp) {
            fTcp.Init(QStringLiteral("TCP.Client;Dut;60000;127.0.0.1:%1").arg(fTcpPeer.Port()));
            fTcp.Open();
            return fTcpPeer.WaitConnected() ? &fTcp : nullptr;
        }
        fListen = NetTest::UnusedPort();
        fUdp.Init(QStringLiteral("UDP;Dut;60000;127.0.0.1:%1;%2").arg(fUdpPeer.Port()).arg(fListen));
        fUdp.Open();
        return &fUdp;
    }
    // The peer sends the next piece of the reply.
    void Feed(const QByteArray &aPiece)
    {
        if (GetParam().Port == EPort::Tcp)
            fTcpPeer.Send(aPiece);
        else
            fUdpPeer.SendTo(fListen, aPiece);
    }

    NetTest::TTcpPeer fTcpPeer;
    NetTest::TUdpPeer fUdpPeer;
    TDevicePortTcp fTcp;
    TDevicePortUdp fUdp;
    quint16 fListen = 0;
};

TEST_P(ReplyMemoryTest, ALongReplyCostsAboutItsSizeWhileTracesAreNotShown)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer keeps freed memory in quarantine";
#endif
    TInfoSink sink;
    TDevicePortBase *port = Open();
    ASSERT_NE(port, nullptr);
    // No end tag comes: the step judges the growing buffer at each arrival.
    NetTest::TStepRun run(NetTest::Bind(*port, "Send", "\"1.1\";GET;;\\0D;x*"));
    TPeakGrowth peak;
    if (!peak.Start())
        GTEST_SKIP() << "the peak resident size cannot be reset here";
    run.Start();
    const QByteArray piece(kPiece, 'x');
    for (qint64 sent = 0; sent < kReply; sent += kPiece) {
        Feed(piece);
        ASSERT_TRUE(WaitFor([&] { return port->RxData().Size() >= sent + kPiece; })) << sent;
    }
    const qint64 growth = peak.Bytes();
    EXPECT_EQ(run.Conclusions(), 0);
    // The buffer, a read chunk and the copies the allocator leaves behind as
    // the buffer grows come to about three times the reply; the traffic line
    // of the buffer alone would be twelve times it, at every arrival.
    EXPECT_LT(growth, 6 * kReply) << growth / 1024 << " kB for a reply of " << kReply / 1024 << " kB";
    port->Close();
}

INSTANTIATE_TEST_SUITE_P(Ports, ReplyMemoryTest,
    testing::Values(TRow { "Tcp", EPort::Tcp }, TRow { "Udp", EPort::Udp }),
    [](const testing::TestParamInfo<TRow> &aInfo) { return std::string(aInfo.param.Name); });

} // namespace
