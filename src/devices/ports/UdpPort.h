#pragma once

// The UDP port device (type key "UDP"): datagrams to one destination,
// received on a local listening port.

#include "devices/ports/DevicePortBase.h"
#include "links/OrvIpUtils.h"

#include <QByteArray>
#include <QString>

#include <memory>

class TUdpSocket;

class TDevicePortUdp : public TDevicePortBase
{
public:
    TDevicePortUdp();
    ~TDevicePortUdp() override;

    static QString KeyName() { return QStringLiteral("UDP"); }
    void Info(QString &sName, QString &sVersion) const override;
    void Init(const QString &aDefinition) override;
    void SendStream(const QByteArray &aStream, int iTimeout) override;
    void Open() override;
    void Close() override;
    bool Instruct(const QString &aStatement) override;

    const TOrvIpAddress &Address() const { return fAddress; }
    quint16 ListeningPort() const { return fwListeningPort; }
    bool IsOpen() const { return bool(fUdp); }

private:
    void UpdatePortId();
    static QString TrafficLine(const QString &aHost, quint16 aPort, const QString &aDirection);
    void DestinationChanged();
    bool IsFromDestination(quint16 aPeerPort) const;
    void Receive(const QString &aPeerIp, quint16 aPeerPort, const QByteArray &aData);
    void SocketFailed(const QString &aMessage, int iCode);

    std::unique_ptr<TUdpSocket> fUdp;
    TOrvIpAddress fAddress;
    quint16 fwListeningPort = 0;
    bool fbBroadcastDestination = false;
    QHostAddress fDestination; // fAddress.IPv4 parsed, null for a host name
};

// Adds "UDP" to the device type keywords.
void RegisterUdpPortType();
