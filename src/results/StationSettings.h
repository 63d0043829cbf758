#pragma once

// Who ran a run where, and where its record goes: the station's settings
// "Station" (default: the host name; the socket's group "Socket<N>" may name
// another), the socket this process tests (TRegIO::Socket: the setting
// "Socket", --socket or +Socket:, default 0), "SerialVariable" (the variable
// that holds the unit's serial when no ID is registered) and "ResultsStore"
// (the store's file; empty: the default one; "off": none). tevrin-cli
// overrides each for one run.

#include <QString>

#include <optional>

class TRunRecorder;

struct TStationSettings {
    QString Station;
    int Socket = 0;
    QString SerialVariable;
    QString ResultsStore;

    // From the settings store, read afresh.
    static TStationSettings Read();
    // The store's file; empty when it is off.
    QString StoreFile() const;
    void ApplyTo(TRunRecorder &aRecorder) const;
};
