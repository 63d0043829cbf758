// tevrin-cli fleet against the PostgreSQL server of the test run.

#include "CliRun.h"
#include "FleetTestSupport.h"

#include "TestSupport.h"
#include "fleet/FleetSchema.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace FleetTest;

namespace {

// Runs tevrin-cli with its fleet commands and compares the exit code, the printed text and the
// rows found on the server. One temporary folder per test holds the settings, the station
// definition and the result store, so the calls of one test see the same waiting runs. Server()
// and SchemaRows() ask the database over connections of their own. Tests that upload call
// Migrate() first; the first two let the program create the schema. The expected counts need a
// database that starts empty for each test.
class CliFleetTest : public TFleetServerTest
{
protected:
    CliRun::TResult Cli(const QStringList &aArgs) { return CliRun::Run(aArgs, FConfig.path()); }

    // The value goes between the double quotes unescaped, so a quote of its own would end it
    // early.
    void SetSetting(const QString &sKey, const QString &sValue)
    {
        CliRun::AppendSetting(FConfig.path(), QStringLiteral("General"), QStringLiteral("%1=\"%2\"").arg(sKey, sValue));
    }

    int SchemaRows()
    {
        TPgConnection conn(Connection());
        return int(conn.Exec("SELECT count(*) FROM tevrin_schema").Int(0, 0));
    }

    // Only the first column of the first row is read, so sSql has to give a single number, such as
    // a count. The new connection sees only what the program has committed.
    std::int64_t Server(const char *sSql)
    {
        TPgConnection conn(Connection());
        return conn.Exec(sSql).Int(0, 0);
    }

    void Migrate()
    {
        TPgConnection conn(Connection());
        MigrateFleet(conn, FleetSqlFolder());
    }

    // A station's definition that needs no device and no answer: two
    // measurements, two logged values.
    QString Station()
    {
        const QString file = FConfig.filePath(QStringLiteral("station.tvd"));
        // Each call writes the file anew. 4.93 V lies within 4.75 to 5.25, and 4.93 / 47 is about
        // 0.105 A, below 0.12, so both checks pass and a run exits with 0.
        QFile f(file);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QStringLiteral("Set(FileInfo;\"Fleet station\";\"1.0\")\n"
                               "Set(Float;Supply)\n"
                               "Set(Float;Current)\n"
                               "Device.Create(SystemControl;Sys)\n"
                               "Test.Case(\"Measure\";Expanded)\n"
                               "{\n"
                               "Sys.Calculate(\"Supply voltage\"§Supply;4.93;Supply)\n"
                               "Sys.Evaluate(\"Supply within 4.75 .. 5.25 V\";%Supply >= 4.75 and %Supply <= 5.25)\n"
                               "Sys.Calculate(\"Current draw\"§Current;%Supply / 47;Current)\n"
                               "Sys.Evaluate(\"Current below 120 mA\";%Current < 0.12)\n"
                               "}\n")
                    .toUtf8());
        // f is closed, and its text flushed, on leaving this function, before the caller can hand
        // the path to the program.
        return file;
    }

    QString Store() const { return FConfig.filePath(QStringLiteral("results.sqlite")); }

    QTemporaryDir FConfig;
};

// The second waits for the first one's lock, then finds nothing to do.
TEST_F(CliFleetTest, TwoStationsMigratingAtOnce)
{
    std::vector<std::unique_ptr<QProcess>> processes;
    // Both are started before either is waited for, so that their migrations can overlap. Cli()
    // would not do, as it returns the result of a finished program.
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
    // Either process may win the lock. Sorting puts the one that migrated first, since after the
    // equal version number the space of " (was 0)" comes before the comma of ", nothing to do".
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
    // The setting names a database that does not exist, so the two sources can be told apart: exit
    // code 7 with that name shows the setting was read, and success with the setting still in
    // place shows that --fleet wins.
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
    // The prefix above is built with DisplayName() as well, so a password shown there would match
    // on both sides. Only this search for the text itself would notice.
    EXPECT_FALSE(wrong.Text().contains(QLatin1String("not-the-secret"))) << wrong.Text();
}

TEST_F(CliFleetTest, ARunForwardsItsRunsBeforeTheProgramEnds)
{
    Migrate();
    const CliRun::TResult run
        = Cli({ "run", "--quiet", "--runs", "3", "--store", Store(), "--fleet", Connection(), Station() });
    EXPECT_EQ(run.ExitCode, 0) << run.Text();
    // Counted right after the program has ended, so an upload still under way would show as
    // missing rows. Three runs with two measurements and two logged values each give 3, 6 and 6.
    EXPECT_EQ(Server("SELECT count(*) FROM runs"), 3);
    EXPECT_EQ(Server("SELECT count(*) FROM measurements"), 6);
    EXPECT_EQ(Server("SELECT count(*) FROM node_values WHERE name IN ('Supply', 'Current')"), 6);
    const CliRun::TResult status = Cli({ "fleet", "status", "--store", Store(), "--fleet", Connection() });
    EXPECT_EQ(status.ExitCode, 0) << status.Text();
    ASSERT_EQ(status.Lines.size(), 5) << status.Text();
    EXPECT_EQ(status.Lines[0], QStringLiteral("Fleet: 0 runs waiting"));
    EXPECT_EQ(status.Lines[1], QStringLiteral("Store: ") + Store());
    EXPECT_EQ(status.Lines[2], QStringLiteral("Last error: none"));
    EXPECT_TRUE(status.Lines[3].startsWith(QLatin1String("Last upload: 20"))) << status.Lines[3];
    // ciFleetUploadSchema is the lower end of the accepted range and the current version the
    // upper, hence %2 stands twice in the text.
    EXPECT_EQ(status.Lines[4],
        QStringLiteral("Server: \"%1\", schema version %2 (this Tevrin needs %3 to %2)")
            .arg(TPgConnection::DisplayName(Connection()))
            .arg(ciFleetSchemaVersion)
            .arg(ciFleetUploadSchema));
}

// The runs pass while the server is out of reach; they wait, and go once
// the setting is right.
TEST_F(CliFleetTest, RunsWaitForAServerOutOfReachAndGoLater)
{
    // The right database is prepared although the first commands go to a wrong one; the last
    // upload needs its tables.
    Migrate();
    const QString wrong = With(Connection(), QStringLiteral("dbname=tevrin_no_such_database"));
    const CliRun::TResult run = Cli({ "run", "--runs", "2", "--store", Store(), "--fleet", wrong, Station() });
    EXPECT_EQ(run.ExitCode, 0) << run.Text();
    // Two runs meet the same failure, but it is printed once. The exit code stays 0, as a server
    // out of reach does not change the verdict of the steps.
    EXPECT_EQ(run.Text().count(QLatin1String("database \"tevrin_no_such_database\" does not exist")), 1) << run.Text();
    const CliRun::TResult status = Cli({ "fleet", "status", "--store", Store(), "--fleet", wrong });
    EXPECT_EQ(status.ExitCode, 7);
    // The error on standard error comes first or last.
    QStringList lines = status.Lines;
    const QStringList errors = lines.filter(QRegularExpression(QStringLiteral("^tevrin-cli: ")));
    ASSERT_EQ(errors.size(), 1) << status.Text();
    EXPECT_TRUE(errors[0].contains(QLatin1String("does not exist"))) << errors[0];
    lines.removeAll(errors[0]);
    ASSERT_EQ(lines.size(), 5) << status.Text();
    EXPECT_EQ(lines[0], QStringLiteral("Fleet: 2 runs waiting"));
    EXPECT_TRUE(lines[2].startsWith(QLatin1String("Oldest waiting: 20"))) << lines[2];
    EXPECT_TRUE(lines[3].startsWith(QLatin1String("Last error: Fleet database"))) << lines[3];
    EXPECT_TRUE(lines[3].contains(QLatin1String("does not exist"))) << lines[3];
    EXPECT_EQ(lines[4], QStringLiteral("Last upload: never"));

    const CliRun::TResult failed = Cli({ "fleet", "upload", "--store", Store(), "--fleet", wrong });
    EXPECT_EQ(failed.ExitCode, 7);
    // A failed upload leaves both runs in the store for the next one to send. Only the last line
    // is compared, as the error is printed too.
    EXPECT_EQ(failed.Lines.last(), QStringLiteral("Fleet: 0 runs sent, 2 waiting"));
    const CliRun::TResult sent = Cli({ "fleet", "upload", "--store", Store(), "--fleet", Connection() });
    EXPECT_EQ(sent.ExitCode, 0) << sent.Text();
    EXPECT_EQ(sent.Text(), QStringLiteral("Fleet: 2 runs sent, 0 waiting"));
    EXPECT_EQ(Server("SELECT count(*) FROM runs"), 2);
}

// --wait keeps trying, with the uploader's backoff, until the server
// answers.
TEST_F(CliFleetTest, UploadWaitsForTheServerToComeBack)
{
    Migrate();
    // No --fleet and no setting: the runs still wait in the store, where the upload below finds
    // them.
    const CliRun::TResult run = Cli({ "run", "--quiet", "--runs", "2", "--store", Store(), Station() });
    ASSERT_EQ(run.ExitCode, 0) << run.Text();
    TTcpForward tcp;
    ASSERT_NE(tcp.Port(), 0);
    // The forwarder gives up its port again, so the first connection is refused. Start() below
    // must listen on the same port, as the program is told it only once.
    tcp.Stop();
    QProcess upload;
    upload.setProcessChannelMode(QProcess::MergedChannels);
    // QProcess is used directly because the test has to act while the program runs. The settings
    // folder is therefore set by hand.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_CONFIG_HOME", FConfig.path());
    upload.setProcessEnvironment(env);
    upload.start(QStringLiteral(TEVRIN_CLI_PATH),
        { "fleet", "upload", "--wait", "60", "--store", Store(), "--fleet", tcp.Through(Connection()) });
    ASSERT_TRUE(upload.waitForStarted());
    // Back once it has met the outage.
    ASSERT_TRUE(TestSupport::WaitFor([&] {
        // Without an event loop, output arrives only in a waiting call such as this one. peek()
        // leaves it in the buffer, so readAll() below still gets the whole text.
        upload.waitForReadyRead(50);
        return upload.peek(4096).contains("Connection refused");
    }));
    ASSERT_TRUE(tcp.Start());
    ASSERT_TRUE(upload.waitForFinished(60000));
    const QString out = QString::fromUtf8(upload.readAll());
    EXPECT_EQ(upload.exitCode(), 0) << out;
    EXPECT_TRUE(out.endsWith(QLatin1String("Fleet: 2 runs sent, 0 waiting\n"))) << out;
    EXPECT_EQ(Server("SELECT count(*) FROM runs"), 2);
}

// Needs no server and so no fleet fixture: each row fails on its arguments, with exit code 4
// instead of the 7 of a failed connection. --wait is known to upload but refused by migrate.
TEST(CliFleetUsageTest, UsageErrors)
{
    QTemporaryDir config;
    const struct {
        QStringList Args;
        const char *Error;
    } rows[] = {
        { { "fleet" }, "fleet needs migrate, status, upload or ids" },
        { { "fleet", "drop" }, "fleet needs migrate, status, upload or ids" },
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
