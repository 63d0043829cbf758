/*
 * Carries a port device's requests and responses over an FTDI chip through the driver layer. Init
 * resolves the identification to a serial number and a USB location, and Open uses one of the two
 * to open the chip. SendStream then writes requests, while the chip's callback leads arrivals
 * through ReceiveData into the receive buffer and on to the waiting command. Modem lines and CBUS
 * pins are driven apart from this traffic, through Instruct.
 */
#include "DevicePortFtdi.h"

#include "foundation/CommaSeparatedValue.h"
#include "foundation/Format.h"
#include "links/FtdiDetector.h"

#include <QStringBuilder>

TDevicePortFtdi::TDevicePortFtdi()
{
    // Without the driver fFtdi stays null for the life of the device: Init and Open raise,
    // Instruct and SendStream report a closed port through IsOpen, and Close skips the chip.
    if (TFtdiD2xxBase::Available()) {
        fFtdi = std::make_unique<TFtdiRs232>();
        fFtdi->OnRxData = [this](void *) { ReceiveData(); };
        fFtdi->OnError = [this](void *) { DeviceLost(); };
    }
}

// The chip object joins its poll thread and drops what it had posted, so
// nothing reaches this device once it is gone.
TDevicePortFtdi::~TDevicePortFtdi()
{
    // Both callbacks capture this, so they are detached before the chip object shuts down and can
    // no longer reach a device that is being destroyed.
    if (fFtdi) {
        fFtdi->OnRxData = nullptr;
        fFtdi->OnError = nullptr;
    }
    fFtdi.reset();
}

void TDevicePortFtdi::Info(QString &sName, QString &sVersion) const
{
    sName = QStringLiteral("Port: FTDI");
    sVersion = QStringLiteral("V2.20.07");
}

void TDevicePortFtdi::Init(const QString &aDefinition)
{
    TMsg::Debug(QStringLiteral("TDevicePortFtdi.Init: ") + aDefinition);
    if (!fFtdi)
        throw EMsg(QStringLiteral("FTDI D2xx driver not found!"), 0x22010A, 0);
    // For "FTDI; dev; 500; SN:AB12; 115200" the base takes the 500 and this method the two
    // parameters after it.
    TDevicePortBase::Init(aDefinition);
    TCommaSeparatedValue csv;
    csv.SetStringLineWithLast(aDefinition);
    fFtdi->SetBaudrate(std::uint32_t(csv.GetInteger(4)));
    TFtdiDetector *detector = TFtdiDetector::Instance();
    if (!detector->Find(csv.GetValueTrimmed(3)))
        throw EMsg(detector->ErrorText(), 0x220114, 0);
    // Both are kept because Open chooses between them. FsPortId changes from "?" to the detector's
    // text, which later messages show.
    fsDevSerialNo = detector->DeviceSerialNo();
    fdwUsbLocationId = detector->UsbLocationId();
    FsPortId = detector->DeviceIndication();
}

void TDevicePortFtdi::Open()
{
    if (!fFtdi)
        throw EMsg(QStringLiteral("FTDI D2xx driver not found!"), 0x22010A, 0);
    // Opening twice only warns; the base's Open still runs and clears the receive buffer.
    if (fFtdi->IsOpen()) {
        TMsg::Warning(QStringLiteral("FTDI device %s already open."), { FsPortId });
    } else {
        // A chip without a serial number cannot be told from another one by
        // it: its location names it.
        const EDeviceOpenSteps step = fsDevSerialNo.isEmpty()
            ? fFtdi->OpenEx(TFtdiD2xxBase::LocationIdToText(fdwUsbLocationId), ftOpenByLocation)
            : fFtdi->OpenEx(fsDevSerialNo, ftOpenBySerialNumber);
        if (step != eoOpened)
            RaiseOpenError(step);
    }
    TDevicePortBase::Open();
}

// Turns the step at which OpenEx stopped into an exception. Every case throws, so Open does not
// reach the base's Open with a chip that failed to open.
void TDevicePortFtdi::RaiseOpenError(EDeviceOpenSteps eStep)
{
    const int status = fFtdi->LastError();
    switch (eStep) {
    case eoSetBaudrate:
        throw EMsg(QStringLiteral("Invalid baudrate \"%d\" for FTDI device at %s!"),
            { std::int64_t(fFtdi->Baudrate()), FsPortId }, 0x22030D, status);
    case eoResetDevice:
        throw EMsg(QStringLiteral("FTDI device reset failed at %s!"), { FsPortId }, 0x22030E, status);
    case eoOpenDevice:
        throw EMsg(QStringLiteral("No FTDI device found at %s!"), { FsPortId }, 0x22030F, status);
    case eoOpening:
        throw EMsg(QStringLiteral("Unknown FTDI device failure at %s!"), { FsPortId }, 0x220310, status);
    default:
        throw EMsg(0x220314, int(eStep));
    }
}

void TDevicePortFtdi::Close()
{
    // With no chip object the base part still runs, so a command left waiting is concluded in that
    // case too.
    if (fFtdi)
        fFtdi->Close();
    TDevicePortBase::Close();
}

// A closed port, an unknown statement and a refused driver call give false and an error text; an
// unreadable CBUS mask raises instead.
bool TDevicePortFtdi::Instruct(const QString &aStatement)
{
    if (!IsOpen()) {
        SetErrorText(QStringLiteral("Port is not open!"));
        TMsg::Error(QStringLiteral("Port %s is not open!"), { FsPortId });
        return false;
    }
    static const struct {
        const char *sName;
        EModemSignal eSignal;
        bool bState;
    } cLines[] = {
        { "SetDTR", emDTR, true },
        { "ClrDTR", emDTR, false },
        { "SetRTS", emRTS, true },
        { "ClrRTS", emRTS, false },
    };
    for (const auto &line : cLines)
        if (aStatement.compare(QLatin1String(line.sName), Qt::CaseInsensitive) == 0)
            return DriverResult(fFtdi->SetSignal(line.eSignal, line.bState), aStatement);
    // Case counts here, unlike for the line names above: "cbbb[1]" ends as an unknown statement.
    if (aStatement.startsWith(QLatin1String("CBBB")))
        return SetCbus(aStatement);
    SetErrorText(QStringLiteral("Unknown statement!"));
    TMsg::Error(QStringLiteral("Unknown statement: ") + aStatement);
    return false;
}

namespace {

// The text between the first "[" and the "]" that closes it; empty when
// either is missing.
QString BracketText(const QString &aText)
{
    // For "CBBB[a[1]]" the depth runs 1, 2, 1, 0 and the result is "a[1]".
    const qsizetype open = aText.indexOf(QLatin1Char('['));
    if (open < 0)
        return QString();
    int depth = 0;
    for (qsizetype i = open; i < aText.size(); ++i) {
        if (aText[i] == QLatin1Char('['))
            ++depth;
        else if (aText[i] == QLatin1Char(']') && --depth == 0)
            return aText.mid(open + 1, i - open - 1);
    }
    return QString();
}

} // namespace

bool TDevicePortFtdi::SetCbus(const QString &aStatement)
{
    int mask = 0;
    if (!TryStrToInt(BracketText(aStatement), mask))
        throw EMsg(QStringLiteral("Invalid CBUS statement \"%s\"!"), { aStatement }, 0x220000, 0);
    // Only the low eight bits reach the chip: 300 (0x12C) becomes 44 (0x2C).
    return DriverResult(fFtdi->SetBitMode(std::uint8_t(mask & 0xFF), ftBitModeCbus), aStatement);
}

// A refused driver call fails the step with a text that names it.
bool TDevicePortFtdi::DriverResult(bool bOk, const QString &aStatement)
{
    if (!bOk) {
        SetErrorTextFmt(
            QStringLiteral("%s failed at %s (driver status %d)!"), { aStatement, FsPortId, fFtdi->LastError() });
        TMsg::Error(ErrorText());
    }
    return bOk;
}

void TDevicePortFtdi::SendStream(const QByteArray &aStream, int iTimeout)
{
    // No timer runs yet, so the result is fired here; the waiting command learns of the closed
    // port at once.
    if (!IsOpen()) {
        SetErrorText(QStringLiteral("Port is not open!"));
        TMsg::Error(QStringLiteral("Port %s is not open!"), { FsPortId });
        FireResult();
        return;
    }
    // Cleared before the write, so that the rest of an earlier reply is not taken for this answer;
    // clearing after it could lose a fast reply.
    FRxData.Clear();
    StartTimer(iTimeout);
    // The wait is already armed, so an empty stream just listens for the given time.
    if (aStream.isEmpty()) {
        TMsg::Trace(QStringLiteral("FTDI %s: No command wait for data only"), { FsPortId });
        return;
    }
    if (fFtdi->WriteStream(aStream)) {
        TraceStream(
            aStream, 0, [this]() -> QString { return QStringLiteral("FTDI ") % FsPortId % QStringLiteral(": >"); });
    } else {
        // The waiting command fails with this text at the next arrival or
        // at its timeout.
        SetErrorText(QStringLiteral("Data not send completely!"));
        TMsg::Error(QStringLiteral("FDTI %s: Data not send completely!"), { FsPortId });
    }
    RenewWait(iTimeout);
}

void TDevicePortFtdi::ReceiveData()
{
    QByteArray bytes;
    fFtdi->ReadWaiting(bytes);
    // A notice that finds no bytes ends here, and the waiting command is not called back without
    // new data.
    if (bytes.isEmpty())
        return;
    // With 10 bytes buffered and 4 arriving, position is 10: only the new bytes are traced, while
    // the command judges the whole buffer.
    const qsizetype position = AppendRxData(bytes);
    TraceStream(FRxData.Data, position,
        [this]() -> QString { return QStringLiteral("FTDI ") % FsPortId % QStringLiteral(": <"); });
    FireResult();
}

// The chip has closed itself after a failing status (unplugged, say): the
// next send reports the closed port.
void TDevicePortFtdi::DeviceLost()
{
    // This only logs. A command waiting at this moment is left to its response timer.
    TMsg::Error(QStringLiteral("FTDI %s: device closed after driver status %d!"), { FsPortId, fFtdi->ErrorCode() });
}
