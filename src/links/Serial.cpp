/*
 * Runs one serial port through QSerialPort and, on the same descriptor, through direct termios,
 * ioctl, poll and write calls. Setters store a value and reopen the port if it is active; Open
 * configures Qt first and then lays its own termios settings over Qt's. Received bytes pass from
 * Qt's buffer, through the mark decoder when parity marking is on, to ReadByte and ReadAll, with
 * fRxPending holding decoded leftovers. Writes go directly to the descriptor unless Qt still has
 * queued bytes. Failures meet in ReportError, which can itself close the port, so fbActive may
 * change during a call.
 */
#include "Serial.h"

#include "SerialBaud.h"
#include "foundation/RegIO.h"

#include <QElapsedTimer>
#include <QSerialPort>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

// SetBaudrate accepts these rates and no others. A rate added here that termios has no constant
// for must be added to HasTermiosConstant too.
constexpr int kBaudrates[]
    = { 110, 300, 600, 1200, 2400, 4800, 9600, 14400, 19200, 38400, 56000, 57600, 115200, 128000, 256000 };

// Meaningful only for rates from the table above: 12345 would also give true. For the four
// exceptions Open passes 9600 to Qt as a placeholder, and ApplyTermios sets the real rate
// afterwards.
bool HasTermiosConstant(int iBaudrate)
{
    return iBaudrate != 14400 && iBaudrate != 56000 && iBaudrate != 128000 && iBaudrate != 256000;
}

QSerialPort::Parity QtParity(TParity aParity)
{
    switch (aParity) {
    case PaOdd:
        return QSerialPort::OddParity;
    case paEven:
        return QSerialPort::EvenParity;
    default:
        // Mark and space are set through termios after the port is open.
        return QSerialPort::NoParity;
    }
}

QSerialPort::FlowControl QtFlow(TFlowMode aMode)
{
    switch (aMode) {
    case fcRTS_CTS:
    case fcRTR_CTS:
        return QSerialPort::HardwareControl;
    case fcXON_XOF:
        return QSerialPort::SoftwareControl;
    default:
        return QSerialPort::NoFlowControl;
    }
}

// A device that vanished (USB adapter unplugged, pty peer gone).
bool IsDeviceGone(int iCode)
{
    return iCode == EIO || iCode == ENXIO || iCode == ENODEV;
}

// QSerialPort keeps no errno; its error kinds stand for these codes.
int ErrnoOfQtError(int aError)
{
    switch (aError) {
    case QSerialPort::PermissionError:
        return EACCES;
    case QSerialPort::DeviceNotFoundError:
        return ENOENT;
    case QSerialPort::OpenError:
        return EBUSY;
    case QSerialPort::UnsupportedOperationError:
        return ENOTSUP;
    // Read, write and resource errors end up here. EIO satisfies IsDeviceGone, so ReportError
    // closes an active port for them.
    default:
        return EIO;
    }
}

} // namespace

// --- modem lines -----------------------------------------------------------

static bool SetModemBit(int aHandle, int aBit, bool bOn)
{
    // TIOCMBIS and TIOCMBIC touch only the lines in the mask, so DTR and RTS can be switched
    // separately without first reading the current state.
    return ::ioctl(aHandle, bOn ? TIOCMBIS : TIOCMBIC, &aBit) == 0;
}

bool TTtyLines::SetDtr(int aHandle, bool bOn)
{
    return SetModemBit(aHandle, TIOCM_DTR, bOn);
}

bool TTtyLines::SetRts(int aHandle, bool bOn)
{
    return SetModemBit(aHandle, TIOCM_RTS, bOn);
}

bool TTtyLines::ReadModemStatus(int aHandle, std::uint32_t &aBits)
{
    int bits = 0;
    // On failure aBits keeps the caller's value. On success it is rebuilt from zero: CTS and ring
    // together give 1 | 8 = 9.
    if (::ioctl(aHandle, TIOCMGET, &bits) != 0)
        return false;
    const std::pair<int, TModemBits> map[]
        = { { TIOCM_CTS, mbCTS }, { TIOCM_DSR, mbDSR }, { TIOCM_CD, mbRLSD }, { TIOCM_RI, mbRing } };
    aBits = 0;
    for (const auto &[tiocm, bit] : map)
        if (bits & tiocm)
            aBits |= bit;
    return true;
}

bool TTtyLines::SetBreak(int aHandle, bool bOn)
{
    // The break lasts until the call with false; nothing here times it.
    return ::ioctl(aHandle, bOn ? TIOCSBRK : TIOCCBRK) == 0;
}

// --- parity marks ----------------------------------------------------------

QByteArray TParityMarkDecoder::Decode(const QByteArray &aChunk)
{
    QByteArray out;
    out.reserve(aChunk.size());
    for (const char c : aChunk) {
        const auto b = static_cast<unsigned char>(c);
        // State 0 is plain data, 1 follows an 0xFF, 2 follows 0xFF 0x00. The bytes 41 FF 00 42 FF
        // FF therefore yield 41, the error character and a single FF. fiState outlives the call,
        // so chunks must arrive in order and each only once.
        switch (fiState) {
        case 0:
            if (b == 0xFF)
                fiState = 1;
            else
                out += c;
            break;
        case 1:
            if (b == 0xFF) {
                out += c;
                fiState = 0;
            } else if (b == 0) {
                fiState = 2;
            } else {
                // Not a mark after all: keep both bytes.
                out += char(0xFF);
                out += c;
                fiState = 0;
            }
            break;
        default:
            if (b == 0)
                ++fiBreaks;
            else
                out += fcErrorChar;
            fiState = 0;
            break;
        }
    }
    return out;
}

// --- TSerial ---------------------------------------------------------------

TSerial::TSerial(QObject *aOwner)
    : QObject(aOwner)
    , fPort(std::make_unique<QSerialPort>())
    , fLines(std::make_unique<TTtyLines>())
    , fModemTimer(new QTimer(this))
{
    // The lines are sampled, not signalled, so a pulse that begins and ends between two polls goes
    // unnoticed.
    fModemTimer->setInterval(50);
    connect(fModemTimer, &QTimer::timeout, this, &TSerial::PollModemLines);
    connect(fPort.get(), &QSerialPort::readyRead, this, &TSerial::HandleReadyRead);
    connect(fPort.get(), &QSerialPort::errorOccurred, this,
        [this](QSerialPort::SerialPortError aError) { HandleQtError(int(aError)); });
    // Covers bytes that went through Qt's buffer; for bytes written directly, WriteRaw posts
    // OnTxEmpty itself.
    connect(fPort.get(), &QSerialPort::bytesWritten, this, [this](qint64) {
        if (fPort->bytesToWrite() == 0 && OnTxEmpty)
            OnTxEmpty(this);
    });
}

TSerial::~TSerial()
{
    // Close purges through Qt, which can signal an error. Clearing the handlers first keeps that
    // from calling OnError in an owner that may be partly destroyed.
    OnRxData = nullptr;
    OnError = nullptr;
    Close();
}

bool TSerial::IsValidBaudrate(int iBaudrate)
{
    for (const int b : kBaudrates)
        if (b == iBaudrate)
            return true;
    return false;
}

void TSerial::SetPort(std::uint8_t iPort)
{
    fiPort = iPort;
    Reapply();
}

void TSerial::SetBaudrate(int iBaudrate)
{
    // Checked before anything is stored, so a rejected rate leaves the old setting and an open
    // port as they were.
    if (!IsValidBaudrate(iBaudrate))
        throw Exception("Baudrate %d is not valid!", { iBaudrate });
    fiBaudrate = iBaudrate;
    Reapply();
}

void TSerial::SetParity(TParity aParity)
{
    fParity = aParity;
    Reapply();
}

void TSerial::SetDataBits(TDataBits aDataBits)
{
    fDataBits = aDataBits;
    Reapply();
}

void TSerial::SetStopBits(TStopBits aStopBits)
{
    fStopBits = aStopBits;
    Reapply();
}

void TSerial::SetFlowMode(TFlowMode aFlowMode)
{
    if (aFlowMode == fcDTR_DSR)
        throw Exception("DTR/DSR flow control is not supported by Linux serial drivers!");
    fFlowMode = aFlowMode;
    Reapply();
}

void TSerial::SetCheckParity(bool bCheck)
{
    fbCheckParity = bCheck;
    Reapply();
}

void TSerial::SetQueueSizes(int iRxSize, int iTxSize)
{
    fiRxQueueSize = iRxSize;
    fiTxQueueSize = iTxSize;
    Reapply();
}

void TSerial::SetTimeout(int iMilliSeconds)
{
    fiTimeout = iMilliSeconds;
    Reapply();
}

QString TSerial::DevicePath() const
{
    return TRegIO::Instance()->PortDevicePath(fiPort);
}

QString TSerial::OpenFailureText(int iCom, const QString &aPath, int iCode, const QString &aSystemText)
{
    QString text = Format("Failed to open COM%d (%s): %s", { iCom, aPath, aSystemText });
    if (iCode == EACCES)
        text += " - the user must be in the \"dialout\" group to use serial ports.";
    return text;
}

void TSerial::SetActive(bool bActive)
{
    if (bActive)
        Open();
    else
        Close();
}

// On an open port every setter costs a full close and reopen, which discards queued bytes in both
// directions. Several settings are better changed while inactive, when they simply wait for the
// next Open. If reopening fails, the port stays inactive and OpenErrorText tells why.
void TSerial::Reapply()
{
    if (fbActive)
        Open();
}

int TSerial::Handle() const
{
    return fbActive ? int(fPort->handle()) : -1;
}

void TSerial::Open()
{
    if (fbActive)
        Close();
    fsOpenError.clear();
    const QString path = DevicePath();
    fPort->setPortName(path);
    fPort->setBaudRate(HasTermiosConstant(fiBaudrate) ? fiBaudrate : 9600);
    fPort->setDataBits(fDataBits == d7bit ? QSerialPort::Data7 : QSerialPort::Data8);
    fPort->setParity(QtParity(fParity));
    fPort->setStopBits(fStopBits == st2bit ? QSerialPort::TwoStop : QSerialPort::OneStop);
    fPort->setFlowControl(QtFlow(fFlowMode));
    // Qt's error signal for a failed open reaches HandleQtError while fbActive is still false and
    // is ignored there, so the failure is reported once, from here.
    if (!fPort->open(QIODevice::ReadWrite)) {
        const int code = ErrnoOfQtError(int(fPort->error()));
        const QString text = code == EACCES ? QString::fromLocal8Bit(std::strerror(code)) : fPort->errorString();
        fsOpenError = OpenFailureText(fiPort, path, code, text);
        fPort->clearError();
        ReportError(code, fsOpenError);
        return;
    }
    FErrorCode = 0;
    fsErrorText.clear();
    fRxPending.clear();
    fiRxPos = 0;
    fDecoder.Reset();
    // Must precede ApplyTermios, which gets its descriptor from Handle(), and that returns -1
    // while inactive.
    fbActive = true;
    if (!ApplyTermios()) {
        // errno is taken before close() can overwrite it.
        const int code = errno > 0 ? errno : EIO;
        fsOpenError = OpenFailureText(fiPort, path, code, QString::fromLocal8Bit(std::strerror(code)));
        fPort->close();
        fbActive = false;
        ReportError(code, fsOpenError);
        return;
    }
    // Under fcRTS_CTS both lines are left alone. fcRTR_CTS also turns on CRTSCTS, yet its lines
    // are raised here and lowered in Close.
    if (fFlowMode != fcRTS_CTS)
        RaiseLines(true);
    StartModemPoll();
}

void TSerial::ComposeTermios(termios &aTio) const
{
    // Only the fields set below are cleared; the rest of the block, including the speed Qt chose,
    // is kept.
    aTio.c_cflag &= ~tcflag_t(CSIZE | CSTOPB | PARENB | PARODD | CMSPAR | CRTSCTS);
    aTio.c_cflag |= CREAD | CLOCAL | (fDataBits == d7bit ? CS7 : CS8);
    if (fStopBits == st2bit)
        aTio.c_cflag |= CSTOPB;
    if (fParity != paNone)
        aTio.c_cflag |= PARENB;
    // With CMSPAR the parity bit is constant and PARODD selects its value: paMark sets PARENB,
    // PARODD and CMSPAR, paSpace the same without PARODD.
    if (fParity == PaOdd || fParity == paMark)
        aTio.c_cflag |= PARODD;
    if (fParity == paMark || fParity == paSpace)
        aTio.c_cflag |= CMSPAR;
    if (fFlowMode == fcRTS_CTS || fFlowMode == fcRTR_CTS)
        aTio.c_cflag |= CRTSCTS;
    // These input flags would strip, translate or swallow bytes, which binary data cannot
    // tolerate.
    aTio.c_iflag &= ~tcflag_t(ISTRIP | INLCR | IGNCR | ICRNL | IGNPAR | PARMRK | INPCK | IXON | IXOFF | IXANY);
    if (fFlowMode == fcXON_XOF)
        aTio.c_iflag |= IXON | IXOFF;
    // Parity errors are marked in the data and replaced by "?" when read.
    if (fbCheckParity && fParity != paNone)
        aTio.c_iflag |= INPCK | PARMRK;
    aTio.c_cc[VSTART] = 17;
    aTio.c_cc[VSTOP] = 19;
    // With both at zero a read returns at once with whatever is there, even nothing.
    aTio.c_cc[VMIN] = 0;
    aTio.c_cc[VTIME] = 0;
}

// QSerialPort has no words for mark and space parity, marked parity errors,
// the handshake characters or the rates that need BOTHER.
bool TSerial::ApplyTermios()
{
    const int fd = Handle();
    termios tio {};
    if (::tcgetattr(fd, &tio) != 0)
        return false;
    ComposeTermios(tio);
    // Must match the PARMRK flag being applied: with marking on, a data byte 0xFF arrives doubled,
    // and decoding an unmarked stream would misread its 0xFF bytes.
    fbMarkParity = (tio.c_iflag & PARMRK) != 0;
    if (::tcsetattr(fd, TCSANOW, &tio) != 0)
        return false;
    // Comes last because tcsetattr writes the speed held in tio, here the 9600 placeholder, and
    // would undo a custom rate.
    if (!HasTermiosConstant(fiBaudrate))
        return SerialSetCustomBaudrate(fd, fiBaudrate);
    return true;
}

// Pseudo-terminals have no modem lines; failing here is not an error.
void TSerial::RaiseLines(bool bOn)
{
    const int fd = Handle();
    if (fd < 0)
        return;
    fLines->SetDtr(fd, bOn);
    fLines->SetRts(fd, bOn);
}

void TSerial::StartModemPoll()
{
    std::uint32_t bits = 0;
    // This first reading is the baseline, so lines already up at open fire no event. If it fails,
    // the timer is not started.
    fbLinesUsable = fLines->ReadModemStatus(Handle(), bits);
    fiModemBits = bits;
    if (fbLinesUsable)
        fModemTimer->start();
}

void TSerial::PollModemLines()
{
    std::uint32_t bits = 0;
    if (!fbActive || !fLines->ReadModemStatus(Handle(), bits))
        return;
    // XOR leaves the lines that differ: from 1 (CTS) to 6 (DSR and RLSD) gives 7, so CTS is
    // reported off and the other two on.
    const std::uint32_t changed = bits ^ fiModemBits;
    // Ring counts on its rising edge only; its end is not reported.
    const bool ringRose = (changed & mbRing) && (bits & mbRing);
    // Stored before the callbacks, so a handler that calls SignalState sees the new state.
    fiModemBits = bits;
    const std::pair<TModemBits, TSerialSignal> lines[] = { { mbCTS, ssCTS }, { mbDSR, ssDSR }, { mbRLSD, ssRLSD } };
    for (const auto &[bit, signal] : lines)
        if ((changed & bit) && OnSignalChange)
            OnSignalChange(this, signal, (bits & bit) != 0);
    if (ringRose && OnRing)
        OnRing(this);
}

bool TSerial::SignalState(TSerialSignal aSignal) const
{
    // Answers from the last stored reading without asking the driver.
    const TModemBits bit = aSignal == ssCTS ? mbCTS : aSignal == ssDSR ? mbDSR : mbRLSD;
    return (fiModemBits & bit) != 0;
}

void TSerial::SetLines(std::unique_ptr<TSerialLines> aLines)
{
    // aLines must not be null, since calls go through it unchecked. Whether polling runs was
    // decided at open, so a replacement should be in place before activation.
    fLines = std::move(aLines);
}

void TSerial::Close()
{
    fModemTimer->stop();
    if (!fbActive)
        return;
    // Purging and lowering the lines need fbActive still true: the purges would report an error
    // and Handle() would return -1.
    PurgeTx();
    PurgeRx();
    if (fFlowMode != fcRTS_CTS)
        RaiseLines(false);
    // Cleared before the close so that an error Qt signals while closing is ignored by
    // HandleQtError.
    fbActive = false;
    fPort->close();
    fPort->clearError();
    fRxPending.clear();
    fiRxPos = 0;
}

void TSerial::HandleReadyRead()
{
    if (fbMarkParity) {
        // Decoded on arrival, so breaks are noticed even if nobody reads. Without marking, the
        // bytes stay in Qt's buffer until a read.
        fRxPending += fDecoder.Decode(fPort->readAll());
        for (; fDecoder.fiBreaks > 0; --fDecoder.fiBreaks)
            if (OnBreak)
                OnBreak(this);
    }
    // A pull from inside ReadByte or ReadAll hands its bytes to that caller.
    if (OnRxData && !fbPulling)
        OnRxData(this);
}

void TSerial::HandleQtError(int aError)
{
    // A timeout is the normal result of PullDriverBytes finding nothing.
    if (aError == QSerialPort::NoError || aError == QSerialPort::TimeoutError || !fbActive)
        return;
    const int code = ErrnoOfQtError(aError);
    const QString text = fPort->errorString();
    fPort->clearError();
    ReportError(code, text);
}

void TSerial::ReportError(int iCode, const QString &aText)
{
    if (iCode == EINPROGRESS || iCode == EAGAIN)
        return;
    FErrorCode = iCode;
    if (!aText.isEmpty())
        fsErrorText = aText;
    else if (iCode == secTxTooLong)
        fsErrorText = "String too long for Tx buffer";
    else if (iCode < 0)
        fsErrorText = "The port is not active";
    else
        fsErrorText = QString::fromLocal8Bit(std::strerror(iCode));
    // Closed before the notification, so an OnError handler already sees Active() false. Close()
    // is bypassed, which spares a vanished device the purges and line changes.
    if (iCode > 0 && IsDeviceGone(iCode) && fbActive) {
        fModemTimer->stop();
        fbActive = false;
        fPort->close();
    }
    switch (NotifyErrors) {
    case neDialog:
        TMsg::Error("COM%d: %s", { int(fiPort), fsErrorText });
        break;
    case neEvent:
        if (OnError)
            OnError(this);
        break;
    case neNone:
        break;
    }
}

bool TSerial::WaitWritable(int iMilliSeconds)
{
    // An interrupted poll starts again with the full time. A hangup or error without POLLOUT
    // counts as not writable.
    pollfd p { Handle(), POLLOUT, 0 };
    int rc;
    do
        rc = ::poll(&p, 1, iMilliSeconds);
    while (rc < 0 && errno == EINTR);
    return rc > 0 && (p.revents & POLLOUT);
}

// Writes straight to the driver so that nothing of a transmission waits in
// a user-space buffer while the response timer runs.
bool TSerial::WriteRaw(const char *aData, qsizetype aSize, int iOwnCode)
{
    if (!fbActive) {
        ReportError(iOwnCode);
        return false;
    }
    const bool wait = WaitOnFullTxQueue || WaitForTxCompletion;
    if (fPort->bytesToWrite() > 0) {
        // Keep the order behind bytes still queued by an earlier write.
        fPort->write(aData, aSize);
        return true;
    }
    // fiTimeout limits the whole call, not each wait: with 10000 set and 9990 ms gone, the next
    // wait gets 10 ms.
    QElapsedTimer clock;
    clock.start();
    qsizetype done = 0;
    while (done < aSize) {
        const ssize_t n = ::write(Handle(), aData + done, size_t(aSize - done));
        if (n > 0) {
            // The driver may take only part: if 60 of 100 bytes go, the next round offers the
            // remaining 40 from offset 60.
            done += n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN) {
            ReportError(errno);
            return false;
        }
        // The remainder is left to Qt, which sends it from the event loop. True then means
        // accepted, not sent.
        if (!wait) {
            fPort->write(aData + done, aSize - done);
            return true;
        }
        const int left = fiTimeout - int(clock.elapsed());
        if (left <= 0 || !WaitWritable(left)) {
            // Bytes the driver took before the timeout are not recalled, so part of the data may
            // still go out.
            ReportError(ETIMEDOUT);
            return false;
        }
    }
    // Posted so that the handler never runs inside the write call. By then the port may be closed
    // or hold new data, hence the second check.
    if (OnTxEmpty)
        QTimer::singleShot(0, this, [this] {
            if (fbActive && TxQueueLevel() == 0 && OnTxEmpty)
                OnTxEmpty(this);
        });
    return true;
}

bool TSerial::WriteByte(std::uint8_t aByte)
{
    const char c = char(aByte);
    return WriteRaw(&c, 1, secWriteByte);
}

bool TSerial::WriteStream(const QByteArray &aStream)
{
    return WriteRaw(aStream.constData(), aStream.size(), secWriteStream);
}

// Bytes still in the driver are fetched without waiting, so a caller that
// polls sees them even before the event loop has run.
void TSerial::PullDriverBytes()
{
    if (fPort->bytesAvailable() > 0)
        return;
    // waitForReadyRead can emit readyRead and so run HandleReadyRead before it returns; the flag
    // holds back OnRxData meanwhile.
    fbPulling = true;
    fPort->waitForReadyRead(0);
    fbPulling = false;
    if (fPort->error() == QSerialPort::TimeoutError)
        fPort->clearError();
}

QByteArray TSerial::TakeChunk()
{
    // readAll empties Qt's buffer, so no byte meets the decoder twice. Breaks found here stay
    // counted until HandleReadyRead next runs.
    const QByteArray chunk = fPort->readAll();
    return fbMarkParity ? fDecoder.Decode(chunk) : chunk;
}

int TSerial::ReadByte(std::uint8_t &aByte)
{
    if (!fbActive) {
        ReportError(secReadByte);
        return 0;
    }
    if (fiRxPos >= fRxPending.size()) {
        PullDriverBytes();
        // With marking on, the pull may have appended to fRxPending through HandleReadyRead. If 4
        // bytes were read and 3 arrived, mid(4) keeps those 3 ahead of the new chunk.
        fRxPending = fRxPending.mid(fiRxPos) + TakeChunk();
        fiRxPos = 0;
    }
    if (fiRxPos >= fRxPending.size())
        return 0;
    // Moving the position instead of removing the byte avoids shifting the array on each read.
    aByte = static_cast<std::uint8_t>(fRxPending.at(fiRxPos++));
    return 1;
}

QByteArray TSerial::ReadAll()
{
    if (!fbActive) {
        ReportError(secReadStream);
        return {};
    }
    PullDriverBytes();
    // Must follow the pull, which can itself add to fRxPending.
    QByteArray out = fRxPending.mid(fiRxPos) + TakeChunk();
    fRxPending.clear();
    fiRxPos = 0;
    return out;
}

int TSerial::RxQueueLevel() const
{
    if (!fbActive)
        return 0;
    int inDriver = 0;
    if (::ioctl(Handle(), TIOCINQ, &inDriver) != 0)
        inDriver = 0;
    // Bytes not yet decoded count with their marks: a damaged byte is 3 in the driver but 1 once
    // read, so the level can exceed what reads deliver.
    return int(fRxPending.size() - fiRxPos + fPort->bytesAvailable()) + inDriver;
}

int TSerial::TxQueueLevel() const
{
    if (!fbActive)
        return 0;
    int inDriver = 0;
    if (::ioctl(Handle(), TIOCOUTQ, &inDriver) != 0)
        inDriver = 0;
    // Bytes can wait in Qt's buffer and in the driver; a failed ioctl counts the driver's share as
    // 0.
    return int(fPort->bytesToWrite()) + inDriver;
}

bool TSerial::PurgeTx()
{
    if (!fbActive) {
        ReportError(secPurgeTx);
        return false;
    }
    return fPort->clear(QSerialPort::Output);
}

bool TSerial::PurgeRx()
{
    if (!fbActive) {
        ReportError(secPurgeRx);
        return false;
    }
    fRxPending.clear();
    fiRxPos = 0;
    // Otherwise half a mark from the dropped data would be joined to the next byte received.
    // Breaks not yet reported are dropped as well.
    fDecoder.Reset();
    return fPort->clear(QSerialPort::Input);
}

bool TSerial::SetDtr(bool bOn)
{
    // DTR and RTS share one code, so ErrorCode() does not tell which was attempted on an inactive
    // port.
    return ApplyLine(secSetSignal, &TSerialLines::SetDtr, bOn);
}

bool TSerial::SetRts(bool bOn)
{
    return ApplyLine(secSetSignal, &TSerialLines::SetRts, bOn);
}

bool TSerial::SetBreak(bool bOn)
{
    return ApplyLine(secBreak, &TSerialLines::SetBreak, bOn);
}

// On an inactive port the operation reports its own code; a failing ioctl
// reports errno.
bool TSerial::ApplyLine(int iInactiveCode, bool (TSerialLines::*aSet)(int, bool), bool bOn)
{
    if (!fbActive) {
        ReportError(iInactiveCode);
        return false;
    }
    if (((*fLines).*aSet)(Handle(), bOn))
        return true;
    // The EIO fallback covers a TSerialLines that fails without setting errno; ReportError then
    // treats the device as gone and closes the port.
    ReportError(errno > 0 ? errno : EIO);
    return false;
}
