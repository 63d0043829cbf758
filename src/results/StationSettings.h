#pragma once

// Who ran a run where, and where its record goes: the station's settings
// "Station" (default: the host name), "Socket" (which fixture of the station,
// default 0), "SerialVariable" (the variable that holds the unit's serial
// when no ID is registered) and "ResultsStore" (the store's file; empty: the
// default one; "off": none). tevrin-cli overrides each for one run.

#include <QString>

#include <optional>

class TRunRecorder;

struct TStationSettings {
    QString Station;
    int Socket = 0;
    QString SerialVariable;
    QString ResultsStore;

    // From the settings store, read afresh; a socket that is no number
    // draws a warning and stays 0.
    static TStationSettings Read();
    // The store's file; empty when it is off.
    QString StoreFile() const;
    void ApplyTo(TRunRecorder &aRecorder) const;
};
