#pragma once

// Mirrors a port's traffic to a UDP destination for a tool to watch, and
// passes text that tool sends back into the port.

#include "foundation/MemoryStream.h"
#include "links/OrvIpUtils.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>

class TCommaSeparatedValue;
class TUdpSocket;

class TPortMonitor
{
public:
    using TInjectDataEvent = std::function<void(const QString &aText)>;

    TPortMonitor();
    ~TPortMonitor();
    TPortMonitor(const TPortMonitor &) = delete;
    TPortMonitor &operator=(const TPortMonitor &) = delete;

    // The Monitor.Initialize line: 1 "UDP", 2 destination, 3 listening port,
    // 4 options ("Verbose", "Silent"). False on a bad line, logged.
    bool Init(const QString &aCfg);
    bool Init(const TCommaSeparatedValue &aCfg);
    bool Open();
    bool Close();
    bool IsOpen() const { return bool(fUdp); }
    void Display(const QByteArray &aBytes);
    void Display(const TMemoryStream &aStream, qsizetype aPosition);

    const TOrvIpAddress &Address() const { return fAddress; }
    int ListeningPort() const { return fiListeningPort; }
    // The port the socket is bound to while open (the system's choice for 0).
    quint16 BoundPort() const;
    QHostAddress BoundAddress() const;
    bool Silent() const { return fbSilent; }
    bool Verbose() const { return fbVerbose; }

    TInjectDataEvent FOnInjectData;

private:
    bool InitFrom(const TCommaSeparatedValue &aCfg, const QString &aLine);
    void Receive(const QString &aPeerIp, quint16 aPeerPort, const QByteArray &aData);
    void SocketFailed(const QString &aMessage, int iCode);
    bool IsFromDestination(const QString &aPeerIp) const;

    std::unique_ptr<TUdpSocket> fUdp;
    TOrvIpAddress fAddress;
    int fiListeningPort = 0;
    bool fbSilent = false;
    bool fbVerbose = false;
};
