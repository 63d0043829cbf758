/*
 * Finds the numbered SQL files of the fleet schema, tells which version a database has and brings
 * it up to a wanted one. MigrateFleet collects the files first, then takes an advisory lock, reads
 * the version and runs each newer file in its own transaction together with its row in
 * tevrin_schema. That table is the only record of progress, so an interrupted migration goes on
 * from the last committed version.
 */
#include "FleetSchema.h"

#include "Pg.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <map>

namespace {

// Held by every migrating session: pg_advisory_lock waits for the one
// before it, which then has left nothing to do.
constexpr std::int64_t ciMigrateLockKey = 0x5465767269'6E01; // "Tevrin" 1

// Holds the lock for a scope. It belongs to the database session, not to a transaction, so it
// lasts across the commits and rollbacks of the single migrations. The connection must outlive
// this object.
class TAdvisoryLock
{
public:
    explicit TAdvisoryLock(TPgConnection &aConn)
        : FConn(aConn)
    {
        FConn.Exec("SELECT pg_advisory_lock($1)", TPgParams().Add(ciMigrateLockKey));
    }
    ~TAdvisoryLock()
    {
        // A destructor must not let an exception out, least of all while another one is already on
        // its way.
        try {
            if (FConn.IsOk())
                FConn.Exec("SELECT pg_advisory_unlock($1)", TPgParams().Add(ciMigrateLockKey));
        } catch (const EPg &) {
            // Released with the session.
        }
    }
    TAdvisoryLock(const TAdvisoryLock &) = delete;
    TAdvisoryLock &operator=(const TAdvisoryLock &) = delete;

private:
    TPgConnection &FConn;
};

QByteArray ReadMigration(const TFleetMigration &aMigration)
{
    QFile file(aMigration.FileName);
    if (!file.open(QIODevice::ReadOnly))
        throw Exception(QStringLiteral("Fleet schema migration \"%1\" cannot be read: %2")
                            .arg(aMigration.FileName, file.errorString()));
    return file.readAll();
}

} // namespace

QString FleetSqlFolder()
{
    // The folder relative to the executable wins; the build folder serves only when that one does
    // not exist.
    const QString installed = QDir::cleanPath(
        QCoreApplication::applicationDirPath() + QLatin1Char('/') + QStringLiteral(TEVRIN_SQL_FROM_BIN));
    if (QFileInfo(installed).isDir())
        return installed;
    return QStringLiteral(TEVRIN_SQL_BUILD_DIR);
}

std::vector<TFleetMigration> FleetMigrations(const QString &sFolder, int iUpTo)
{
    // Exactly three digits, an underscore and a name: "007_add-index.sql" is version 7, while
    // "7_add.sql" is passed over without an error.
    static const QRegularExpression numbered(QStringLiteral("^([0-9]{3})_[A-Za-z0-9_-]+\\.sql$"));
    std::map<int, QString> found;
    const QStringList names = QDir(sFolder).entryList({ QStringLiteral("*.sql") }, QDir::Files, QDir::Name);
    for (const QString &name : names) {
        const QRegularExpressionMatch m = numbered.match(name);
        if (!m.hasMatch())
            continue;
        const int version = m.captured(1).toInt();
        if (found.count(version) != 0)
            throw Exception(QStringLiteral("Fleet schema migrations in \"%1\": two files for version %2 (%3, %4)")
                                .arg(sFolder)
                                .arg(version)
                                .arg(QFileInfo(found[version]).fileName(), name));
        found[version] = QDir(sFolder).filePath(name);
    }
    std::vector<TFleetMigration> migrations;
    // The result runs from 1 to iUpTo without a gap, in order. With files 001 and 003 and iUpTo 3
    // this throws for version 2; with iUpTo 1 the file 003 is simply left out.
    for (int version = 1; version <= iUpTo; ++version) {
        const auto it = found.find(version);
        if (it == found.end())
            throw Exception(
                QStringLiteral("Fleet schema migrations in \"%1\": version %2 is missing").arg(sFolder).arg(version));
        migrations.push_back({ version, it->second });
    }
    return migrations;
}

int FleetSchemaVersion(TPgConnection &aConn)
{
    // to_regclass gives NULL for an unknown table instead of raising an error, so a database
    // without the schema reads as version 0. An empty table gives 0 too, through the coalesce
    // below.
    const TPgResult table = aConn.Exec("SELECT to_regclass('tevrin_schema') IS NOT NULL");
    if (table.Text(0, 0) != QLatin1String("t"))
        return 0;
    const TPgResult version = aConn.Exec("SELECT coalesce(max(version), 0) FROM tevrin_schema");
    return int(version.Int(0, 0));
}

// An empty result means the version fits, that is, lies from iNeeded to iKnown. With 3 and 5,
// version 2 is too old, 3 to 5 fit and 6 is too new. Version 0 is tested first, as it would
// otherwise be reported as merely old.
QString FleetSchemaMismatch(int iVersion, int iNeeded, int iKnown)
{
    if (iVersion == 0)
        return QStringLiteral("the fleet database has no Tevrin schema yet: run \"tevrin-cli fleet migrate\"");
    if (iVersion < iNeeded)
        return QStringLiteral("the fleet database's schema version %1 is older than this Tevrin needs (%2): run "
                              "\"tevrin-cli fleet migrate\"")
            .arg(iVersion)
            .arg(iNeeded);
    if (iVersion > iKnown)
        return QStringLiteral("the fleet database's schema version %1 is newer than this Tevrin knows (%2): "
                              "update Tevrin on this station")
            .arg(iVersion)
            .arg(iKnown);
    return QString();
}

TFleetMigrateResult MigrateFleet(TPgConnection &aConn, const QString &sFolder, int iUpTo)
{
    // Done before the lock and before any change, so a missing or doubled file stops the migration
    // with the database untouched.
    const std::vector<TFleetMigration> migrations = FleetMigrations(sFolder, iUpTo);
    TAdvisoryLock lock(aConn);
    TFleetMigrateResult result;
    // Must be read under the lock: a session that waited for another one then sees the version
    // that one reached and skips its files.
    result.From = FleetSchemaVersion(aConn);
    if (result.From > iUpTo)
        throw Exception(QStringLiteral("Fleet database \"%1\": %2; it is left as it is")
                            .arg(aConn.DisplayName(), FleetSchemaMismatch(result.From, iUpTo, iUpTo)));
    for (const TFleetMigration &migration : migrations) {
        if (migration.Version <= result.From)
            continue;
        const QString name = QFileInfo(migration.FileName).fileName();
        try {
            TPgTransaction transaction(aConn);
            aConn.ExecScript(ReadMigration(migration));
            // Committed together with the script, so the recorded version matches what was run. On
            // a new database the first script has to create tevrin_schema, or this insert fails.
            aConn.Exec("INSERT INTO tevrin_schema (version, name) VALUES ($1, $2)",
                TPgParams().Add(migration.Version).Add(name));
            transaction.Commit();
        } catch (const EPg &e) {
            // Versions follow each other without gaps, so the one before is where the schema
            // stands: going from 2 to 5 with a failure in 4 leaves 3. The SQL state and the
            // connection flag are passed on for callers that test them.
            throw EPg(QStringLiteral("%1 (migration %2; the schema stays at version %3)")
                          .arg(e.Message(), name)
                          .arg(migration.Version - 1),
                e.SqlState(), e.ConnectionLost());
        }
    }
    result.To = std::max(result.From, iUpTo);
    return result;
}
