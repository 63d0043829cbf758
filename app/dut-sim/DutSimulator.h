#pragma once

// A device under test that answers a small line protocol on the master side
// of a pseudo-terminal; a port device opens the slave side by its path.
//
// Requests end with CR or LF (empty lines are ignored); every answer ends
// with CR LF:
//   *IDN?        TEVRIN,DUT-SIM,<serial>,<firmware>
//   FW?          <firmware>
//   SN?          <serial>
//   MEAS:VOLT?   the supply voltage, e.g. 5.02
//   MEAS:CURR?   the current draw, e.g. 0.125
//   ECHO <text>  <text>
//   SN=<text>    OK, and <text> is the serial from now on (a unit programmed)
//   *RST         OK
//   anything else ERR

#include "SimPty.h"

#include <QByteArray>
#include <QFile>
#include <QObject>
#include <QString>

class QSocketNotifier;

struct TDutSettings {
    QString fsSerial = QStringLiteral("SN000017");
    QString fsFirmware = QStringLiteral("1.4.2");
    QString fsVoltage = QStringLiteral("5.02");
    QString fsCurrent = QStringLiteral("0.125");
    int fiReplyDelayMs = 0;
    // Each request line received is appended to this file (none: empty).
    QString fsLogFile;
};

// The answer to one request line, without the line end; "SN=" changes the
// serial in aSettings.
QByteArray DutAnswer(TDutSettings &aSettings, const QByteArray &aRequest);

class TDutSimulator : public QObject
{
    Q_OBJECT
public:
    explicit TDutSimulator(const TDutSettings &aSettings, QObject *aParent = nullptr);
    ~TDutSimulator() override;

    // Creates the pseudo-terminal; false with ErrorText set on failure.
    bool Start();
    QString SlavePath() const { return fPty.fsSlavePath; }
    QString ErrorText() const { return fsError; }

private:
    void ReadRequests();
    void Reply(const QByteArray &aAnswer);

    TDutSettings fSettings;
    TSimPty fPty;
    QSocketNotifier *fNotifier = nullptr;
    QByteArray fLine;
    QFile fLog;
    QString fsError;
};
