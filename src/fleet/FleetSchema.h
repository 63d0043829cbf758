#pragma once

// The fleet database's schema: numbered migrations "NNN_name.sql", installed
// in share/tevrin/sql (and copied to the same place in the build tree).
// Migration N takes the schema from version N - 1 to N and records itself
// in the table tevrin_schema; a released file never changes. "tevrin-cli
// fleet migrate" applies them under an advisory lock, so two stations that
// migrate at once apply each one once. A server whose schema this program
// does not know is never altered.

#include <QString>

#include <vector>

class TPgConnection;

// The newest schema this program knows, and the oldest its uploader can
// write runs into.
inline constexpr int ciFleetSchemaVersion = 2;
inline constexpr int ciFleetUploadSchema = 1;

struct TFleetMigration {
    int Version = 0;
    QString FileName;
};

// The folder of the migrations: installed beside the program's data, else
// the build tree's copy.
QString FleetSqlFolder();
// Migrations 1 to iUpTo in sFolder, in order; raises Exception naming the
// first one that is missing or doubled.
std::vector<TFleetMigration> FleetMigrations(const QString &sFolder, int iUpTo = ciFleetSchemaVersion);

// The server's schema version; 0 where Tevrin's tables are not there yet.
int FleetSchemaVersion(TPgConnection &aConn);
// Empty when a program that needs iNeeded and knows up to iKnown can work
// with a server at iVersion, else why not.
QString FleetSchemaMismatch(int iVersion, int iNeeded = ciFleetUploadSchema, int iKnown = ciFleetSchemaVersion);

struct TFleetMigrateResult {
    int From = 0;
    int To = 0;
};
// Brings the server to iUpTo under the advisory lock, each migration in a
// transaction of its own; raises Exception (EPg for the server's errors).
TFleetMigrateResult MigrateFleet(TPgConnection &aConn, const QString &sFolder, int iUpTo = ciFleetSchemaVersion);
