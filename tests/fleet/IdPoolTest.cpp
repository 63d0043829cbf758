// The fleet database's ID pools on the server of the test run: leases and
// their end, numbers held in advance, positions of duplicates, import and
// export; and the service the devices ask, through outages.

#include "FleetTestSupport.h"

#include "EngineFixtures.h"
#include "fleet/FleetIdPools.h"
#include "fleet/FleetIdService.h"
#include "fleet/FleetSchema.h"
#include "results/ResultsStore.h"
#include "results/Sqlite.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace FleetTest;

namespace {

using TNumbers = std::vector<std::int64_t>;

// A pool's content from the lines of its file.
TIdPoolContent Content(
    const QStringList &aLines, bool bSorted = false, const TNumbers &aMin = {}, const TNumbers &aMax = {})
{
    TIdPoolContent content;
    content.Sorted = bSorted;
    content.RangeMin = aMin;
    content.RangeMax = aMax;
    const qsizetype start = aLines.indexOf(QStringLiteral("#start"));
    content.Header = aLines.mid(0, start + 1);
    for (qsizetype i = start + 1; i < aLines.size(); ++i)
        if (!aLines[i].isEmpty())
            content.Entries.push_back({ int(i), aLines[i] });
    content.LineCount = int(aLines.size());
    return content;
}

class IdPoolTest : public TMigratedFleetTest
{
protected:
    void Import(const QString &sPool, const QStringList &aLines, bool bSorted = false)
    {
        ImportIdPool(*FConn, sPool, Content(aLines, bSorted));
    }

    static TIdRequest Request(
        const QString &sPool, const QString &sHolder, const QString &sDefinition = "a.tvd", int iLeaseSeconds = 3600)
    {
        return { sPool, sHolder, sDefinition, iLeaseSeconds };
    }

    // The number handed out; -1 when none.
    std::int64_t Next(const TIdRequest &aRequest, int iBlock = 0, TNumbers *aBlock = nullptr)
    {
        const TIdNextReply reply = NextIdFromPool(*FConn, aRequest, iBlock);
        if (aBlock)
            *aBlock = reply.Block;
        return reply.PoolMissing || reply.Answer.Kind != TIdAnswer::iaOk ? -1 : reply.Answer.Number;
    }
    std::int64_t Next(const QString &sHolder) { return Next(Request("p", sHolder)); }

    // The line the ID took, or minus the position of the one that is there.
    int Register(const QString &sValue, const QString &sHolder = "h:0", const QString &sPool = "p")
    {
        const TIdRegisterReply reply = RegisterIdInPool(*FConn, Request(sPool, sHolder), sValue);
        EXPECT_FALSE(reply.PoolMissing);
        return reply.Answer.Kind == TIdAnswer::iaDuplicate ? -reply.Answer.Line : reply.Answer.Line;
    }

    std::int64_t Server(const char *sSql) { return FConn->Exec(sSql).Int(0, 0); }
};

TEST_F(IdPoolTest, AHolderGetsItsNumberBackAndNobodyElseGetsIt)
{
    Import("p", { "#start", "5" });
    EXPECT_EQ(Next("a:0"), 6);
    EXPECT_EQ(Next("a:0"), 6);
    EXPECT_EQ(Next("b:0"), 7);
    EXPECT_EQ(Next("a:1"), 8);
    EXPECT_EQ(Register("6", "a:0"), 2);
    EXPECT_EQ(Next("a:0"), 9);
    EXPECT_EQ(Next("b:0"), 7);
    EXPECT_EQ(Server("SELECT count(*) FROM id_leases"), 3);
}

TEST_F(IdPoolTest, RegisteringANumberEndsTheLeaseOnItWhoeverHoldsIt)
{
    Import("p", { "#start" });
    EXPECT_EQ(Next("a:0"), 1);
    EXPECT_EQ(Register("1", "b:0"), 1);
    EXPECT_EQ(Server("SELECT count(*) FROM id_leases"), 0);
    EXPECT_EQ(Next("a:0"), 2);
}

// A holder that went away (killed, its unit dropped) holds its number until
// the lease ends; then the number is the first one handed out again.
TEST_F(IdPoolTest, ANumberWhoseLeaseEndedIsHandedOutAgainFirst)
{
    Import("p", { "#start" });
    EXPECT_EQ(Next(Request("p", "gone:0", "a.tvd", 0)), 1);
    EXPECT_EQ(Next("a:0"), 1);
    EXPECT_EQ(Next("b:0"), 2);
    EXPECT_EQ(Register("2", "b:0"), 1);
    EXPECT_EQ(Next(Request("p", "gone:1", "a.tvd", 0)), 3);
    EXPECT_EQ(Register("1", "a:0"), 2);
    EXPECT_EQ(Next("b:0"), 3);
    EXPECT_EQ(Next("c:0"), 4);
}

TEST_F(IdPoolTest, TakingANumberForAnotherDefinitionEndsTheHoldersLeasesInEveryPool)
{
    Import("p", { "#start" });
    Import("q", { "#start" });
    EXPECT_EQ(Next(Request("p", "a:0", "one.tvd")), 1);
    EXPECT_EQ(Next(Request("q", "a:0", "one.tvd")), 1);
    // One definition may take numbers of several pools for one unit.
    EXPECT_EQ(Next(Request("p", "b:0", "one.tvd")), 2);
    // Its lease in q ends and comes back to it; the one in p ends too.
    EXPECT_EQ(Next(Request("q", "a:0", "two.tvd")), 1);
    EXPECT_EQ(Next(Request("p", "b:0", "one.tvd")), 2);
    EXPECT_EQ(Next(Request("p", "c:0", "one.tvd")), 1);
    EXPECT_EQ(Next(Request("q", "c:0", "one.tvd")), 2);
}

TEST_F(IdPoolTest, NumbersHeldInAdvanceAreSkippedRenewedAndCut)
{
    Import("p", { "#start" });
    TNumbers block;
    EXPECT_EQ(Next(Request("p", "a:0"), 3, &block), 1);
    EXPECT_EQ(block, (TNumbers { 2, 3, 4 }));
    EXPECT_EQ(Next("b:0"), 5);
    EXPECT_EQ(Register("1", "a:0"), 1);
    // The numbers held are handed out first, the next fresh one is held.
    EXPECT_EQ(Next(Request("p", "a:0"), 3, &block), 2);
    EXPECT_EQ(block, (TNumbers { 3, 4, 6 }));
    EXPECT_EQ(Next(Request("p", "a:0"), 1, &block), 2);
    EXPECT_EQ(block, (TNumbers { 3 }));
    EXPECT_EQ(Next("c:0"), 4);
    EXPECT_EQ(Server("SELECT count(*) FROM id_leases WHERE holder = 'a:0' AND expires_at > now() + '1 hour'::interval "
                     "- '1 minute'::interval"),
        2);
}

struct TPositionRow {
    const char *Name;
    bool Sorted;
    const char *Lines; // "|" between lines
    const char *Value;
    int Position;
};

const TPositionRow kPositions[] = {
    { "LineInTheFile", false, "#start|ab||CD|", "cd", 3 },
    { "NextLineAfterEmptyLines", false, "#start|ab||CD|", "x", 5 },
    { "SortedByNumber", true, "#sorted|#start|9|10|8", "8", 2 },
    { "SortedByNumberLast", true, "#sorted|#start|9|10|08", "10", 4 },
    { "SortedByText", true, "#sorted|#start|B7|A9|10", "b7", 4 },
};

void PrintTo(const TPositionRow &aRow, std::ostream *aOut)
{
    *aOut << aRow.Name;
}

class IdPositionTest : public IdPoolTest, public ::testing::WithParamInterface<TPositionRow>
{
};

TEST_P(IdPositionTest, ADuplicateNamesThePositionTheFileShowsItAt)
{
    const TPositionRow &row = GetParam();
    Import("p", QString::fromUtf8(row.Lines).split(QLatin1Char('|')), row.Sorted);
    const bool fresh = QString::fromUtf8(row.Value) == QLatin1String("x");
    EXPECT_EQ(Register(QString::fromUtf8(row.Value)), fresh ? row.Position : -row.Position);
}

INSTANTIATE_TEST_SUITE_P(Rows, IdPositionTest, ::testing::ValuesIn(kPositions),
    [](const auto &aInfo) { return std::string(aInfo.param.Name); });

TEST_F(IdPoolTest, ExportGivesBackWhatWasImportedWithWhatWasRegistered)
{
    TIdPoolContent content
        = Content({ "; boards of line 3", "#ranges 100..199; 300..399", "#start", "150", "", "SN-\u00C4x", "151" },
            false, { 100, 300 }, { 199, 399 });
    ImportIdPool(*FConn, "p", content);
    EXPECT_EQ(ExportIdPool(*FConn, "p"), content);
    EXPECT_EQ(Register("152"), 7);
    content.Entries.push_back({ 7, "152" });
    content.LineCount = 8;
    EXPECT_EQ(ExportIdPool(*FConn, "p"), content);
    EXPECT_EQ(Next("a:0"), 153);
}

TEST_F(IdPoolTest, ImportRefusesAPoolThatIsThereAndAnIdTwice)
{
    Import("p", { "#start", "1" });
    const auto refused = [&](const QString &sPool, const QStringList &aLines) {
        try {
            Import(sPool, aLines);
        } catch (const Exception &e) {
            return e.Message();
        }
        return QStringLiteral("imported");
    };
    EXPECT_EQ(refused("p", { "#start", "2" }),
        QStringLiteral("ID pool \"p\": the fleet database \"%1\" has this pool already; nothing is imported")
            .arg(FConn->DisplayName()));
    EXPECT_EQ(refused("q", { "#start", "ab", "7", "AB" }),
        "ID pool \"q\": \"AB\" at line 3 is there already at line 1; nothing is imported");
    EXPECT_EQ(refused(" q", { "#start" }), "ID pool \" q\": a pool's name is not empty and has no blanks around it");
    EXPECT_EQ(Server("SELECT count(*) FROM id_pools"), 1);
    EXPECT_EQ(Server("SELECT count(*) FROM id_entries"), 1);
}

TEST_F(IdPoolTest, APoolThatIsNotThereIsSaid)
{
    EXPECT_TRUE(NextIdFromPool(*FConn, Request("nope", "a:0"), 0).PoolMissing);
    EXPECT_TRUE(RegisterIdInPool(*FConn, Request("nope", "a:0"), "1").PoolMissing);
    try {
        ExportIdPool(*FConn, "nope");
        FAIL() << "exported";
    } catch (const Exception &e) {
        EXPECT_EQ(e.Message(),
            QStringLiteral("ID pool \"nope\": there is no such pool in the fleet database \"%1\"")
                .arg(FConn->DisplayName()));
    }
}

TEST_F(IdPoolTest, AServerWithoutPoolsIsRefused)
{
    FConn->ExecScript("DROP SCHEMA public CASCADE; CREATE SCHEMA public");
    MigrateFleet(*FConn, FleetSqlFolder(), ciFleetIdSchema - 1);
    try {
        RequireIdSchema(*FConn);
        FAIL() << "accepted";
    } catch (const Exception &e) {
        EXPECT_EQ(e.Message(),
            QStringLiteral("Fleet database \"%1\": the fleet database's schema version %2 is older than this Tevrin "
                           "needs (%3): run \"tevrin-cli fleet migrate\"")
                .arg(FConn->DisplayName())
                .arg(ciFleetIdSchema - 1)
                .arg(ciFleetIdSchema));
    }
}

// --- the service the devices ask ---------------------------------------------------

class IdServiceTest : public IdPoolTest
{
protected:
    QString StoreFile() const { return FDir.filePath(QStringLiteral("results.sqlite")); }
    // A server that is not there: no socket in an empty folder.
    QString Away() const { return QStringLiteral("host=%1 port=5 dbname=none").arg(FDir.path()); }

    std::int64_t Waiting()
    {
        TResultsStore store(StoreFile());
        return store.Database().QueryInt("SELECT count(*) FROM id_offline");
    }

    static QString Refusal(TFleetIdService &aService, const TIdRequest &aRequest, const QString &sValue = {})
    {
        try {
            if (sValue.isEmpty())
                aService.Next(aRequest);
            else
                aService.Register(aRequest, sValue);
        } catch (const Exception &e) {
            return e.Message();
        }
        return QStringLiteral("answered");
    }

    QTemporaryDir FDir;
    TMsgCatcher FMsgs;
};

TEST_F(IdServiceTest, AServerThatCannotBeReachedFailsTheStepNamingThePool)
{
    TFleetIdService away(Away(), QString(), 0);
    const QString why = QStringLiteral("ID pool \"boards\": the fleet database cannot be reached (Fleet database "
                                       "\"%1\": cannot connect: ")
                            .arg(TPgConnection::DisplayName(Away()));
    EXPECT_TRUE(Refusal(away, Request("boards", "a:0")).startsWith(why)) << Refusal(away, Request("boards", "a:0"));
    EXPECT_TRUE(Refusal(away, Request("boards", "a:0"), "7").startsWith(why));
    TFleetIdService service(Connection(), QString(), 0);
    EXPECT_EQ(
        Refusal(service, Request("boards", "a:0")), "ID pool \"boards\": there is no such pool in the fleet database");
}

TEST_F(IdServiceTest, AConnectionTheServerDroppedIsMadeAnew)
{
    Import("p", { "#start" });
    TFleetIdService service(Connection(), QString(), 0);
    EXPECT_EQ(service.Next(Request("p", "a:0")).Number, 1);
    FConn->Exec("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = current_database() "
                "AND pid <> pg_backend_pid()");
    EXPECT_EQ(service.Register(Request("p", "a:0"), "1").Kind, TIdAnswer::iaOk);
    EXPECT_EQ(service.Next(Request("p", "a:0")).Number, 2);
}

TEST_F(IdServiceTest, NumbersHeldInAdvanceServeWhileTheServerIsAwayAndAreRegisteredWhenItIsBack)
{
    Import("p", { "#start" });
    const TIdRequest a = Request("p", "a:0");
    {
        TFleetIdService online(Connection(), StoreFile(), 2);
        EXPECT_EQ(online.Next(a).Number, 1);
    }
    TFleetIdService away(Away(), StoreFile(), 2);
    // The unit keeps its number, and registers it.
    EXPECT_EQ(away.Next(a).Number, 1);
    EXPECT_EQ(away.Register(a, "1").Kind, TIdAnswer::iaOk);
    EXPECT_EQ(away.Next(a).Number, 2);
    EXPECT_EQ(away.Next(a).Number, 2);
    EXPECT_EQ(away.Register(a, "2").Kind, TIdAnswer::iaOk);
    EXPECT_EQ(
        Refusal(away, a, "2"), "Duplicate \"2\": registered on this station while ID pool \"p\" could not be reached!");
    EXPECT_TRUE(
        Refusal(away, a, "4").endsWith("; until it is back only numbers this station holds in advance are registered"));
    EXPECT_EQ(away.Next(a).Number, 3);
    EXPECT_EQ(away.Register(a, "3").Kind, TIdAnswer::iaOk);
    EXPECT_TRUE(Refusal(away, a).endsWith("; this station holds none of its numbers in advance any more"));
    EXPECT_TRUE(Refusal(away, Request("p", "b:0"))
                    .endsWith("; this station holds none of its numbers in advance any "
                              "more"));
    // Nobody else got them meanwhile.
    EXPECT_EQ(Next("b:0"), 4);
    EXPECT_EQ(Waiting(), 3);
    EXPECT_EQ(Server("SELECT count(*) FROM id_entries"), 0);

    TFleetIdService back(Connection(), StoreFile(), 2);
    EXPECT_EQ(back.Next(a).Number, 5);
    EXPECT_EQ(Waiting(), 0);
    EXPECT_EQ(
        FConn->Exec("SELECT string_agg(value, ',' ORDER BY line) FROM id_entries WHERE holder = 'a:0'").Text(0, 0),
        "1,2,3");
    EXPECT_TRUE(FMsgs.Texts(eError).isEmpty()) << FMsgs.Texts(eError).join("\n").toStdString();
}

TEST_F(IdServiceTest, ARegistrationSentLaterIsCheckedByTheServer)
{
    Import("p", { "#start" });
    const TIdRequest a = Request("p", "a:0");
    {
        TFleetIdService online(Connection(), StoreFile(), 2);
        EXPECT_EQ(online.Next(a).Number, 1);
    }
    TFleetIdService away(Away(), StoreFile(), 2);
    EXPECT_EQ(away.Register(a, "1").Kind, TIdAnswer::iaOk);
    EXPECT_EQ(away.Register(a, "2").Kind, TIdAnswer::iaOk);
    // Someone registered 2 by hand meanwhile; 1 reached the server before,
    // but the station crashed before it forgot it.
    EXPECT_EQ(Register("1", "a:0"), 1);
    EXPECT_EQ(Register("2", "hand:0"), 2);
    TFleetIdService back(Connection(), StoreFile(), 0);
    EXPECT_EQ(back.SendOffline(), 0);
    EXPECT_EQ(FMsgs.Texts(eError),
        QStringList { "ID pool \"p\": \"2\", registered on this station while the server could not be reached, is a "
                      "duplicate of \"2\" at line 2, registered by hand:0" });
    EXPECT_EQ(Server("SELECT count(*) FROM id_entries"), 2);
}

} // namespace
