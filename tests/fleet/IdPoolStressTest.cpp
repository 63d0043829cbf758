// Station sockets drawing serial numbers from one pool at once, each a
// process of its own: every number once, none skipped, no registration
// refused; and the same with sockets killed at random moments, whose lease
// is then the only number held back, until it ends.

#include "FleetTestSupport.h"
#include "IdPoolStressLog.h"
#include "TestSupport.h"

#include "fleet/FleetIdPools.h"
#include "fleet/FleetSchema.h"

#include <QProcess>
#include <QRandomGenerator>
#include <QThread>

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <memory>

#include <signal.h>

using namespace FleetTest;

namespace {

class IdPoolStressTest : public TMigratedFleetTest
{
protected:
    void SetUp() override
    {
        TMigratedFleetTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        TIdPoolContent content;
        content.Header = QStringList { QStringLiteral("#start") };
        content.LineCount = 1;
        ImportIdPool(*FConn, QStringLiteral("boards"), content);
    }

    std::unique_ptr<QProcess> Start(const QString &sHolder, int iCount, int iLeaseSeconds)
    {
        auto process = std::make_unique<QProcess>();
        // The session carries the holder's name, for telling which sessions
        // are of sockets gone.
        process->start(IDPOOL_STRESS,
            { With(Connection(), QStringLiteral("application_name=") + sHolder), QStringLiteral("boards"),
                QString::number(iCount), sHolder, QString::number(iLeaseSeconds) });
        EXPECT_TRUE(process->waitForStarted());
        return process;
    }

    std::int64_t Server(const char *sSql) { return FConn->Exec(sSql).Int(0, 0); }
};

TEST_F(IdPoolStressTest, TwentySocketsAtOnceGetEveryNumberOnceWithoutGaps)
{
    constexpr int ciSockets = 20;
    constexpr int ciEach = 50;
    std::vector<std::unique_ptr<QProcess>> sockets;
    for (int i = 0; i < ciSockets; ++i)
        sockets.push_back(Start(QStringLiteral("station%1:0").arg(i), ciEach, 3600));
    QSet<long long> registered;
    int duplicates = 0;
    for (auto &socket : sockets) {
        ASSERT_TRUE(socket->waitForFinished(120000));
        EXPECT_EQ(socket->exitCode(), 0) << socket->readAllStandardError().toStdString();
        const TSocketLog log = ReadSocketLog(*socket);
        EXPECT_EQ(log.Registered.size(), ciEach);
        EXPECT_FALSE(registered.intersects(log.Registered));
        registered += log.Registered;
        duplicates += int(log.Duplicates.size());
    }
    EXPECT_EQ(duplicates, 0);
    EXPECT_EQ(registered.size(), ciSockets * ciEach);
    EXPECT_EQ(Server("SELECT count(DISTINCT number) FROM id_entries"), ciSockets * ciEach);
    EXPECT_EQ(Server("SELECT min(number) FROM id_entries"), 1);
    EXPECT_EQ(Server("SELECT max(number) FROM id_entries"), ciSockets * ciEach);
    EXPECT_EQ(Server("SELECT count(*) FROM id_leases"), 0);
}

// Sockets killed at random and started anew as other holders; then the
// rest run on past the lease, and are killed too. A killed socket's lease
// holds its number back until it ends: then the number goes to another
// socket before any new one. No registration is ever refused, and at the
// end the only numbers not registered are those the last sockets hold.
TEST_F(IdPoolStressTest, SocketsKilledAtRandomHoldBackOnlyTheirNumberUntilItsLeaseEnds)
{
    constexpr int ciSockets = 8;
    constexpr int ciKills = 12;
    constexpr int ciLeaseSeconds = 2;
    std::array<std::unique_ptr<QProcess>, ciSockets> sockets;
    std::array<QString, ciSockets> holders;
    std::map<QString, TSocketLog> logs;
    int started = 0;
    const auto start = [&](int i) {
        holders[i] = QStringLiteral("station%1:0").arg(++started);
        sockets[i] = Start(holders[i], 1000000, ciLeaseSeconds);
    };
    const auto kill = [&](int i) {
        ::kill(pid_t(sockets[i]->processId()), SIGKILL);
        ASSERT_TRUE(sockets[i]->waitForFinished(10000));
        EXPECT_EQ(sockets[i]->exitStatus(), QProcess::CrashExit) << sockets[i]->readAllStandardError().toStdString();
        logs[holders[i]] = ReadSocketLog(*sockets[i]);
    };
    for (int i = 0; i < ciSockets; ++i)
        start(i);
    for (int round = 0; round < ciKills; ++round) {
        QThread::msleep(20 + QRandomGenerator::global()->bounded(130));
        const int i = int(QRandomGenerator::global()->bounded(ciSockets));
        kill(i);
        start(i);
    }
    // A killed socket's last call may still run on the server, and commit
    // a lease or a registration for it, until its session is gone.
    const auto waitForKilledSessions = [&](const QString &sRunning) {
        const char *const kSessionsOfKilledSockets
            = "SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() "
              "AND pid <> pg_backend_pid() AND backend_type = 'client backend' "
              "AND application_name <> ALL (string_to_array($1, ','))";
        EXPECT_TRUE(TestSupport::WaitFor(
            [&] { return FConn->Exec(kSessionsOfKilledSockets, TPgParams().Add(sRunning)).Int(0, 0) == 0; },
            std::chrono::seconds(60)));
    };
    const QString running = QStringList(holders.begin(), holders.end()).join(u',');
    waitForKilledSessions(running);
    // At least the lease: every lease of a socket killed so far has ended,
    // and the sockets still running take those numbers up again (a loaded
    // machine may need longer for that than the lease). Until they have, a
    // number is held back by nobody who could still register it.
    QThread::msleep(ciLeaseSeconds * 1000 + 500);
    const char *const kHeldBackByNobody
        = "SELECT count(*) FROM generate_series(1, (SELECT greatest(max(number), 0) FROM id_entries)) AS n "
          "WHERE n NOT IN (SELECT number FROM id_entries) "
          "AND n NOT IN (SELECT number FROM id_leases WHERE holder = ANY (string_to_array($1, ',')))";
    EXPECT_TRUE(
        TestSupport::WaitFor([&] { return FConn->Exec(kHeldBackByNobody, TPgParams().Add(running)).Int(0, 0) == 0; },
            std::chrono::seconds(60)));
    QSet<QString> last;
    for (int i = 0; i < ciSockets; ++i) {
        kill(i);
        last.insert(holders[i]);
    }
    waitForKilledSessions(QString());

    int duplicates = 0;
    QSet<long long> registered;
    for (const auto &[holder, log] : logs) {
        duplicates += int(log.Duplicates.size());
        EXPECT_FALSE(registered.intersects(log.Registered)) << holder.toStdString();
        registered += log.Registered;
    }
    EXPECT_EQ(duplicates, 0);
    ASSERT_GT(registered.size(), 0);
    EXPECT_EQ(Server("SELECT count(*) - count(DISTINCT number) FROM id_entries"), 0);
    QSet<long long> onServer;
    const TPgResult entries = FConn->Exec("SELECT number FROM id_entries");
    for (int i = 0; i < entries.Rows(); ++i)
        onServer.insert(entries.Int(i, 0));
    EXPECT_TRUE(onServer.contains(registered)) << "a registration that was reported is missing";
    // The numbers not registered: held by the last sockets, one each.
    const TPgResult leases = FConn->Exec("SELECT number, holder FROM id_leases WHERE expires_at > now()");
    QSet<long long> held;
    QSet<QString> holding;
    for (int i = 0; i < leases.Rows(); ++i) {
        held.insert(leases.Int(i, 0));
        EXPECT_TRUE(last.contains(leases.Text(i, 1))) << "still held by " << leases.Text(i, 1);
        EXPECT_FALSE(holding.contains(leases.Text(i, 1))) << "two leases of " << leases.Text(i, 1);
        holding.insert(leases.Text(i, 1));
    }
    // The last sockets' leases may have run out meanwhile on a slow machine
    // (they last seconds here): their numbers are still theirs, not lost.
    const TPgResult lastLeases = FConn->Exec("SELECT number, holder FROM id_leases");
    for (int i = 0; i < lastLeases.Rows(); ++i)
        if (last.contains(lastLeases.Text(i, 1)))
            held.insert(lastLeases.Int(i, 0));
    QList<long long> heldBackByNobody;
    const long long top = Server("SELECT greatest(max(number), 0) FROM id_entries");
    for (long long n = 1; n <= top; ++n)
        if (!onServer.contains(n) && !held.contains(n))
            heldBackByNobody << n;
    EXPECT_TRUE(heldBackByNobody.isEmpty())
        << heldBackByNobody.size() << " numbers held back by nobody, first " << heldBackByNobody.value(0);
}

} // namespace
