#pragma once

// "tevrin-cli fleet ...": the fleet database's schema, the station's runs
// waiting for it, and sending them. Each prints its result on standard
// output, its error on standard error, and returns the exit status.

#include "fleet/FleetSettings.h"

// Brings the server's schema up to this program's (under the server's
// advisory lock: stations may do it at once).
int FleetMigrate(const TFleetSettings &aSettings);
