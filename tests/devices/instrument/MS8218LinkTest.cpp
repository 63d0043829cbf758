// The COM link of the multimeter against a pty pair whose far side plays the
// meter byte by byte.

#include "devices/instrument/MS8218Link.h"
#include "../ports/PortTestSupport.h"
#include "PtyPair.h"
#include "links/Serial.h"

#include <termios.h>

#include <gtest/gtest.h>

namespace {

// Has to be 1 to 9, since Open() closes the link on 0 and refuses 10 and above.
constexpr int kCom = 4;

// Decodes to 1234 Volt DC, but only once a further start byte follows, so tests send a0, a2 or
// another frame behind it.
const QByteArray kFrame = QByteArray::fromHex("a002000001020304");

struct TLinkMsg {
    TMsgTypeId fLevel;
    std::uint32_t fiId;
    QString fsText;
};

// fPty is declared before fLink, so the link is destroyed while the pty pair still exists. What
// the link reports through OnMsg lands in fMessages, which lets a test also check that nothing was
// reported.
class MS8218LinkTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(fPty.Ready()) << "socat could not make a pty pair";
        fPty.MapCom(kCom);
        fLink.OnMsg = [this](TMsgTypeId aLevel, std::uint32_t aId, const QString &aText) {
            fMessages.push_back({ aLevel, aId, aText });
        };
    }

    // Reads until a frame has been decoded (or the limit passed).
    bool ReadUntilValid()
    {
        // Bytes arrive with a delay and decoding happens inside ReadRxData(), so each round has to
        // read before it asks Valid().
        return TestSupport::WaitFor([this] {
            fLink.ReadRxData();
            return fLink.Valid();
        });
    }

    TPtyPair fPty;
    TMS8218Rs232 fLink;
    std::vector<TLinkMsg> fMessages;
};

TEST_F(MS8218LinkTest, LineSettingsOfTheMeter)
{
    const TSerial *serial = fLink.Serial();
    EXPECT_EQ(serial->Baudrate(), 2400);
    EXPECT_EQ(serial->Parity(), paEven);
    EXPECT_TRUE(serial->CheckParity());
    EXPECT_EQ(serial->DataBits(), d8bit);
    EXPECT_EQ(serial->FlowMode(), fcNone);
    // Starts zeroed, so a set flag can only come from ComposeTermios(). Even parity is PARENB
    // without PARODD, and INPCK turns on the check of received bytes.
    termios tio {};
    serial->ComposeTermios(tio);
    EXPECT_TRUE(tio.c_cflag & PARENB);
    EXPECT_FALSE(tio.c_cflag & PARODD);
    EXPECT_TRUE(tio.c_iflag & INPCK);
}

TEST_F(MS8218LinkTest, DecodesTheFramesThePeerSends)
{
    ASSERT_TRUE(fLink.Open(kCom));
    EXPECT_TRUE(fLink.IsOpen());
    ASSERT_TRUE(fPty.Write(kFrame + QByteArray::fromHex("a2")));
    ASSERT_TRUE(ReadUntilValid());
    EXPECT_DOUBLE_EQ(fLink.Value(), 1234);
    EXPECT_EQ(fLink.ModeAsText(), "Volt DC");
    EXPECT_FALSE(fLink.RangeOverload());
    EXPECT_FALSE(fLink.AutoRange());
    fLink.Close();
    EXPECT_FALSE(fLink.IsOpen());
    EXPECT_TRUE(fMessages.empty());
}

TEST_F(MS8218LinkTest, BytesSentWhileClosedAreNotReadAfterOpening)
{
    // Two frames, because the second one's start byte would release the first: stale input would
    // show up as 1234 instead of 9.
    ASSERT_TRUE(fPty.Write(kFrame + kFrame));
    // Time for socat to pass them on to the side the link opens.
    TestSupport::WaitFor([] { return false; }, std::chrono::milliseconds(200));
    ASSERT_TRUE(fLink.Open(kCom));
    ASSERT_TRUE(fPty.Write(QByteArray::fromHex("a002000000000009a0")));
    ASSERT_TRUE(ReadUntilValid());
    EXPECT_DOUBLE_EQ(fLink.Value(), 9);
}

TEST_F(MS8218LinkTest, AnUnreadableFrameRaisesAndTheNextOneDecodes)
{
    ASSERT_TRUE(fLink.Open(kCom));
    // Byte 4 is 0x0a, shown as ':' in the error text, so the digits read 0:234.
    ASSERT_TRUE(fPty.Write(QByteArray::fromHex("a00200000a020304") + kFrame + QByteArray::fromHex("a0")));
    bool raised = false;
    // The exception is caught inside the polled function so that the wait goes on. The peer sends
    // nothing more, so the bytes behind the bad frame must outlast the throw for Valid() to turn
    // true.
    ASSERT_TRUE(TestSupport::WaitFor([&] {
        try {
            fLink.ReadRxData();
        } catch (const EConvertError &e) {
            raised = true;
            EXPECT_EQ(e.Message(), "'0:234' is not a valid integer value");
        }
        return raised && fLink.Valid();
    }));
    EXPECT_DOUBLE_EQ(fLink.Value(), 1234);
}

TEST_F(MS8218LinkTest, ResetForgetsTheReading)
{
    ASSERT_TRUE(fLink.Open(kCom));
    ASSERT_TRUE(fPty.Write(kFrame + QByteArray::fromHex("a0")));
    ASSERT_TRUE(ReadUntilValid());
    fLink.Reset();
    EXPECT_FALSE(fLink.Valid());
}

TEST_F(MS8218LinkTest, TheSamePortOpenedTwiceIsRefusedWithoutAMessage)
{
    ASSERT_TRUE(fLink.Open(kCom));
    // False does not mean closed here: the first connection stays up, whereas Open(0) also returns
    // false but closes it.
    EXPECT_FALSE(fLink.Open(kCom));
    EXPECT_TRUE(fLink.IsOpen());
    EXPECT_TRUE(fMessages.empty());
}

TEST_F(MS8218LinkTest, PortZeroCloses)
{
    ASSERT_TRUE(fLink.Open(kCom));
    EXPECT_FALSE(fLink.Open(0));
    EXPECT_FALSE(fLink.IsOpen());
}

TEST_F(MS8218LinkTest, ComTenAndAboveAreRefused)
{
    EXPECT_FALSE(fLink.Open(10));
    // One message only: the number is turned down without the serial port error that comes first
    // when a port cannot be opened.
    ASSERT_EQ(fMessages.size(), 1U);
    EXPECT_EQ(fMessages[0].fLevel, eError);
    EXPECT_EQ(fMessages[0].fiId, 0x32021EU);
    EXPECT_EQ(fMessages[0].fsText, "Error in serial port 10 init");
}

TEST_F(MS8218LinkTest, APortThatCannotOpenIsReportedWithTheSerialError)
{
    QTemporaryDir dir;
    // Maps the highest accepted number to a path that does not exist in a new folder, so opening
    // fails whatever ports the machine has.
    TRegIO::Instance()->PortMap.insert("COM9", dir.filePath("missing"));
    EXPECT_FALSE(fLink.Open(9));
    // The order counts: the serial port's own error comes first, then the link's. Only the start
    // of the first text is compared, which leaves the event number open.
    ASSERT_EQ(fMessages.size(), 2U);
    EXPECT_EQ(fMessages[0].fiId, 0x320100U);
    EXPECT_TRUE(fMessages[0].fsText.startsWith("Serial port error event number ")) << fMessages[0].fsText.toStdString();
    EXPECT_EQ(fMessages[1].fiId, 0x320214U);
    EXPECT_EQ(fMessages[1].fsText, "Cannot open COM9");
}

} // namespace
