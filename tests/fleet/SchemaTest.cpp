// The fleet schema's migrations on the server of the test run: applied in
// order, each once, under the advisory lock; a newer schema left alone.

#include "FleetTestSupport.h"

#include "fleet/FleetSchema.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace FleetTest;

namespace {

bool WriteText(const QString &sFile, const QByteArray &aText)
{
    QFile f(sFile);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(aText) == aText.size();
}

class SchemaTest : public TFleetServerTest
{
protected:
    // The installed migrations and those a test adds after them.
    QString MigrationsWith(const std::vector<std::pair<QString, QByteArray>> &aExtra)
    {
        const QString folder = FDir.path();
        for (const TFleetMigration &m : FleetMigrations(FleetSqlFolder()))
            EXPECT_TRUE(QFile::copy(m.FileName, QDir(folder).filePath(QFileInfo(m.FileName).fileName())));
        for (const auto &[name, text] : aExtra)
            EXPECT_TRUE(WriteText(QDir(folder).filePath(name), text));
        return folder;
    }

    static int Rows(TPgConnection &aConn, const char *sSql) { return int(aConn.Exec(sSql).Int(0, 0)); }

    // The file name of a migration iAfter versions after the installed ones.
    static QString After(int iAfter, const char *sName)
    {
        return QStringLiteral("%1_%2.sql").arg(ciFleetSchemaVersion + iAfter, 3, 10, QLatin1Char('0')).arg(sName);
    }

    QTemporaryDir FDir;
};

TEST_F(SchemaTest, AFreshDatabaseGetsTheNewestSchema)
{
    TPgConnection conn(Connection());
    EXPECT_EQ(FleetSchemaVersion(conn), 0);
    const TFleetMigrateResult result = MigrateFleet(conn, FleetSqlFolder());
    EXPECT_EQ(result.From, 0);
    EXPECT_EQ(result.To, ciFleetSchemaVersion);
    EXPECT_EQ(FleetSchemaVersion(conn), ciFleetSchemaVersion);
    for (const char *relation : { "stations", "definitions", "runs", "nodes", "node_values", "measurements",
             "runs_by_serial", "runs_by_definition", "unit_attempts", "fleet_yield" })
        EXPECT_EQ(
            conn.Exec("SELECT to_regclass($1) IS NOT NULL", TPgParams().Add(QString::fromUtf8(relation))).Text(0, 0),
            QStringLiteral("t"))
            << relation;
    EXPECT_EQ(conn.Exec("SELECT name FROM tevrin_schema WHERE version = 1").Text(0, 0), QStringLiteral("001_runs.sql"));
}

TEST_F(SchemaTest, AMigratedDatabaseIsLeftAsItIs)
{
    TPgConnection conn(Connection());
    MigrateFleet(conn, FleetSqlFolder());
    const TFleetMigrateResult again = MigrateFleet(conn, FleetSqlFolder());
    EXPECT_EQ(again.From, ciFleetSchemaVersion);
    EXPECT_EQ(again.To, ciFleetSchemaVersion);
    EXPECT_EQ(Rows(conn, "SELECT count(*) FROM tevrin_schema"), ciFleetSchemaVersion);
}

TEST_F(SchemaTest, MigrationsRunInOrderEachInATransactionOfItsOwn)
{
    const int installed = ciFleetSchemaVersion;
    const QString folder = MigrationsWith({
        { After(1, "extra"), "CREATE TABLE extra (i int); INSERT INTO extra VALUES (2);" },
        { After(2, "broken"), "CREATE TABLE half (i int); SELECT no_such_function();" },
    });
    TPgConnection conn(Connection());
    EXPECT_EQ(MigrateFleet(conn, folder, installed + 1).To, installed + 1);
    EXPECT_EQ(Rows(conn, "SELECT i FROM extra"), 2);
    try {
        MigrateFleet(conn, folder, installed + 2);
        FAIL() << "the broken migration passed";
    } catch (const EPg &e) {
        EXPECT_TRUE(e.Message().contains(QLatin1String("no_such_function"))) << e.Message();
        EXPECT_TRUE(e.Message().endsWith(QStringLiteral("(migration %1; the schema stays at version %2)")
                                             .arg(After(2, "broken"))
                                             .arg(installed + 1)))
            << e.Message();
    }
    EXPECT_EQ(FleetSchemaVersion(conn), installed + 1);
    EXPECT_EQ(conn.Exec("SELECT to_regclass('half') IS NULL").Text(0, 0), QStringLiteral("t"));
}

// Without the lock the sessions would each create the tables: all but one
// fail with "already exists" or a doubled version.
TEST_F(SchemaTest, SessionsMigratingAtOnceApplyEachMigrationOnce)
{
    const QString folder = MigrationsWith(
        { { After(1, "slow"), "SELECT pg_sleep(0.2); CREATE TABLE slow (i int); INSERT INTO slow VALUES (1);" } });
    constexpr int ciSessions = 6;
    std::atomic<int> ready { 0 };
    std::atomic<int> failures { 0 };
    std::vector<QString> errors(ciSessions);
    std::vector<std::thread> sessions;
    for (int i = 0; i < ciSessions; ++i) {
        sessions.emplace_back([&, i] {
            try {
                TPgConnection conn(Connection());
                ++ready;
                while (ready < ciSessions)
                    std::this_thread::yield();
                MigrateFleet(conn, folder, ciFleetSchemaVersion + 1);
            } catch (const Exception &e) {
                errors[std::size_t(i)] = e.Message();
                ++failures;
            }
        });
    }
    for (std::thread &t : sessions)
        t.join();
    for (const QString &error : errors)
        EXPECT_TRUE(error.isEmpty()) << error.toStdString();
    EXPECT_EQ(failures, 0);
    TPgConnection conn(Connection());
    EXPECT_EQ(Rows(conn, "SELECT count(*) FROM tevrin_schema"), ciFleetSchemaVersion + 1);
    EXPECT_EQ(Rows(conn, "SELECT count(*) FROM slow"), 1);
}

TEST_F(SchemaTest, ANewerSchemaIsRefusedAndLeftAsItIs)
{
    TPgConnection conn(Connection());
    MigrateFleet(conn, FleetSqlFolder());
    conn.Exec("INSERT INTO tevrin_schema (version, name) VALUES ($1, 'from a newer Tevrin')",
        TPgParams().Add(ciFleetSchemaVersion + 1));
    try {
        MigrateFleet(conn, FleetSqlFolder());
        FAIL() << "the newer schema was taken";
    } catch (const Exception &e) {
        EXPECT_EQ(e.Message(),
            QStringLiteral("Fleet database \"%1\": the fleet database's schema version %2 is newer than this Tevrin "
                           "knows (%3): update Tevrin on this station; it is left as it is")
                .arg(conn.DisplayName())
                .arg(ciFleetSchemaVersion + 1)
                .arg(ciFleetSchemaVersion));
    }
    EXPECT_EQ(FleetSchemaVersion(conn), ciFleetSchemaVersion + 1);
    EXPECT_EQ(Rows(conn, "SELECT count(*) FROM tevrin_schema"), ciFleetSchemaVersion + 1);
}

struct TMismatchRow {
    const char *Name;
    int Version;
    int Needed;
    int Known;
    const char *Reason;
};

void PrintTo(const TMismatchRow &aRow, std::ostream *aOut)
{
    *aOut << aRow.Name;
}

class SchemaMismatchTest : public ::testing::TestWithParam<TMismatchRow>
{
};

TEST_P(SchemaMismatchTest, SaysWhatToDo)
{
    const TMismatchRow &row = GetParam();
    EXPECT_EQ(FleetSchemaMismatch(row.Version, row.Needed, row.Known), QString::fromUtf8(row.Reason));
}

const TMismatchRow cMismatches[] = {
    { "None", 0, 1, 1, "the fleet database has no Tevrin schema yet: run \"tevrin-cli fleet migrate\"" },
    { "Older", 1, 2, 3,
        "the fleet database's schema version 1 is older than this Tevrin needs (2): run \"tevrin-cli fleet migrate\"" },
    { "Newer", 4, 2, 3,
        "the fleet database's schema version 4 is newer than this Tevrin knows (3): update Tevrin on this station" },
    { "Needed", 2, 2, 3, "" },
    { "Known", 3, 2, 3, "" },
};

INSTANTIATE_TEST_SUITE_P(Rows, SchemaMismatchTest, ::testing::ValuesIn(cMismatches),
    [](const ::testing::TestParamInfo<TMismatchRow> &aInfo) { return std::string(aInfo.param.Name); });

TEST(MigrationFilesTest, TheInstalledOnesAreAllThere)
{
    const std::vector<TFleetMigration> migrations = FleetMigrations(FleetSqlFolder());
    ASSERT_EQ(int(migrations.size()), ciFleetSchemaVersion);
    for (int i = 0; i < ciFleetSchemaVersion; ++i)
        EXPECT_EQ(migrations[std::size_t(i)].Version, i + 1);
}

TEST(MigrationFilesTest, AGapOrADoubleIsRefused)
{
    QTemporaryDir dir;
    ASSERT_TRUE(WriteText(dir.filePath(QStringLiteral("001_a.sql")), "SELECT 1;"));
    ASSERT_TRUE(WriteText(dir.filePath(QStringLiteral("003_c.sql")), "SELECT 1;"));
    ASSERT_TRUE(WriteText(dir.filePath(QStringLiteral("notes.sql")), "not a migration"));
    try {
        FleetMigrations(dir.path(), 3);
        FAIL() << "the gap passed";
    } catch (const Exception &e) {
        EXPECT_EQ(
            e.Message(), QStringLiteral("Fleet schema migrations in \"%1\": version 2 is missing").arg(dir.path()));
    }
    EXPECT_EQ(FleetMigrations(dir.path(), 1).size(), 1u);
    ASSERT_TRUE(WriteText(dir.filePath(QStringLiteral("001_b.sql")), "SELECT 1;"));
    try {
        FleetMigrations(dir.path(), 1);
        FAIL() << "the double passed";
    } catch (const Exception &e) {
        EXPECT_EQ(e.Message(),
            QStringLiteral("Fleet schema migrations in \"%1\": two files for version 1 (001_a.sql, 001_b.sql)")
                .arg(dir.path()));
    }
}

} // namespace
