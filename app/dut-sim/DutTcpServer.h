#pragma once

// The simulated device under test on TCP: the same line protocol as on the
// pseudo-terminal, and "STATUS?" answered with one JSON line, e.g.
//   {"status":"OK","serial":"SN000017","firmware":"1.4.2","supply":5.02,
//    "current":0.125,"uptime":"12:30"}

#include "DutSimulator.h"

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QString>

class QTcpServer;
class QTcpSocket;

// The JSON status line, without the line end.
QByteArray DutStatusJson(const TDutSettings &aSettings);

class TDutTcpServer : public QObject
{
    Q_OBJECT
public:
    explicit TDutTcpServer(const TDutSettings &aSettings, QObject *aParent = nullptr);

    // Listens on aAddress:iPort (0: a free port); false with ErrorText set.
    bool Start(const QHostAddress &aAddress, quint16 iPort);
    quint16 Port() const;
    QString ErrorText() const { return fsError; }

private:
    void Accept();
    void ReadRequests(QTcpSocket *aSocket);

    TDutSettings fSettings;
    QTcpServer *fServer = nullptr;
    QString fsError;
};
