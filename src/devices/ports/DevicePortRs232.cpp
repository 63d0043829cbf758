/*
 * Runs a port device over a serial COM port. Init sets up the line from the definition, Open
 * attaches the receive callback and activates the port, and SendStream arms the wait and
 * transmits, in one go or byte by byte. Arrivals pass through ReceiveData into the receive buffer
 * and on to the waiting command, while line errors pass through SerialError, which makes that
 * command conclude. The error callback stays attached from construction to destruction, the
 * receive callback only from Open to Close.
 */
#include "DevicePortRs232.h"

#include "engine/DeviceList.h"
#include "foundation/CommaSeparatedValue.h"

#include <QStringBuilder>

#include <QThread>

TDevicePortRs232::TDevicePortRs232()
    : fPause([](int iMilliSeconds) { QThread::msleep(unsigned(iMilliSeconds)); })
    , fSerial(std::make_unique<TSerial>())
{
    FsPortId = QStringLiteral("COM?");
    fSerial->SetDataBits(d8bit);
    fSerial->NotifyErrors = neEvent;
    fSerial->OnError = [this](void *) { SerialError(); };
}

TDevicePortRs232::~TDevicePortRs232()
{
    fSerial->OnRxData = nullptr;
    fSerial->OnError = nullptr;
}

void TDevicePortRs232::Register()
{
    TDeviceTypes::Register(KeyName(), [] { return std::make_unique<TDevicePortRs232>(); });
}

void TDevicePortRs232::Info(QString &sName, QString &sVersion) const
{
    sName = QStringLiteral("Port: RS232");
    sVersion = QStringLiteral("V2.20.10");
}

void TDevicePortRs232::Init(const QString &aDefinition)
{
    TMsg::Debug(QStringLiteral("TDevicePortRs232.Init: ") + aDefinition);
    TCommaSeparatedValue csv;
    csv.SetStringLineWithLast(aDefinition);
    // The timeout is read here; the base's Init is not called. "RS232; dev; 500; 3; 9600; 2" gives
    // 500 ms, COM3, 9600 bps and 2 ms between bytes.
    SetTimer(csv.GetInteger(2));
    fSerial->SetBaudrate(csv.GetInteger(4));
    fiSendByteInterval = csv.GetInteger(5);
    const int com = csv.GetInteger(3);
    // Checked before the cast to eight bits, which would turn 257 into COM1.
    if (com < 1 || com > kLastCom)
        throw Exception(QStringLiteral("COM%d is not valid!"), { com });
    fSerial->SetPort(std::uint8_t(com));
    FsPortId = Format(QStringLiteral("COM%d"), { com });
    TMsg::Trace(QStringLiteral("Device RS232: %s, %d bps, SBI=%dms, Timeout=%dms"),
        { FsPortId, fSerial->Baudrate(), fiSendByteInterval, TimerInterval() });
}

void TDevicePortRs232::Open()
{
    // Set on every Open because Close removes it, and before activation so that the first bytes
    // already find a receiver.
    fSerial->OnRxData = [this](void *) { ReceiveData(); };
    if (fSerial->Active()) {
        TMsg::Warning(QStringLiteral("%s already open"), { FsPortId });
    } else {
        fSerial->SetActive(true);
        // Success is judged by the state after the call, not by a return value.
        if (!fSerial->Active()) {
            const QString reason = fSerial->OpenErrorText();
            throw Exception(reason.isEmpty() ? Format(QStringLiteral("Failed to open %s!"), { FsPortId }) : reason);
        }
    }
    TDevicePortBase::Open();
}

void TDevicePortRs232::Close()
{
    // Detached first, so that no arrival reaches the waiting command while the port shuts down.
    fSerial->OnRxData = nullptr;
    fSerial->SetActive(false);
    if (fSerial->Active())
        throw Exception(QStringLiteral("Failed to close %s!"), { FsPortId });
    TDevicePortBase::Close();
}

void TDevicePortRs232::SendStream(const QByteArray &aStream, int iTimeout)
{
    if (!fSerial->Active()) {
        SetErrorText(QStringLiteral("Port is not open!"));
        TMsg::Error(QStringLiteral("Port %d is not open!"), { ComNumber() });
        FireResult();
        return;
    }
    FRxData.Clear();
    StartTimer(iTimeout);
    if (aStream.isEmpty()) {
        TMsg::Trace(QStringLiteral("%s: No command wait for data only"), { FsPortId });
        return;
    }
    Transmit(aStream);
    TraceStream(aStream, 0, [this]() -> QString { return FsPortId % QStringLiteral(": >"); });
    // 100 bytes at a 10 ms interval take at least 1000 ms, longer than a 500 ms timeout; the
    // renewal grants the full 500 ms after the last byte.
    RenewWait(iTimeout);
}

void TDevicePortRs232::Transmit(const QByteArray &aStream)
{
    // An interval of 0 or less writes everything at once, 1 writes single bytes without a pause,
    // and 2 or more pauses after each byte, the last one included.
    if (fiSendByteInterval <= 0) {
        fSerial->WriteStream(aStream);
        return;
    }
    for (const char c : aStream) {
        if (!fSerial->WriteByte(std::uint8_t(c)))
            return;
        if (fiSendByteInterval > 1)
            fPause(fiSendByteInterval);
    }
}

void TDevicePortRs232::ReceiveData()
{
    const QByteArray bytes = fSerial->ReadAll();
    if (bytes.isEmpty())
        return;
    const qsizetype position = AppendRxData(bytes);
    TraceStream(FRxData.Data, position, [this]() -> QString { return FsPortId % QStringLiteral(": <"); });
    FireResult();
}

void TDevicePortRs232::SerialError()
{
    // Code 0 means there is no error number to show, so the texts omit it. Either way the command
    // concludes at the next timer tick, not inside this callback.
    const int code = fSerial->ErrorCode();
    if (code != 0) {
        TMsg::Error(QStringLiteral("%s system error code %d!"), { FsPortId, code });
        TMsg::Debug(fSerial->ErrorText());
        ChannelError(Format(QStringLiteral("%s error: %d!"), { FsPortId, code }));
    } else {
        TMsg::Error(QStringLiteral("%s system error!"), { FsPortId });
        ChannelError(Format(QStringLiteral("%s error!"), { FsPortId }));
    }
}
