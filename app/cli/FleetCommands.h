#pragma once

// "tevrin-cli fleet ...": the fleet database's schema, the station's runs
// waiting for it, and sending them. Each prints its result on standard
// output, its error on standard error, and returns the exit status.

#include "fleet/FleetSettings.h"

#include <QString>

// Brings the server's schema up to this program's (under the server's
// advisory lock: stations may do it at once).
int FleetMigrate(const TFleetSettings &aSettings);
// The station's outbox (runs waiting, the oldest, the last error its
// uploaders met) and the server's schema version.
int FleetStatus(const TFleetSettings &aSettings, const QString &sStoreFile);
// Sends every waiting run and exits; after a failure it tries again, with
// the uploader's backoff, until iWaitSeconds have passed.
int FleetUpload(const TFleetSettings &aSettings, const QString &sStoreFile, int iWaitSeconds);
// Loads an ID file (header, ranges, entries) into a new pool.
int FleetIdsImport(const TFleetSettings &aSettings, const QString &sFile, const QString &sPool);
// Writes a pool as its ID file, to sFile or (empty) standard output.
int FleetIdsExport(const TFleetSettings &aSettings, const QString &sPool, const QString &sFile);
