#pragma once

// A simulated MS8218 multimeter: sends one 8-byte frame every interval on the
// master side of a pseudo-terminal, as the meter sends its readings without
// being asked. The reading is scripted: mode code, display counts with their
// decimal exponent, overload, and a value that settles after some seconds.

#include "SimPty.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QString>

#include <cstdint>

class QTimer;

struct TMeterSettings {
    int fiModeCode = 2; // Volt DC
    int fiCounts = 15000; // the five display digits, signed
    int fiExponent = 0; // decimal exponent 0..15
    bool fbOverload = false;
    bool fbAutoRange = false;
    int fiSettleSeconds = 0; // until then the display shows fiStartCounts
    int fiStartCounts = 0;
    int fiIntervalMs = 500;
};

// One frame for a display of iCounts (-99999..99999).
QByteArray MeterFrame(const TMeterSettings &aSettings, int iCounts);

class TMeterSimulator : public QObject
{
    Q_OBJECT
public:
    explicit TMeterSimulator(const TMeterSettings &aSettings, QObject *aParent = nullptr);

    // Creates the pseudo-terminal and starts sending; false with ErrorText.
    bool Start();
    QString SlavePath() const { return fPty.fsSlavePath; }
    QString ErrorText() const { return fsError; }

private:
    void SendFrame();

    TMeterSettings fSettings;
    TSimPty fPty;
    QTimer *fTimer = nullptr;
    QElapsedTimer fClock;
    QString fsError;
};
