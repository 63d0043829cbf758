/*
 * Request lines from any number of TCP clients are answered from one set of settings, by DutAnswer
 * or, for STATUS?, as JSON. Start begins the listening, Accept hooks up each new socket, and
 * ReadRequests runs whenever a socket has new bytes. No line buffer is kept here, so the requests
 * of different clients cannot mix.
 */
#include "DutTcpServer.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

QByteArray DutStatusJson(const TDutSettings &aSettings)
{
    // Supply and current become JSON numbers: the text "5.02" gives 5.02, and a text that is no
    // number gives 0.
    const QJsonObject status {
        { QStringLiteral("status"), QStringLiteral("OK") },
        { QStringLiteral("serial"), aSettings.fsSerial },
        { QStringLiteral("firmware"), aSettings.fsFirmware },
        { QStringLiteral("supply"), aSettings.fsVoltage.toDouble() },
        { QStringLiteral("current"), aSettings.fsCurrent.toDouble() },
        { QStringLiteral("uptime"), QStringLiteral("12:30") },
    };
    return QJsonDocument(status).toJson(QJsonDocument::Compact);
}

TDutTcpServer::TDutTcpServer(const TDutSettings &aSettings, QObject *aParent)
    : QObject(aParent)
    , fSettings(aSettings)
    , fServer(new QTcpServer(this))
{
    connect(fServer, &QTcpServer::newConnection, this, &TDutTcpServer::Accept);
}

bool TDutTcpServer::Start(const QHostAddress &aAddress, quint16 iPort)
{
    if (fServer->listen(aAddress, iPort))
        return true;
    fsError = QStringLiteral("Cannot listen on TCP port %1: %2").arg(iPort).arg(fServer->errorString());
    return false;
}

quint16 TDutTcpServer::Port() const
{
    return fServer->serverPort();
}

void TDutTcpServer::Accept()
{
    while (QTcpSocket *socket = fServer->nextPendingConnection()) {
        // The server owns its sockets, so without this a closed one would stay in memory until the
        // server goes.
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { ReadRequests(socket); });
    }
}

// Requests end with CR or LF; a request cut between two segments waits for
// its line end in the socket's own buffer.
void TDutTcpServer::ReadRequests(QTcpSocket *aSocket)
{
    while (true) {
        // Peeking leaves the bytes in the socket, so an incomplete request is seen again in full
        // at the next readyRead.
        const QByteArray pending = aSocket->peek(aSocket->bytesAvailable());
        const qsizetype cr = pending.indexOf('\r');
        const qsizetype lf = pending.indexOf('\n');
        // The earlier of the two line ends counts. For "SN?\r\n" cr is 3 and lf is 4, so four
        // bytes are read; the LF left over makes an empty request in the next round and is
        // skipped.
        const qsizetype end = cr < 0 ? lf : (lf < 0 ? cr : std::min(cr, lf));
        if (end < 0)
            return;
        const QByteArray request = aSocket->read(end + 1).trimmed();
        if (request.isEmpty())
            continue;
        const QByteArray answer
            = (request == "STATUS?" ? DutStatusJson(fSettings) : DutAnswer(fSettings, request)) + "\r\n";
        // The client may disconnect during the delay; the guarded pointer is then null and the
        // answer is dropped.
        QPointer<QTcpSocket> socket(aSocket);
        if (fSettings.fiReplyDelayMs > 0)
            QTimer::singleShot(fSettings.fiReplyDelayMs, this, [socket, answer] {
                if (socket)
                    socket->write(answer);
            });
        else
            aSocket->write(answer);
    }
}
