/*
 * Checks address parsing and formatting, the mapping of Linux and Qt socket errors to WinSock
 * codes and texts, and the host name cache. The address and error tests are tables of inputs with
 * expected results and need no network. The cache tests depend on the event loop: a dotted address
 * is answered inside the call, whereas a name is answered later, so those tests wait for the
 * callback before they look at the result.
 */
#include "links/OrvIpUtils.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace {

// Text is the input, the fields from Host to Extension are the parts expected from it, and
// Formatted is what those parts give when turned back into text.
struct TAddressRow {
    const char *Name;
    const char *Text;
    const char *Host;
    const char *IPv4;
    std::uint32_t Port;
    const char *Extension;
    const char *Formatted;
};

class OrvIpAddressParse : public testing::TestWithParam<TAddressRow>
{
};

TEST_P(OrvIpAddressParse, ParsesAndFormats)
{
    const TAddressRow &row = GetParam();
    const TOrvIpAddress address = StrToOrvIpAddress(QString::fromUtf8(row.Text));
    EXPECT_EQ(address.Host, QString::fromUtf8(row.Host));
    EXPECT_EQ(address.IPv4, QString::fromUtf8(row.IPv4));
    EXPECT_EQ(address.Port, row.Port);
    EXPECT_EQ(address.Extension, QString::fromUtf8(row.Extension));
    EXPECT_EQ(OrvIpAddressToStr(address), QString::fromUtf8(row.Formatted));
}

// Tells a missing port from port 0: "h:0" keeps its ":0" when formatted, while an address without
// a port gets no colon.
constexpr std::uint32_t kNoPort = TOrvIpAddress::NoPort;

INSTANTIATE_TEST_SUITE_P(Rows, OrvIpAddressParse,
    testing::Values(
        TAddressRow { "DottedWithPort", "192.168.1.20:5000", "", "192.168.1.20", 5000, "", "192.168.1.20:5000" },
        TAddressRow { "HostWithPort", "dut.local:7000", "dut.local", "", 7000, "", "dut.local:7000" },
        TAddressRow { "NoPort", "10.0.0.7", "", "10.0.0.7", kNoPort, "", "10.0.0.7" },
        TAddressRow { "PortNotANumber", "10.0.0.7:abc", "", "10.0.0.7", kNoPort, "", "10.0.0.7" },
        TAddressRow { "Extension", "10.0.0.7:7000:ctl", "", "10.0.0.7", 7000, "ctl", "10.0.0.7:7000:ctl" },
        TAddressRow { "OctetTooBig", "10.0.0.256:1", "10.0.0.256", "", 1, "", "10.0.0.256:1" },
        TAddressRow { "ThreeParts", "10.0.7:1", "10.0.7", "", 1, "", "10.0.7:1" },
        TAddressRow { "PortOnly", ":6000", "", "", 6000, "", ":6000" },
        TAddressRow { "PortZero", "h:0", "h", "", 0, "", "h:0" }, TAddressRow { "Empty", "", "", "", kNoPort, "", "" }),
    [](const testing::TestParamInfo<TAddressRow> &aInfo) { return std::string(aInfo.param.Name); });

// Four parts are needed, each a plain decimal number from 0 to 255. The part 0400 fails because it
// is 400 in decimal, and an empty part or a sign fails too.
TEST(OrvIpUtils, DottedIPv4NeedsFourDecimalOctets)
{
    const struct {
        const char *Text;
        bool Dotted;
    } rows[] = { { "0.0.0.0", true }, { "255.255.255.255", true }, { "1.2.3", false }, { "1.2.3.4.5", false },
        { "1.2.3.x", false }, { "1..3.4", false }, { "-1.2.3.4", false }, { "1.2.3.0400", false },
        { "localhost", false } };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.Text);
        EXPECT_EQ(IsDottedIPv4(QString::fromUtf8(row.Text)), row.Dotted);
    }
}

TEST(OrvIpUtils, SocketErrorTextsCarryTheirCodes)
{
    EXPECT_EQ(SocketErrorText(10061), QStringLiteral("Connection refused!"));
    EXPECT_EQ(SocketErrorText(10054), QStringLiteral("Connection reset by peer!"));
    EXPECT_EQ(SocketErrorText(11004), QStringLiteral("No Data!"));
    EXPECT_EQ(SocketErrorText(10059), QStringLiteral("Too many references: can't splice!"));
    // A code without a text gives a message with the number in it. This holds for 0 as well, which
    // gets no "no error" text.
    EXPECT_EQ(SocketErrorText(10000), QStringLiteral("#10000 is not a WinSock error!"));
    EXPECT_EQ(SocketErrorText(0), QStringLiteral("#0 is not a WinSock error!"));
}

// The two mappings differ for ECONNREFUSED. A refused datagram becomes 10054, connection reset,
// because that is how WinSock reports an unreachable UDP port. An errno without a counterpart,
// here EIO, passes through unchanged.
TEST(OrvIpUtils, LinuxErrorsMapToWinsockCodes)
{
    const struct {
        int Errno;
        int Code;
        int DatagramCode;
    } rows[] = { { ECONNREFUSED, 10061, 10054 }, { ECONNRESET, 10054, 10054 }, { EHOSTUNREACH, 10065, 10065 },
        { ENETUNREACH, 10051, 10051 }, { EADDRINUSE, 10048, 10048 }, { EMSGSIZE, 10040, 10040 },
        { ETIMEDOUT, 10060, 10060 }, { EAGAIN, 10035, 10035 }, { EIO, EIO, EIO } };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.Errno);
        EXPECT_EQ(SocketErrorCodeFromErrno(row.Errno), row.Code);
        EXPECT_EQ(DatagramErrorCodeFromErrno(row.Errno), row.DatagramCode);
    }
    EXPECT_EQ(SocketErrorCodeFromQt(QAbstractSocket::ConnectionRefusedError), 10061);
    EXPECT_EQ(SocketErrorCodeFromQt(QAbstractSocket::HostNotFoundError), 11001);
    EXPECT_EQ(SocketErrorCodeFromQt(QAbstractSocket::DatagramTooLargeError), 10040);
}

TEST(OrvIpUtils, PeerAddressIsDottedDecimal)
{
    EXPECT_EQ(PeerAddressText(QHostAddress(QStringLiteral("10.1.2.3"))), QStringLiteral("10.1.2.3"));
    // An IPv4 address mapped into IPv6 is shown without its ::ffff: prefix, so a peer looks the
    // same on either kind of socket.
    EXPECT_EQ(PeerAddressText(QHostAddress(QStringLiteral("::ffff:192.168.0.9"))), QStringLiteral("192.168.0.9"));
}

TEST(OrvIpUtils, BroadcastAddresses)
{
    EXPECT_TRUE(IsBroadcastAddress(QHostAddress(QStringLiteral("255.255.255.255"))));
    EXPECT_FALSE(IsBroadcastAddress(QHostAddress(QStringLiteral("127.0.0.1"))));
}

TEST(OrvHostCache, DottedAddressAnswersAtOnce)
{
    TOrvHostCache cache;
    QList<QHostAddress> got;
    bool called = false;
    cache.Resolve(QStringLiteral("127.0.0.1"), [&](const QList<QHostAddress> &a) {
        called = true;
        got = a;
    });
    // Checked without waiting: the callback must have run before Resolve returned.
    ASSERT_TRUE(called);
    EXPECT_EQ(got, QList<QHostAddress> { QHostAddress(QHostAddress::LocalHost) });
}

TEST(OrvHostCache, NameResolvesLaterAndIsKept)
{
    TOrvHostCache cache;
    int calls = 0;
    QList<QHostAddress> got;
    auto done = [&](const QList<QHostAddress> &a) {
        ++calls;
        got = a;
    };
    cache.Resolve(QStringLiteral("localhost"), done);
    // The second request comes while the first is still open. Both callbacks must run, which is
    // why the wait is for two calls.
    cache.Resolve(QStringLiteral("localhost"), done);
    EXPECT_EQ(calls, 0); // never answered inside the call: the lookup does not block
    ASSERT_TRUE(TestSupport::WaitFor([&] { return calls == 2; }));
    EXPECT_TRUE(got.contains(QHostAddress(QHostAddress::LocalHost)));
    EXPECT_TRUE(cache.IsKnown(QStringLiteral("localhost")));
    EXPECT_EQ(cache.Cached(QStringLiteral("localhost")), got);
}

TEST(OrvHostCache, CacheGoneBeforeItsLookupEndsCallsNothingAndKeepsNothing)
{
    bool called = false;
    {
        TOrvHostCache cache;
        // The cache is destroyed at the end of this block, with the lookup still pending. Its
        // callback must then be dropped.
        cache.Resolve(QStringLiteral("localhost"), [&](const QList<QHostAddress> &) { called = true; });
    }
    // Lookups of one name run one after the other: once this one ends, the
    // first has ended too. What the first left behind, AddressSanitizer
    // reports when the program ends.
    TOrvHostCache later;
    bool laterDone = false;
    later.Resolve(QStringLiteral("localhost"), [&](const QList<QHostAddress> &) { laterDone = true; });
    ASSERT_TRUE(TestSupport::WaitFor([&] { return laterDone; }));
    EXPECT_FALSE(called);
}

TEST(OrvHostCache, UnknownNameGivesNoAddress)
{
    TOrvHostCache cache;
    bool called = false;
    // Starts with an address in it, so an empty list at the end shows that the callback delivered
    // an empty result.
    QList<QHostAddress> got { QHostAddress(QHostAddress::LocalHost) };
    cache.Resolve(QStringLiteral("no-such-host.invalid"), [&](const QList<QHostAddress> &a) {
        called = true;
        got = a;
    });
    // The .invalid domain is reserved and has no hosts, but a resolver may take long to say so;
    // hence the longer wait.
    ASSERT_TRUE(TestSupport::WaitFor([&] { return called; }, std::chrono::seconds(30)));
    EXPECT_TRUE(got.isEmpty());
    // A failed lookup is not kept as a known name.
    EXPECT_FALSE(cache.IsKnown(QStringLiteral("no-such-host.invalid")));
}

} // namespace
