// tevrin-cli fleet against the PostgreSQL server of the test run.

#include "CliRun.h"
#include "FleetTestSupport.h"

#include "fleet/FleetSchema.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace FleetTest;

namespace {

class CliFleetTest : public TFleetServerTest
{
protected:
    CliRun::TResult Cli(const QStringList &aArgs) { return CliRun::Run(aArgs, FConfig.path()); }

    void SetSetting(const QString &sKey, const QString &sValue)
    {
        const QString folder = FConfig.filePath(QStringLiteral("Orv Software Design"));
        ASSERT_TRUE(QDir().mkpath(folder));
        QFile file(folder + QStringLiteral("/Tevrin2.conf"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Append));
        file.write(QStringLiteral("[General]\n%1=\"%2\"\n").arg(sKey, sValue).toUtf8());
    }

    int SchemaRows()
    {
        TPgConnection conn(Connection());
        return int(conn.Exec("SELECT count(*) FROM tevrin_schema").Int(0, 0));
    }

    QTemporaryDir FConfig;
};

// The second waits for the first one's lock, then finds nothing to do.
TEST_F(CliFleetTest, TwoStationsMigratingAtOnce)
{
    std::vector<std::unique_ptr<QProcess>> processes;
    for (int i = 0; i < 2; ++i) {
        auto p = std::make_unique<QProcess>();
        p->setProcessChannelMode(QProcess::MergedChannels);
        p->start(QStringLiteral(TEVRIN_CLI_PATH), { "fleet", "migrate", "--fleet", Connection() });
        processes.push_back(std::move(p));
    }
    QStringList lines;
    for (auto &p : processes) {
        ASSERT_TRUE(p->waitForFinished(60000));
        EXPECT_EQ(p->exitCode(), 0);
        lines << QString::fromUtf8(p->readAll()).trimmed();
    }
    lines.sort();
    const QString name = TPgConnection::DisplayName(Connection());
    EXPECT_EQ(lines,
        QStringList(
            { QStringLiteral("Fleet database \"%1\": schema version %2 (was 0)").arg(name).arg(ciFleetSchemaVersion),
                QStringLiteral("Fleet database \"%1\": schema version %2, nothing to do")
                    .arg(name)
                    .arg(ciFleetSchemaVersion) }));
    EXPECT_EQ(SchemaRows(), ciFleetSchemaVersion);
}

TEST_F(CliFleetTest, TheSettingNamesTheDatabaseAndTheOptionOverridesIt)
{
    SetSetting(QStringLiteral("FleetDatabase"), With(Connection(), QStringLiteral("dbname=tevrin_not_this_one")));
    const CliRun::TResult fromSetting = Cli({ "fleet", "migrate" });
    EXPECT_EQ(fromSetting.ExitCode, 7);
    EXPECT_TRUE(fromSetting.Text().contains(QLatin1String("database \"tevrin_not_this_one\" does not exist")))
        << fromSetting.Text();
    const CliRun::TResult fromOption = Cli({ "fleet", "migrate", "--fleet", Connection() });
    EXPECT_EQ(fromOption.ExitCode, 0) << fromOption.Text();
    EXPECT_EQ(SchemaRows(), ciFleetSchemaVersion);
}

TEST_F(CliFleetTest, FailuresSayWhyAndNeverShowThePassword)
{
    const CliRun::TResult none = Cli({ "fleet", "migrate" });
    EXPECT_EQ(none.ExitCode, 7);
    EXPECT_EQ(none.Text(),
        QStringLiteral("tevrin-cli: no fleet database: set \"FleetDatabase\" in the settings or give --fleet"));
    const QString withPassword = With(Connection(), QStringLiteral("user=tevrin_pw password=not-the-secret"));
    const CliRun::TResult wrong = Cli({ "fleet", "migrate", "--fleet", withPassword });
    EXPECT_EQ(wrong.ExitCode, 7);
    EXPECT_TRUE(wrong.Text().startsWith(QStringLiteral("tevrin-cli: Fleet database \"%1\": cannot connect: ")
                                            .arg(TPgConnection::DisplayName(withPassword))))
        << wrong.Text();
    EXPECT_TRUE(wrong.Text().contains(QLatin1String("password authentication failed"))) << wrong.Text();
    EXPECT_FALSE(wrong.Text().contains(QLatin1String("not-the-secret"))) << wrong.Text();
}

TEST(CliFleetUsageTest, UsageErrors)
{
    QTemporaryDir config;
    const struct {
        QStringList Args;
        const char *Error;
    } rows[] = {
        { { "fleet" }, "fleet needs migrate, status or upload" },
        { { "fleet", "drop" }, "fleet needs migrate, status or upload" },
        { { "fleet", "migrate", "--wait", "5" }, "unknown option --wait" },
        { { "fleet", "upload", "--wait", "soon" }, "--wait needs a number of seconds" },
        { { "fleet", "status", "--fleet" }, "--fleet needs a connection string" },
        { { "fleet", "status", "board.tvd" }, "fleet takes no definition file" },
    };
    for (const auto &row : rows) {
        const CliRun::TResult r = CliRun::Run(row.Args, config.path());
        EXPECT_EQ(r.ExitCode, 4) << row.Args.join(' ').toStdString();
        ASSERT_FALSE(r.Lines.isEmpty());
        EXPECT_EQ(r.Lines[0], QStringLiteral("tevrin-cli: ") + QString::fromUtf8(row.Error));
    }
}

} // namespace
