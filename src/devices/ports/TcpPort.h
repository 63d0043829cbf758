#pragma once

// The TCP client port device (type key "TCP.Client"): one connection to one
// server, opened by the Open function and kept until Close.

#include "devices/ports/DevicePortBase.h"
#include "links/OrvIpUtils.h"

#include <QByteArray>
#include <QString>

#include <memory>

class TTcpClient;

class TDevicePortTcp : public TDevicePortBase
{
public:
    TDevicePortTcp();
    ~TDevicePortTcp() override;

    static QString KeyName() { return QStringLiteral("TCP.Client"); }
    void Info(QString &sName, QString &sVersion) const override;
    void Init(const QString &aDefinition) override;
    void SendStream(const QByteArray &aStream, int iTimeout) override;
    // Waits for the connection while the event loop runs, up to
    // ConnectTimeoutMs; a refused connection ends the wait at once.
    void Open() override;
    void Close() override;
    bool Instruct(const QString &aStatement) override;

    const TOrvIpAddress &Address() const { return fAddress; }
    TTcpClient &Client() { return *fClient; }

    int ConnectTimeoutMs = 6000;

private:
    void UpdatePortId();
    void Received();
    void StateChanged();

    std::unique_ptr<TTcpClient> fClient;
    TOrvIpAddress fAddress;
};

// Adds "TCP.Client" to the device type keywords.
void RegisterTcpPortType();
