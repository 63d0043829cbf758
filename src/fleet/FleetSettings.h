#pragma once

// The station's fleet settings: "FleetDatabase", a libpq connection string
// or URI (empty, the default: no fleet; a password never belongs in it, libpq
// takes one from ~/.pgpass, PGPASSFILE, pg_service.conf or a client
// certificate), "FleetOutboxWarning", the number of runs waiting for the
// server from which on the uploader warns (default 10000; 0: never), and
// "FleetIdBlock", how many numbers of each ID pool a socket of the station
// holds in advance for handing out while the server cannot be reached
// (default 0: none).
// tevrin-cli --fleet overrides the database for one invocation.

#include <QString>

struct TFleetSettings {
    static constexpr int ciDefaultOutboxWarning = 10000;

    QString Database;
    int OutboxWarning = ciDefaultOutboxWarning;
    int IdBlock = 0;

    // From the settings store, read afresh; a warning size or block that is
    // no number of 0 or more draws a warning and stays the default.
    static TFleetSettings Read();
    bool Enabled() const { return !Database.trimmed().isEmpty(); }
};
