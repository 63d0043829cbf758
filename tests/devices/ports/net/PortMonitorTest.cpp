#include "devices/ports/PortMonitor.h"

#include "MsgCatcher.h"
#include "NetTestSupport.h"
#include "TestSupport.h"
#include "devices/ports/TcpPort.h"
#include "devices/ports/UdpPort.h"
#include "foundation/EscTaggedString.h"

#include <gtest/gtest.h>

using NetTest::RunStep;
using NetTest::TStepRun;
using NetTest::TUdpPeer;
using TestSupport::WaitFor;

namespace {

// A UDP port talking to a device peer, with a monitor mirrored to a tool.
class PortMonitorTest : public testing::Test
{
protected:
    void SetUp() override
    {
        RegisterStandardEscapeTags();
        // The port sends to fDut and receives on fListen, so a test plays the device by sending to
        // fListen.
        fListen = NetTest::UnusedPort();
        fPort.Init(QStringLiteral("UDP;Dut;2000;127.0.0.1:%1;%2").arg(fDut.Port()).arg(fListen));
    }
    ECmdResult Monitor(const QString &aOptions)
    {
        // The fourth field is the monitor's listening port. With 0 the system chooses one, so
        // tests ask BoundPort() for it after opening.
        return RunStep(fPort, "Monitor.Initialize",
            QStringLiteral("\"1.0\";UDP;127.0.0.1:%1;0;%2").arg(fTool.Port()).arg(aOptions));
    }
    QString ToolId() const { return QStringLiteral("127.0.0.1:%1").arg(fTool.Port()); }

    TMsgCatcher fLog;
    TUdpPeer fDut;
    TUdpPeer fTool;
    TDevicePortUdp fPort;
    quint16 fListen = 0;
};

TEST_F(PortMonitorTest, MirrorsEveryTransmissionAndReception)
{
    // Produces two datagrams in a fixed order: "AB" is sent here, and "CD" follows once this
    // returns. The port's buffer grows from "AB" to "ABCD", and only then does the step's expected
    // answer match.
    fDut.Reply = [this](const QByteArray &) {
        fDut.SendTo(fListen, "AB");
        return QByteArray("CD");
    };
    ASSERT_EQ(Monitor("Verbose"), crOk);
    fPort.Open();
    EXPECT_EQ(RunStep(fPort, "Send", "\"1.1\";PING;;;ABCD"), crOk);
    // Each reception mirrors the whole receive buffer again.
    ASSERT_TRUE(WaitFor([&] { return fTool.Received().size() == 3; }));
    EXPECT_EQ(fTool.Received(), (QList<QByteArray> { "PING", "AB", "ABCD" }));
    EXPECT_EQ(fLog.Texts(eTrace).filter("UDP Monitor"),
        (QStringList { "UDP Monitor [" + ToolId() + "]: >PING", "UDP Monitor [" + ToolId() + "]: >AB",
            "UDP Monitor [" + ToolId() + "]: >ABCD" }));
}

// The traffic lines are made only for a sink that shows traces; the mirror
// goes on without them.
TEST_F(PortMonitorTest, MirrorsWhileTracesAreNotShown)
{
    fDut.Reply = [](const QByteArray &) { return QByteArray("OK"); };
    ASSERT_EQ(Monitor("Verbose"), crOk);
    fPort.Open();
    TMsgClass::Instance()->Level = eInfo;
    EXPECT_EQ(RunStep(fPort, "Send", "\"1.1\";PING;;;OK"), crOk);
    TMsgClass::Instance()->Level = eNone;
    ASSERT_TRUE(WaitFor([&] { return fTool.Received().size() == 2; }));
    EXPECT_EQ(fTool.Received(), (QList<QByteArray> { "PING", "OK" }));
    EXPECT_TRUE(fLog.Texts(eTrace).isEmpty());
}

TEST_F(PortMonitorTest, InjectsOnlyWhatTheDestinationSends)
{
    ASSERT_EQ(Monitor("verbose"), crOk);
    fPort.Open();
    const quint16 monitorPort = fPort.Monitor()->BoundPort();
    ASSERT_NE(monitorPort, 0);

    // Another loopback address, so the sender differs from the configured destination in its
    // address as well as its port.
    TUdpPeer stranger(QHostAddress(QStringLiteral("127.0.0.2")));
    stranger.SendTo(monitorPort, "REBOOT");
    // Waiting for this line ensures that REBOOT has been handled before HELLO is sent. Finding
    // HELLO alone at the device then proves that REBOOT was logged but not forwarded.
    ASSERT_TRUE(WaitFor(
        [&] { return fLog.Has(eTrace, QStringLiteral("UDP Monitor [127.0.0.2:%1]: <REBOOT").arg(stranger.Port())); }));
    fTool.SendTo(monitorPort, "HELLO\r");
    ASSERT_TRUE(WaitFor([&] { return !fDut.Received().isEmpty(); }));
    EXPECT_EQ(fDut.Received(), QList<QByteArray> { "HELLO\r" });
    EXPECT_TRUE(fLog.Has(eTrace, QStringLiteral("UDP Monitor [%1:%2]: <HELLO\r").arg("127.0.0.1").arg(fTool.Port())));
}

TEST_F(PortMonitorTest, InjectionDuringAWaitDoesNotEndIt)
{
    ASSERT_EQ(Monitor(""), crOk);
    fPort.Open();
    TStepRun run(NetTest::Bind(fPort, "Send", "\"1.1\";PING;;;OK"));
    run.Start();
    fDut.SendTo(fListen, "O"); // the first half of the answer
    // The half answer must be in the buffer before the injection, or the check that it gets
    // cleared would prove nothing.
    ASSERT_TRUE(WaitFor([&] { return fPort.RxData().Size() == 1; }));
    fTool.SendTo(fPort.Monitor()->BoundPort(), "NOTE");
    // Two datagrams: the step's PING and the injected NOTE.
    ASSERT_TRUE(WaitFor([&] { return fDut.Received().size() == 2; }));
    EXPECT_EQ(fDut.Received().last(), QByteArray("NOTE"));
    EXPECT_EQ(fPort.RxData().Size(), 0); // every send clears the buffer
    EXPECT_EQ(run.Conclusions(), 0);
    // The whole answer is sent again because the injection discarded the "O"; a lone "K" would
    // leave the buffer at "K" and never match "OK".
    fDut.SendTo(fListen, "OK");
    ASSERT_TRUE(run.Wait());
    EXPECT_EQ(run.Result(), crOk);
}

// A send that fails ends the waiting step at the next timer tick with the
// channel's error. Text the tool injects before that tick is sent (which
// clears the device error text) but must not turn the error into a timeout.
TEST_F(PortMonitorTest, InjectionBeforeAChannelErrorConcludesKeepsTheError)
{
    const struct {
        const char *Name;
        QString Text;
        QString ErrorLine; // logged for text the port cannot carry
    } rows[] = {
        { "Sent", QStringLiteral("NOTE"), QString() },
        { "NotEncodable", QStringLiteral("\u2192"), QStringLiteral("Invalid char at position 1 in string \"\u2192\"") },
    };
    ASSERT_EQ(Monitor(""), crOk);
    fPort.Open();
    for (const auto &row : rows) {
        SCOPED_TRACE(row.Name);
        // 9000 characters exceed the 8192 byte limit of a datagram, so this send fails. The step
        // does not conclude inside Start, which leaves a gap for the injection.
        TStepRun run(NetTest::Bind(fPort, "Send", "\"1.1\";" + QString(9000, 'a') + ";;;OK"));
        run.Start();
        ASSERT_EQ(run.Conclusions(), 0);
        ASSERT_TRUE(fPort.Monitor()->FOnInjectData);
        // Called directly instead of through a datagram, so no event, and thus no timer tick, can
        // come between the failed send and the injection.
        fPort.Monitor()->FOnInjectData(row.Text);
        ASSERT_TRUE(run.Wait());
        EXPECT_EQ(run.Result(), crFailed);
        EXPECT_EQ(run.ErrorText(), QStringLiteral("UDP SendData: Packet Too Big (8192 Bytes Max)."));
        EXPECT_EQ(run.Conclusions(), 1);
        if (!row.ErrorLine.isEmpty()) {
            EXPECT_TRUE(fLog.Has(eError, row.ErrorLine));
        }
    }
    // Only the injected text reached the device; the oversized requests did not.
    EXPECT_TRUE(WaitFor([&] { return fDut.Received() == QList<QByteArray> { "NOTE" }; }));
}

TEST_F(PortMonitorTest, UnreachableDestinationIsReportedUnlessSilent)
{
    const struct {
        const char *Options;
        bool Reported;
    } rows[] = { { "Verbose", true }, { "Verbose Silent", false } };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.Options);
        TPortMonitor monitor;
        // Nothing listens on the destination port, so the system reports the refusal after the
        // send, and it appears as datagram code 10054.
        ASSERT_TRUE(
            monitor.Init(QStringLiteral("\"1.0\";UDP;127.0.0.1:%1;0;%2").arg(NetTest::UnusedPort()).arg(row.Options)));
        ASSERT_TRUE(monitor.Open());
        // Drops the lines from opening, so the checks below see only what Display causes.
        fLog.Clear();
        monitor.Display(QByteArray("x"));
        const QString expected = QStringLiteral("UDP Monitor \"Destination not reached\" - 10054");
        if (row.Reported) {
            EXPECT_TRUE(WaitFor([&] { return fLog.Has(eError, expected); }));
        } else {
            // The mirror line proves the datagram went out; the error that
            // follows it is swallowed.
            ASSERT_FALSE(fLog.Texts(eTrace).isEmpty());
            EXPECT_TRUE(fLog.Texts(eTrace).first().startsWith("UDP Monitor ["));
            // The condition is never true, so this just processes events for 200 ms. Without it,
            // the check for no errors could pass before the error had time to arrive.
            WaitFor([] { return false; }, std::chrono::milliseconds(200));
            EXPECT_TRUE(fLog.Texts(eError).isEmpty());
        }
    }
}

// Mirrored traffic comes in bursts (a transmission, then its reply): the
// refusal of one datagram meets the send of the next.
TEST_F(PortMonitorTest, EveryRefusedMirrorIsDestinationNotReached)
{
    TPortMonitor monitor;
    ASSERT_TRUE(monitor.Init(QStringLiteral("\"1.0\";UDP;127.0.0.1:%1;0").arg(NetTest::UnusedPort())));
    ASSERT_TRUE(monitor.Open());
    fLog.Clear();
    for (int i = 0; i < 50; ++i)
        monitor.Display(QByteArray("x"));
    ASSERT_TRUE(WaitFor([&] { return !fLog.Texts(eError).isEmpty(); }));
    WaitFor([] { return false; }, std::chrono::milliseconds(100));
    for (const QString &line : fLog.Texts(eError))
        EXPECT_EQ(line, QStringLiteral("UDP Monitor \"Destination not reached\" - 10054"));
}

TEST_F(PortMonitorTest, LoopbackDestinationKeepsTheMonitorOffTheNetwork)
{
    const struct {
        const char *Destination;
        QHostAddress Bound;
    } rows[] = { { "127.0.0.1:9", QHostAddress(QHostAddress::LocalHost) },
        { "localhost:9", QHostAddress(QHostAddress::LocalHost) },
        { "10.0.0.7:9", QHostAddress(QHostAddress::AnyIPv4) } };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.Destination);
        TPortMonitor monitor;
        ASSERT_TRUE(monitor.Init(QStringLiteral("x;UDP;%1").arg(row.Destination)));
        ASSERT_TRUE(monitor.Open());
        // Opening an open monitor and closing a closed one both return false.
        EXPECT_FALSE(monitor.Open());
        EXPECT_EQ(monitor.BoundAddress(), row.Bound);
        EXPECT_TRUE(monitor.Close());
        EXPECT_FALSE(monitor.Close());
    }
}

TEST_F(PortMonitorTest, ConfigurationIsRead)
{
    TPortMonitor monitor;
    // Options are found whatever their case, and a comma between them is accepted as well as the
    // plain space used in other tests.
    ASSERT_TRUE(monitor.Init(QStringLiteral("x;UDP;dut.local:7000;7010;SILENT, verbose")));
    EXPECT_EQ(monitor.Address().Host, QStringLiteral("dut.local"));
    EXPECT_EQ(monitor.Address().Port, 7000u);
    EXPECT_EQ(monitor.ListeningPort(), 7010);
    EXPECT_TRUE(monitor.Silent());
    EXPECT_TRUE(monitor.Verbose());
}

TEST_F(PortMonitorTest, BadConfigurationFailsTheStep)
{
    // In turn: no destination, a listening port that is not a number, and one above the 16-bit
    // limit of 65535. A null Reason means that no debug line is checked.
    const struct {
        const char *Config;
        const char *Reason; // the debug line after the error
    } rows[] = { { "\"1.0\";UDP", nullptr }, { "\"1.0\";UDP;127.0.0.1:9;abc", nullptr },
        { "\"1.0\";UDP;127.0.0.1:9;70000", "Invalid listening port 70000!" } };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.Config);
        // A new port for each row, so the null monitor at the end shows that the failed step left
        // none behind.
        TDevicePortUdp port;
        port.Init(QStringLiteral("UDP;Dut;500;127.0.0.1:9;9"));
        QString error;
        fLog.Clear();
        EXPECT_EQ(RunStep(port, "Monitor.Initialize", row.Config, &error), crFailed);
        EXPECT_EQ(error, QStringLiteral("Invalid configuration!"));
        EXPECT_TRUE(fLog.Has(eError, QStringLiteral("Invalid monitor configuration: <%1>").arg(row.Config)));
        if (row.Reason) {
            EXPECT_TRUE(fLog.Has(eDebug, QString::fromUtf8(row.Reason)));
        }
        EXPECT_EQ(port.Monitor(), nullptr);
    }
}

TEST_F(PortMonitorTest, MirrorsATcpPortToo)
{
    NetTest::TTcpPeer server;
    server.Reply = [](const QByteArray &) { return QByteArray("{\"ok\":true}\n"); };
    TDevicePortTcp tcp;
    tcp.Init(QStringLiteral("TCP.Client;Dut;2000;127.0.0.1:%1").arg(server.Port()));
    // The listening port and the options may be left out altogether.
    ASSERT_EQ(RunStep(tcp, "Monitor.Initialize", QStringLiteral("\"1.0\";UDP;127.0.0.1:%1").arg(fTool.Port())), crOk);
    tcp.Open();
    // The newline ends the reply for the step, yet the mirror still passes it on as part of the
    // received data.
    EXPECT_EQ(RunStep(tcp, "SendJson", "\"1.1\";{\"get\":1};;\\0A;ok=true"), crOk);
    ASSERT_TRUE(WaitFor([&] { return fTool.Received().size() == 2; }));
    EXPECT_EQ(fTool.Received(), (QList<QByteArray> { "{\"get\":1}", "{\"ok\":true}\n" }));
}

} // namespace
