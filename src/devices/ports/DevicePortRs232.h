#pragma once

// The RS232 port device: a port device on a COM port.
// Device.Create(RS232; name; response timeout ms; COM number; baud rate;
// send byte interval ms).

#include "devices/ports/DevicePortBase.h"
#include "links/Serial.h"

#include <functional>
#include <memory>

class TDevicePortRs232 : public TDevicePortBase
{
public:
    TDevicePortRs232();
    ~TDevicePortRs232() override;

    static QString KeyName() { return QStringLiteral("RS232"); }
    // The COM numbers a declaration may give: 1 to this.
    static constexpr int kLastCom = 255;
    // Enters the type keyword in the device registry.
    static void Register();

    void Info(QString &sName, QString &sVersion) const override;
    void Init(const QString &aDefinition) override;
    void SendStream(const QByteArray &aStream, int iTimeout) override;
    void Open() override;
    void Close() override;

    TSerial *Serial() const { return fSerial.get(); }
    int SendByteInterval() const { return fiSendByteInterval; }
    int ComNumber() const { return fSerial->Port(); }

    // The pause after each byte when the send byte interval is above 1 ms;
    // tests record it instead of sleeping.
    std::function<void(int iMilliSeconds)> fPause;

private:
    void Transmit(const QByteArray &aStream);
    void ReceiveData();
    void SerialError();

    std::unique_ptr<TSerial> fSerial;
    int fiSendByteInterval = 0;
};
