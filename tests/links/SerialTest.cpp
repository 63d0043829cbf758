/*
 * Runs the serial port against a pair of pseudo-terminals, with COM7 mapped to one end and the
 * test reading and writing the other. Received bytes and errors arrive as events, so the tests
 * wait for them instead of checking at once. What a pseudo-terminal cannot show is tested without
 * it: the line settings through the composed termios block, the modem lines through a fake that
 * logs calls, and parity marks by feeding the decoder directly. The port must be configured and
 * its event handlers set before the awaited data arrives.
 */
#include "links/Serial.h"
#include "PtyPair.h"
#include "RaisesCheck.h"
#include "links/SerialBaud.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <cerrno>
#include <termios.h>

namespace {

// The number also appears as COM7 in an expected error text below, so the two must change
// together.
constexpr int kCom = 7;

class SerialPty : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(fPty.Ready()) << "socat could not make a pty pair";
        // The mapping must exist before the port is opened, because the device path is looked up
        // from the COM number.
        fPty.MapCom(kCom);
        // Errors go to OnError, where they are counted, so a test can check that none or exactly
        // one occurred.
        fSerial.NotifyErrors = neEvent;
        fSerial.OnError = [this](void *) { ++fiErrors; };
        fSerial.SetPort(kCom);
    }

    // Takes bytes one at a time while ReadByte returns 1. It ends when nothing is waiting or the
    // read fails, so it does not wait for more.
    QByteArray ReadAllBytes()
    {
        QByteArray got;
        std::uint8_t b = 0;
        while (fSerial.ReadByte(b) == 1)
            got += char(b);
        return got;
    }

    TPtyPair fPty;
    TSerial fSerial;
    int fiErrors = 0;
};

TEST_F(SerialPty, EveryByteValueTravelsBothWays)
{
    fSerial.SetActive(true);
    ASSERT_TRUE(fSerial.Active()) << fSerial.OpenErrorText().toStdString();

    QByteArray all;
    // Covers the values a terminal could treat specially, such as carriage return, XON and XOFF,
    // zero and 0xFF.
    for (int i = 0; i < 256; ++i)
        all += char(i);
    ASSERT_TRUE(fSerial.WriteStream(all));
    EXPECT_EQ(fPty.Receive(all.size()), all);

    QByteArray got;
    bool offMainThread = false;
    fSerial.OnRxData = [&](void *) {
        // Collects over all calls of the handler: one call on another thread leaves the flag set.
        offMainThread |= QThread::currentThread() != QCoreApplication::instance()->thread();
        got += ReadAllBytes();
    };
    ASSERT_TRUE(fPty.Write(all));
    // Waits for at least the full size, so that surplus bytes end the wait and then fail the exact
    // comparison.
    ASSERT_TRUE(TestSupport::WaitFor([&] { return got.size() >= all.size(); }));
    EXPECT_EQ(got, all);
    EXPECT_FALSE(offMainThread);
    EXPECT_EQ(fiErrors, 0);
}

TEST_F(SerialPty, ParityCheckingKeepsByteFFWhole)
{
    // With parity errors marked the tty layer doubles 0xFF; the reader must
    // hand back the single data byte.
    fSerial.SetParity(paEven);
    fSerial.SetActive(true);
    ASSERT_TRUE(fSerial.Active()) << fSerial.OpenErrorText().toStdString();
    QByteArray got;
    fSerial.OnRxData = [&](void *) { got += ReadAllBytes(); };
    const QByteArray data("\x01\xFF\x02\xFF\xFF", 5);
    ASSERT_TRUE(fPty.Write(data));
    ASSERT_TRUE(TestSupport::WaitFor([&] { return got.size() >= data.size(); }));
    EXPECT_EQ(got, data);
}

TEST_F(SerialPty, ReceiveQueueLevelCountsWaitingBytes)
{
    fSerial.SetActive(true);
    ASSERT_TRUE(fSerial.Active());
    EXPECT_EQ(fSerial.RxQueueLevel(), 0);
    ASSERT_TRUE(fPty.Write("12345"));
    // No OnRxData handler is set, so the bytes stay in the queue until ReadAll takes them.
    ASSERT_TRUE(TestSupport::WaitFor([&] { return fSerial.RxQueueLevel() == 5; }));
    EXPECT_EQ(fSerial.ReadAll(), QByteArray("12345"));
    EXPECT_EQ(fSerial.RxQueueLevel(), 0);
    EXPECT_EQ(fSerial.TxQueueLevel(), 0);
}

TEST_F(SerialPty, WriteByteSendsExactlyOneByte)
{
    fSerial.SetActive(true);
    ASSERT_TRUE(fSerial.Active());
    for (const char c : QByteArray("ABC"))
        ASSERT_TRUE(fSerial.WriteByte(std::uint8_t(c)));
    EXPECT_EQ(fPty.Receive(3), QByteArray("ABC"));
}

struct TBaudRow {
    const char *fsName;
    int fiBaud;
    speed_t fSpeed; // termios constant, 0 for the rates set through BOTHER
};

class SerialBaud : public SerialPty, public ::testing::WithParamInterface<TBaudRow>
{
};

TEST_P(SerialBaud, DriverRunsAtTheRequestedRate)
{
    const TBaudRow row = GetParam();
    fSerial.SetBaudrate(row.fiBaud);
    fSerial.SetActive(true);
    ASSERT_TRUE(fSerial.Active()) << fSerial.OpenErrorText().toStdString();
    // Reads the rate back from the driver as a number, which works for rates with and without a
    // termios constant. The constant is compared in addition where there is one.
    EXPECT_EQ(SerialReadCustomBaudrate(fSerial.Handle()), row.fiBaud);
    if (row.fSpeed != 0) {
        termios tio {};
        ASSERT_EQ(::tcgetattr(fSerial.Handle(), &tio), 0);
        EXPECT_EQ(::cfgetospeed(&tio), row.fSpeed);
    }
}

INSTANTIATE_TEST_SUITE_P(Rates, SerialBaud,
    ::testing::Values(TBaudRow { "b110", 110, B110 }, TBaudRow { "b9600", 9600, B9600 },
        TBaudRow { "b14400", 14400, 0 }, TBaudRow { "b56000", 56000, 0 }, TBaudRow { "b115200", 115200, B115200 },
        TBaudRow { "b128000", 128000, 0 }, TBaudRow { "b256000", 256000, 0 }),
    [](const auto &aInfo) { return std::string(aInfo.param.fsName); });

TEST_F(SerialPty, ChangingTheRateWhileOpenReappliesIt)
{
    fSerial.SetActive(true);
    ASSERT_TRUE(fSerial.Active());
    // The port is already open, so the new rate must go to the driver at once and leave the port
    // active.
    fSerial.SetBaudrate(56000);
    ASSERT_TRUE(fSerial.Active()) << fSerial.OpenErrorText().toStdString();
    EXPECT_EQ(SerialReadCustomBaudrate(fSerial.Handle()), 56000);
}

TEST(Serial, RejectsRatesOutsideTheTable)
{
    TSerial serial;
    // These include a value next to a valid rate, 9601, and a negative one. The check is for
    // membership in the table, not for a range.
    for (const int rate : { 0, 250000, 9601, -9600 }) {
        SCOPED_TRACE(rate);
        ASSERT_TRUE(
            TestSupport::Raises([&] { serial.SetBaudrate(rate); }, QString("Baudrate %1 is not valid!").arg(rate)));
        // A refused rate leaves the default of 9600 in place.
        EXPECT_EQ(serial.Baudrate(), 9600);
    }
}

TEST(Serial, RejectsDtrDsrFlowControl)
{
    TSerial serial;
    ASSERT_TRUE(TestSupport::Raises([&] { serial.SetFlowMode(fcDTR_DSR); },
        QString("DTR/DSR flow control is not supported by Linux serial drivers!")));
    EXPECT_EQ(serial.FlowMode(), fcNone);
}

// Pseudo-terminals force eight data bits without parity, so the line
// settings are read from the block the port hands to the driver.
struct TLineRow {
    const char *fsName;
    // Applies the settings of the row to a new port; an empty function leaves the defaults.
    std::function<void(TSerial &)> fSetup;
    tcflag_t fiCflagSet; // bits that must be set in c_cflag
    tcflag_t fiCflagClear; // bits that must be clear
    tcflag_t fiIflagSet;
    tcflag_t fiIflagClear;
};

// Composes the block from dirty flags, so a setting must both set its own bits and clear those of
// others. Mark and space parity both use CMSPAR, and PARODD tells them apart: set for mark, clear
// for space. Unchecked even parity still sends the parity bit but turns off input checking and
// marking.
TEST(Serial, LineSettingsComposeTheDriverBlock)
{
    const TLineRow rows[] = {
        { "defaults", [](TSerial &) {}, CS8, PARENB | CSTOPB | CRTSCTS, 0, INPCK | PARMRK | IXON },
        { "odd", [](TSerial &s) { s.SetParity(PaOdd); }, PARENB | PARODD, CMSPAR, INPCK | PARMRK, 0 },
        { "even", [](TSerial &s) { s.SetParity(paEven); }, PARENB, PARODD | CMSPAR, INPCK | PARMRK, 0 },
        { "mark", [](TSerial &s) { s.SetParity(paMark); }, PARENB | CMSPAR | PARODD, 0, INPCK | PARMRK, 0 },
        { "space", [](TSerial &s) { s.SetParity(paSpace); }, PARENB | CMSPAR, PARODD, INPCK | PARMRK, 0 },
        { "even_unchecked",
            [](TSerial &s) {
                s.SetParity(paEven);
                s.SetCheckParity(false);
            },
            PARENB, 0, 0, INPCK | PARMRK },
        { "seven_two",
            [](TSerial &s) {
                // The bits of CS7 are part of those of CS8, so testing for CS7 alone would also
                // accept eight data bits. CS8 & ~CS7 is the bit that must be clear: 0x30 without
                // 0x20 leaves 0x10.
                s.SetDataBits(d7bit);
                s.SetStopBits(st2bit);
            },
            CS7 | CSTOPB, CS8 & ~CS7, 0, 0 },
        { "rts_cts", [](TSerial &s) { s.SetFlowMode(fcRTS_CTS); }, CRTSCTS, 0, 0, IXON | IXOFF },
        { "rtr_cts", [](TSerial &s) { s.SetFlowMode(fcRTR_CTS); }, CRTSCTS, 0, 0, IXON | IXOFF },
        { "xon_xoff", [](TSerial &s) { s.SetFlowMode(fcXON_XOF); }, 0, CRTSCTS, IXON | IXOFF, 0 },
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.fsName);
        TSerial serial;
        row.fSetup(serial);
        termios tio {};
        tio.c_cflag = CS8 | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS; // stale bits must go
        tio.c_iflag = ICRNL | ISTRIP | IXON | IXOFF | INPCK | PARMRK;
        serial.ComposeTermios(tio);
        EXPECT_EQ(tio.c_cflag & row.fiCflagSet, row.fiCflagSet);
        EXPECT_EQ(tio.c_cflag & row.fiCflagClear, tcflag_t(0));
        EXPECT_EQ(tio.c_iflag & row.fiIflagSet, row.fiIflagSet);
        EXPECT_EQ(tio.c_iflag & row.fiIflagClear, tcflag_t(0));
        // ICRNL would turn carriage returns into line feeds and ISTRIP would cut the eighth bit,
        // so both must go in every mode.
        EXPECT_EQ(tio.c_iflag & (ICRNL | ISTRIP), tcflag_t(0));
        // 17 and 19 are the XON and XOFF characters. They are filled in for all rows, also where
        // software flow control is off.
        EXPECT_EQ(tio.c_cc[VSTART], 17);
        EXPECT_EQ(tio.c_cc[VSTOP], 19);
    }
}

TEST_F(SerialPty, StopBitsReachTheDriver)
{
    fSerial.SetStopBits(st2bit);
    fSerial.SetActive(true);
    ASSERT_TRUE(fSerial.Active());
    termios tio {};
    ASSERT_EQ(::tcgetattr(fSerial.Handle(), &tio), 0);
    // Unlike data bits and parity, this flag survives on a pseudo-terminal and can be read back
    // from the open port.
    EXPECT_NE(tio.c_cflag & CSTOPB, tcflag_t(0));
}

TEST_F(SerialPty, OpenFailureNamesComNumberPathAndSystemText)
{
    // An entry in the port map leads COM9 to a path that does not exist, so opening fails in the
    // same way on each machine.
    TRegIO::Instance()->PortMap.insert("COM9", "/nonexistent/ttyX");
    fSerial.SetPort(9);
    fSerial.SetActive(true);
    EXPECT_FALSE(fSerial.Active());
    EXPECT_EQ(fSerial.OpenErrorText(), QString("Failed to open COM9 (/nonexistent/ttyX): No such file or directory"));
    EXPECT_EQ(fSerial.ErrorCode(), ENOENT);
    EXPECT_EQ(fiErrors, 1);
}

// Tests run as root, where no permission error can happen; the text is
// checked where it is made.
TEST(Serial, OpenFailureTextAddsTheDialoutHintForPermissionErrors)
{
    EXPECT_EQ(TSerial::OpenFailureText(3, "/dev/ttyUSB0", EACCES, "Permission denied"),
        QString("Failed to open COM3 (/dev/ttyUSB0): Permission denied - the user must be in the \"dialout\" "
                "group to use serial ports."));
    // A busy device gets the system text alone; the hint about the group belongs to EACCES.
    EXPECT_EQ(TSerial::OpenFailureText(4, "/dev/ttyS3", EBUSY, "Device or resource busy"),
        QString("Failed to open COM4 (/dev/ttyS3): Device or resource busy"));
}

TEST_F(SerialPty, UnmappedNumberUsesTtyS)
{
    fSerial.SetPort(200);
    // COM numbers start at 1 and ttyS numbers at 0, so COM200 without a mapping becomes ttyS199.
    EXPECT_EQ(fSerial.DevicePath(), QString("/dev/ttyS199"));
    fSerial.SetPort(kCom);
    EXPECT_EQ(fSerial.DevicePath(), fPty.PathA());
}

TEST_F(SerialPty, SecondOpenOfTheSamePortFails)
{
    fSerial.SetActive(true);
    ASSERT_TRUE(fSerial.Active());
    TSerial other;
    other.NotifyErrors = neNone;
    other.SetPort(kCom);
    other.SetActive(true);
    EXPECT_FALSE(other.Active());
    // Just the start is compared, since the system text behind it depends on how the second open
    // is refused.
    EXPECT_TRUE(other.OpenErrorText().startsWith(QString("Failed to open COM7 (%1): ").arg(fPty.PathA())))
        << other.OpenErrorText().toStdString();
}

TEST_F(SerialPty, ReopensAfterClose)
{
    fSerial.SetActive(true);
    fSerial.SetActive(false);
    EXPECT_FALSE(fSerial.Active());
    fSerial.SetActive(true);
    ASSERT_TRUE(fSerial.Active()) << fSerial.OpenErrorText().toStdString();
    // A write that arrives at the other end shows that the new handle works, not merely that the
    // port calls itself active.
    ASSERT_TRUE(fSerial.WriteStream("again"));
    EXPECT_EQ(fPty.Receive(5), QByteArray("again"));
}

TEST_F(SerialPty, VanishedDeviceReportsSystemErrorAndGoesInactive)
{
    fSerial.SetActive(true);
    ASSERT_TRUE(fSerial.Active());
    fPty.Vanish();
    // The test makes no call on the port after the device vanishes. The port must notice the loss
    // itself, report it and close.
    ASSERT_TRUE(TestSupport::WaitFor([&] { return fiErrors > 0; }));
    EXPECT_EQ(fSerial.ErrorCode(), EIO) << fSerial.ErrorText().toStdString();
    EXPECT_FALSE(fSerial.Active());
}

struct TInactiveRow {
    const char *fsName;
    std::function<void(TSerial &)> fCall;
    int fiCode;
};

// Each call on a closed port must raise one error with the code of that operation, while the text
// is the same for all. SetDtr and SetRts share secSetSignal.
TEST(Serial, OperationsOnAnInactivePortReportTheirOwnCodes)
{
    const TInactiveRow rows[] = {
        { "WriteByte", [](TSerial &s) { s.WriteByte(1); }, secWriteByte },
        { "WriteStream", [](TSerial &s) { s.WriteStream("x"); }, secWriteStream },
        { "ReadByte",
            [](TSerial &s) {
                std::uint8_t b;
                s.ReadByte(b);
            },
            secReadByte },
        { "ReadAll", [](TSerial &s) { s.ReadAll(); }, secReadStream },
        { "PurgeTx", [](TSerial &s) { s.PurgeTx(); }, secPurgeTx },
        { "PurgeRx", [](TSerial &s) { s.PurgeRx(); }, secPurgeRx },
        { "SetBreak", [](TSerial &s) { s.SetBreak(true); }, secBreak },
        { "SetDtr", [](TSerial &s) { s.SetDtr(true); }, secSetSignal },
        { "SetRts", [](TSerial &s) { s.SetRts(true); }, secSetSignal },
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.fsName);
        TSerial serial;
        serial.NotifyErrors = neEvent;
        int errors = 0;
        serial.OnError = [&](void *) { ++errors; };
        row.fCall(serial);
        EXPECT_EQ(errors, 1);
        EXPECT_EQ(serial.ErrorCode(), row.fiCode);
        EXPECT_EQ(serial.ErrorText(), QString("The port is not active"));
    }
}

TEST(Serial, NoneNotificationStaysSilent)
{
    TSerial serial;
    serial.NotifyErrors = neNone;
    int errors = 0;
    serial.OnError = [&](void *) { ++errors; };
    EXPECT_FALSE(serial.WriteByte(1));
    EXPECT_EQ(errors, 0);
    // Silence concerns the event alone: the call still returns false and the code is still stored.
    EXPECT_EQ(serial.ErrorCode(), int(secWriteByte));
}

// --- modem lines through the seam -----------------------------------------

struct TFakeLinesLog {
    // The log lives outside the fake because the port takes ownership of the fake. The test can
    // read the calls and set the status through it at any time.
    QStringList fsCalls;
    std::uint32_t fiStatus = 0;
    bool fbStatusWorks = true;
};

// Stands in for the real modem lines. It ignores the handle, writes each change to the log as text
// such as "DTR=1" and answers status reads from the log.
class TFakeLines : public TSerialLines
{
public:
    explicit TFakeLines(TFakeLinesLog &aLog)
        : fLog(aLog)
    {
    }
    bool SetDtr(int, bool bOn) override { return Log("DTR", bOn); }
    bool SetRts(int, bool bOn) override { return Log("RTS", bOn); }
    bool SetBreak(int, bool bOn) override { return Log("BRK", bOn); }
    bool ReadModemStatus(int, std::uint32_t &aBits) override
    {
        aBits = fLog.fiStatus;
        return fLog.fbStatusWorks;
    }

private:
    bool Log(const char *aLine, bool bOn)
    {
        fLog.fsCalls << QString("%1=%2").arg(aLine).arg(bOn ? 1 : 0);
        return true;
    }
    TFakeLinesLog &fLog;
};

class SerialLines : public SerialPty
{
protected:
    void SetUp() override
    {
        // The base fixture maps and configures the port first; the fake must be in place before a
        // test opens it, since opening already switches lines.
        SerialPty::SetUp();
        fSerial.SetLines(std::make_unique<TFakeLines>(fLog));
    }
    void TearDown() override
    {
        // The fake refers to fLog, which dies before the fixture's port.
        fSerial.SetActive(false);
        fSerial.SetLines(std::make_unique<TTtyLines>());
    }
    TFakeLinesLog fLog;
};

TEST_F(SerialLines, OpenRaisesAndCloseDropsDtrAndRts)
{
    fSerial.SetActive(true);
    ASSERT_TRUE(fSerial.Active());
    fSerial.SetActive(false);
    // The exact order is checked: DTR goes before RTS both when raising and when dropping.
    EXPECT_EQ(fLog.fsCalls, QStringList({ "DTR=1", "RTS=1", "DTR=0", "RTS=0" }));
}

// With hardware handshake the driver moves RTS itself. The port then leaves both lines alone, so
// the log stays empty through open and close.
TEST_F(SerialLines, RtsCtsHandshakeLeavesTheLinesToTheDriver)
{
    fSerial.SetFlowMode(fcRTS_CTS);
    fSerial.SetActive(true);
    ASSERT_TRUE(fSerial.Active());
    fSerial.SetActive(false);
    EXPECT_TRUE(fLog.fsCalls.isEmpty()) << fLog.fsCalls.join(",").toStdString();
}

TEST_F(SerialLines, SignalChangesAndRingFireTheirEvents)
{
    fSerial.SetActive(true);
    ASSERT_TRUE(fSerial.Active());
    QStringList events;
    fSerial.OnSignalChange = [&](TSerial *, TSerialSignal aSignal, bool bState) {
        events << QString("%1=%2").arg(int(aSignal)).arg(bState ? 1 : 0);
    };
    fSerial.OnRing = [&](void *) { events << "ring"; };

    // The first poll sees CTS and RLSD rise and gives two events. In the second, CTS falls and the
    // ring starts, while the unchanged RLSD gives none.
    fLog.fiStatus = mbCTS | mbRLSD;
    fSerial.PollModemLines();
    EXPECT_TRUE(fSerial.SignalState(ssCTS));
    EXPECT_FALSE(fSerial.SignalState(ssDSR));
    fLog.fiStatus = mbRLSD | mbRing;
    fSerial.PollModemLines();
    fLog.fiStatus = mbRLSD; // ring falls: no event
    fSerial.PollModemLines();
    EXPECT_EQ(events,
        QStringList({ QString("%1=1").arg(ssCTS), QString("%1=1").arg(ssRLSD), QString("%1=0").arg(ssCTS), "ring" }));
}

TEST_F(SerialLines, BreakAndExplicitLinesPassThrough)
{
    fSerial.SetActive(true);
    ASSERT_TRUE(fSerial.Active());
    // Drops the DTR and RTS entries written by the open, so that the comparison holds just the
    // explicit calls.
    fLog.fsCalls.clear();
    EXPECT_TRUE(fSerial.SetBreak(true));
    EXPECT_TRUE(fSerial.SetBreak(false));
    EXPECT_TRUE(fSerial.SetDtr(false));
    EXPECT_EQ(fLog.fsCalls, QStringList({ "BRK=1", "BRK=0", "DTR=0" }));
}

// --- parity-mark decoding -------------------------------------------------

struct TDecodeRow {
    // Input comes in two chunks so that a mark can be split between two reads. fExpected is the
    // joined output of both.
    const char *fsName;
    QByteArray fChunk1;
    QByteArray fChunk2;
    QByteArray fExpected;
    int fiBreaks;
};

TEST(ParityMarkDecoder, Sequences)
{
    // 0xFF starts a mark. Doubled it is one data byte 0xFF, followed by 0 and a byte it is a
    // parity error shown as "?", and followed by two zeros it is a break, which is counted and
    // gives no byte. Before any other byte, 0xFF is kept as data. Lengths are given because of the
    // zero bytes, and literals are split because a following "b" would be read as part of the hex
    // escape.
    const TDecodeRow rows[] = {
        { "plain", "abc", "", "abc", 0 },
        { "doubled_ff",
            QByteArray("a\xFF\xFF"
                       "b",
                4),
            "",
            QByteArray("a\xFF"
                       "b",
                3),
            0 },
        { "parity_error",
            QByteArray("a\xFF\x00x"
                       "b",
                5),
            "", "a?b", 0 },
        { "break", QByteArray("\xFF\x00\x00z", 4), "", "z", 1 },
        { "split_ff", QByteArray("a\xFF", 2),
            QByteArray("\xFF"
                       "b",
                2),
            QByteArray("a\xFF"
                       "b",
                3),
            0 },
        { "split_error", QByteArray("\xFF\x00", 2), QByteArray("x", 1), "?", 0 },
        { "lone_ff",
            QByteArray("\xFF"
                       "c",
                2),
            "",
            QByteArray("\xFF"
                       "c",
                2),
            0 },
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.fsName);
        TParityMarkDecoder decoder;
        // One decoder handles both chunks, as it must remember an unfinished mark. In "split_ff"
        // the first chunk ends in 0xFF, and the 0xFF that opens the second completes the pair, so
        // a single 0xFF comes out.
        QByteArray got = decoder.Decode(row.fChunk1);
        got += decoder.Decode(row.fChunk2);
        EXPECT_EQ(got, row.fExpected);
        EXPECT_EQ(decoder.fiBreaks, row.fiBreaks);
    }
}

} // namespace
