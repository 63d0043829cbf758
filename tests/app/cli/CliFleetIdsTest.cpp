// tevrin-cli with ID files served by the fleet database's pools, on the
// PostgreSQL server of the test run: an ID file into a pool and back, and a
// run whose serial numbers come from a pool continuing as the file would.

#include "CliRun.h"
#include "FleetTestSupport.h"

#include "TestSupport.h"
#include "fleet/FleetIdService.h"
#include "fleet/FleetSchema.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace FleetTest;

namespace {

// Fixture that drives the command line program against the migrated fleet database. Every command
// gets the same temporary folder as its configuration, and the tests put their ID files, stores
// and settings there too, so a setting appended to that folder holds for the commands that follow.
// GoogleTest builds a new fixture for each test, so file names can repeat between tests.
class CliFleetIdsTest : public TMigratedFleetTest
{
protected:
    CliRun::TResult Cli(const QStringList &aArgs) { return CliRun::Run(aArgs, FConfig.path()); }

    // Returns the path even when writing failed: EXPECT_TRUE records the failure but lets the test
    // go on.
    QString Write(const QString &sName, const QByteArray &aContent)
    {
        const QString file = FConfig.filePath(sName);
        EXPECT_TRUE(TestSupport::WriteFile(file, aContent));
        return file;
    }

    // Three units, each a number drawn and registered.
    QString Definition(const QString &sIdFile)
    {
        QByteArray text = "Set(Integer;Serial)\r\nDevice.Create(SystemControl;Sys)\r\nTest.Case(\"Units\")\r\n{\r\n";
        // The variable Serial carries the number from GetNextID to RegisterID, and each unit
        // registers its number before the next one draws. The second arg() fills both places of
        // %2, so both steps name the same ID file.
        for (int i = 1; i <= 3; ++i)
            text += QStringLiteral(
                "Sys.GetNextID(\"Next %1\";%2;Serial)\r\nSys.RegisterID(\"Register %1\";%2;Serial)\r\n")
                        .arg(i)
                        .arg(sIdFile)
                        .toUtf8();
        return Write(QStringLiteral("units.tvd"), text + "}\r\n");
    }

    QTemporaryDir FConfig;
};

struct TRoundTripRow {
    const char *Name;
    const char *File;
    int Ids;
};

// The first row mixes what a plain list of numbers would lose: a comment line, ranges, a blank
// line and an ID that is no number. Its count is 3 (150, SN-7 and 151), as the blank line is no
// ID.
const TRoundTripRow kRoundTrips[] = {
    { "WithRangesAndAGap", "; boards of line 3\r\n#ranges 100..199; 300..399\r\n#start\r\n150\r\n\r\nSN-7\r\n151\r\n",
        3 },
    { "Sorted", "#sorted\r\n#start\r\n8\r\n9\r\n10\r\n", 3 },
    { "Empty", "#start\r\n", 0 },
};

// GoogleTest finds this by argument-dependent lookup and shows the row's name in its messages
// instead of the bytes of the struct.
void PrintTo(const TRoundTripRow &aRow, std::ostream *aOut)
{
    *aOut << aRow.Name;
}

class CliFleetIdsRoundTripTest : public CliFleetIdsTest, public ::testing::WithParamInterface<TRoundTripRow>
{
};

TEST_P(CliFleetIdsRoundTripTest, AnIdFileGoesIntoAPoolAndComesBackAsItWas)
{
    const QByteArray content = GetParam().File;
    const QString file = Write(QStringLiteral("boards.txt"), content);
    const CliRun::TResult import = Cli({ "fleet", "ids", "import", file, "boards", "--fleet", Connection() });
    EXPECT_EQ(import.ExitCode, 0) << import.Text();
    // The count is filled in first; the path and the database name then go in with a single arg()
    // call, so a percent sign in the path is not taken for a place to fill.
    EXPECT_EQ(import.Text(),
        QStringLiteral("ID pool \"boards\": %1 IDs of \"%2\" imported into the fleet database \"%3\"")
            .arg(GetParam().Ids)
            .arg(file, TPgConnection::DisplayName(Connection())));
    const QString back = FConfig.filePath(QStringLiteral("back.txt"));
    const CliRun::TResult exported = Cli({ "fleet", "ids", "export", "boards", back, "--fleet", Connection() });
    EXPECT_EQ(exported.ExitCode, 0) << exported.Text();
    // Compared byte for byte, so line ends, the comment and the blank line must survive the pool.
    EXPECT_EQ(TestSupport::ReadFile(back), content);
    // Without a file name the export goes to the program's output.
    const CliRun::TResult printed = Cli({ "fleet", "ids", "export", "boards", "--fleet", Connection() });
    EXPECT_EQ(printed.ExitCode, 0) << printed.Text();
    QStringList shown;
    // The loop copies each line because remove() changes it. Carriage returns and empty lines are
    // dropped here, and the expected side skips empty parts too, so only the file comparison above
    // covers the blank line.
    for (QString line : printed.Lines)
        if (!line.remove(QLatin1Char('\r')).isEmpty())
            shown << line;
    EXPECT_EQ(shown, QString::fromLatin1(content).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts));
}

INSTANTIATE_TEST_SUITE_P(Rows, CliFleetIdsRoundTripTest, ::testing::ValuesIn(kRoundTrips),
    [](const auto &aInfo) { return std::string(aInfo.param.Name); });

// The station moves its file into the pool, runs, and returns to files:
// the numbers run on as they would have in the file.
TEST_F(CliFleetIdsTest, ARunDrawsFromThePoolAndTheFileWrittenBackRunsOn)
{
    const QByteArray content = "#ranges 1000..1001; 2000..2999\r\n#start\r\n1000\r\n";
    const QString onDisk = Write(QStringLiteral("disk.txt"), content);
    const QString shared = Write(QStringLiteral("shared.txt"), content);
    ASSERT_EQ(Cli({ "fleet", "ids", "import", shared, "boards", "--fleet", Connection() }).ExitCode, 0);
    // The setting's key is the file's path with each slash turned into a backslash, while the
    // definition below names the file with slashes; both must lead to the same pool.
    CliRun::AppendSetting(FConfig.path(), QStringLiteral("FleetIds"),
        QString(shared).replace(QLatin1Char('/'), QLatin1Char('\\')) + "=boards");
    // With the file gone, the run cannot take its numbers from the disk.
    QFile::remove(shared);
    const CliRun::TResult pooled
        = Cli({ "run", "--quiet", "--store", "off", "--fleet", Connection(), Definition(shared) });
    EXPECT_EQ(pooled.ExitCode, 0) << pooled.Text();
    const CliRun::TResult filed = Cli({ "run", "--quiet", "--store", "off", Definition(onDisk) });
    EXPECT_EQ(filed.ExitCode, 0) << filed.Text();
    // 1000 is taken at the start, so the three units get 1001, which ends the first range, then
    // 2000 and 2001 from the second.
    EXPECT_EQ(
        TestSupport::ReadFile(onDisk), "#ranges 1000..1001; 2000..2999\r\n#start\r\n1000\r\n1001\r\n2000\r\n2001\r\n");
    ASSERT_EQ(Cli({ "fleet", "ids", "export", "boards", shared, "--fleet", Connection() }).ExitCode, 0);
    EXPECT_EQ(TestSupport::ReadFile(shared), TestSupport::ReadFile(onDisk));
}

TEST_F(CliFleetIdsTest, AnImportThatCannotBeIsRefusedAndLeavesNothing)
{
    const QString good = Write(QStringLiteral("good.txt"), "#start\r\n1\r\n");
    // The first row below needs this pool to exist, hence ASSERT.
    ASSERT_EQ(Cli({ "fleet", "ids", "import", good, "boards", "--fleet", Connection() }).ExitCode, 0);
    const QString noStart = Write(QStringLiteral("nostart.txt"), "1\r\n2\r\n");
    const QString doubled = Write(QStringLiteral("doubled.txt"), "#start\r\nA1\r\na1\r\n");
    const QString missing = FConfig.filePath(QStringLiteral("missing.txt"));
    const struct {
        QStringList Args;
        QString Error;
    } rows[] = {
        { { good, "boards" },
            QStringLiteral("ID pool \"boards\": the fleet database \"%1\" has this pool already; nothing is imported")
                .arg(TPgConnection::DisplayName(Connection())) },
        { { noStart, "other" }, "Directive \"#Start\" missed in ID file: " + noStart },
        { { doubled, "other" }, "ID pool \"other\": \"a1\" at line 2 is there already at line 1; nothing is imported" },
        { { missing, "other" }, QStringLiteral("Cannot open file \"%1\". No such file or directory").arg(missing) },
    };
    for (const auto &row : rows) {
        const CliRun::TResult r
            = Cli(QStringList { "fleet", "ids", "import" } + row.Args + QStringList { "--fleet", Connection() });
        EXPECT_EQ(r.ExitCode, 7) << r.Text();
        EXPECT_EQ(r.Text(), "tevrin-cli: " + row.Error);
    }
    // Only the pool made at the start is there, so no refused import left an empty one behind.
    EXPECT_EQ(FConn->Exec("SELECT count(*) FROM id_pools").Int(0, 0), 1);
    const CliRun::TResult none = Cli({ "fleet", "ids", "export", "other", "--fleet", Connection() });
    EXPECT_EQ(none.ExitCode, 7);
    EXPECT_EQ(none.Text(),
        QStringLiteral("tevrin-cli: ID pool \"other\": there is no such pool in the fleet database \"%1\"")
            .arg(TPgConnection::DisplayName(Connection())));
}

// IDs registered while the server could not be reached go with the runs.
TEST_F(CliFleetIdsTest, UploadSendsTheIdsRegisteredWhileTheServerWasAway)
{
    ASSERT_EQ(Cli({ "fleet", "ids", "import", Write(QStringLiteral("ids.txt"), "#start\r\n"), "boards", "--fleet",
                      Connection() })
                  .ExitCode,
        0);
    const QString store = FConfig.filePath(QStringLiteral("results.sqlite"));
    const TIdRequest request { QStringLiteral("boards"), QStringLiteral("station:0"), QStringLiteral("a.tvd"), 3600 };
    EXPECT_EQ(TFleetIdService(Connection(), store, 1).Next(request).Number, 1);
    // libpq takes a host that begins with a slash as a folder of Unix sockets. This folder has
    // none, so connecting fails without any network. The store is the one used above.
    TFleetIdService away(QStringLiteral("host=%1 port=5 dbname=none").arg(FConfig.path()), store, 1);
    EXPECT_EQ(away.Register(request, QStringLiteral("1")).Kind, TIdAnswer::iaOk);
    // The number follows the 1 just registered, though the server has not heard of it yet.
    EXPECT_EQ(away.Next(request).Number, 2);
    EXPECT_EQ(away.Register(request, QStringLiteral("2")).Kind, TIdAnswer::iaOk);
    const CliRun::TResult status = Cli({ "fleet", "status", "--store", store, "--fleet", Connection() });
    EXPECT_TRUE(status.Lines.contains("Fleet ID pools: 2 registrations waiting")) << status.Text();
    const CliRun::TResult upload = Cli({ "fleet", "upload", "--store", store, "--fleet", Connection() });
    EXPECT_EQ(upload.ExitCode, 0) << upload.Text();
    EXPECT_EQ(upload.Lines,
        (QStringList { "Fleet: 0 runs sent, 0 waiting", "Fleet ID pools: 2 registrations sent, 0 waiting" }));
    EXPECT_EQ(FConn->Exec("SELECT string_agg(value, ',' ORDER BY line) FROM id_entries").Text(0, 0), "1,2");
    // With nothing left to send, the line about ID pools is left out.
    EXPECT_EQ(Cli({ "fleet", "upload", "--store", store, "--fleet", Connection() }).Lines,
        QStringList { "Fleet: 0 runs sent, 0 waiting" });
}

// Needs no server: the commands are refused for their arguments, with exit code 4 where the failed
// imports above give 7.
TEST(CliFleetIdsUsageTest, UsageErrors)
{
    QTemporaryDir config;
    const struct {
        QStringList Args;
        const char *Error;
    } rows[] = {
        { { "fleet", "ids" }, "fleet ids needs import FILE POOL or export POOL [FILE]" },
        { { "fleet", "ids", "list" }, "fleet ids needs import FILE POOL or export POOL [FILE]" },
        { { "fleet", "ids", "import", "boards.txt" }, "fleet ids import needs an ID file and a pool" },
        { { "fleet", "ids", "export" }, "fleet ids export needs a pool (and the file to write)" },
        { { "fleet", "ids", "export", "a", "b", "c" }, "fleet ids export needs a pool (and the file to write)" },
    };
    for (const auto &row : rows) {
        const CliRun::TResult r = CliRun::Run(row.Args, config.path());
        EXPECT_EQ(r.ExitCode, 4) << row.Args.join(' ').toStdString();
        // Guards the access to the first line below; a failure here ends the test and skips the
        // remaining rows.
        ASSERT_FALSE(r.Lines.isEmpty());
        EXPECT_EQ(r.Lines[0], QStringLiteral("tevrin-cli: ") + QString::fromUtf8(row.Error));
    }
}

} // namespace
