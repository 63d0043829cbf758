#pragma once

// The FTDI port device: a port device on a USB chip of FTDI, reached through
// the FTDI driver layer without a serial device node. It also drives the
// DTR and RTS lines and the chip's CBUS pins in bit-bang mode.
// Device.Create(FTDI; name; response timeout ms; identification; baud rate)
// with the identification USB<location id>, SN:<serial number> or
// DS:<description>.

#include "devices/ports/DevicePortBase.h"
#include "links/FtdiD2xx.h"

#include <memory>

class TDevicePortFtdi : public TDevicePortBase
{
public:
    TDevicePortFtdi();
    ~TDevicePortFtdi() override;

    static QString KeyName() { return QStringLiteral("FTDI"); }

    void Info(QString &sName, QString &sVersion) const override;
    void Init(const QString &aDefinition) override;
    void SendStream(const QByteArray &aStream, int iTimeout) override;
    void Open() override;
    void Close() override;
    // SetDTR, ClrDTR, SetRTS, ClrRTS (any case) and CBBB[mask].
    bool Instruct(const QString &aStatement) override;

    // Null when no FTDI driver is available.
    TFtdiRs232 *Ftdi() const { return fFtdi.get(); }
    QString DeviceSerialNo() const { return fsDevSerialNo; }
    std::uint32_t UsbLocationId() const { return fdwUsbLocationId; }

private:
    bool IsOpen() const { return fFtdi && fFtdi->IsOpen(); }
    void RaiseOpenError(EDeviceOpenSteps eStep);
    bool SetCbus(const QString &aStatement);
    bool DriverResult(bool bOk, const QString &aStatement);
    void ReceiveData();
    void DeviceLost();

    std::unique_ptr<TFtdiRs232> fFtdi;
    QString fsDevSerialNo;
    std::uint32_t fdwUsbLocationId = 0;
};
