// ID pools of the fleet database on a PostgreSQL server (TEVRIN_TEST_FLEET;
// scripts/with-postgresql starts a private one), in a database of its own:
//
// - a GetNextID+RegisterID round trip of one socket alone, against a bare
//   "SELECT 1" round trip on the same server in the same run. Target: median
//   at most 5 ms.
// - 20 socket processes x 500 pairs on one pool at once: IDs registered,
//   duplicates, gaps, refused registrations, leases left, and the pairs'
//   round trips. Target: 10,000, 0, 0, 0, 0.
// - the same 20 sockets killed with SIGKILL at random moments (40 kills,
//   each started anew as another holder) with a lease of 2 s, then running
//   on past it: refused registrations and numbers held back by nobody.
//   Target: 0 and 0; the numbers not registered are the last sockets'.
//
// Times are medians: the machine's other load only adds.

#include "IdPoolStressLog.h"

#include "fleet/FleetIdPools.h"
#include "fleet/FleetIdService.h"
#include "fleet/FleetSchema.h"
#include "fleet/Pg.h"

#include <QCoreApplication>
#include <QRandomGenerator>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include <signal.h>

namespace {

using TClock = std::chrono::steady_clock;

constexpr int ciRoundTrips = 2000;
constexpr int ciSockets = 20;
constexpr int ciPairs = 500;
constexpr int ciKills = 40;
constexpr int ciLeaseSeconds = 2;

// Sorts its own copy, so the caller's values keep their order. An even count gives the upper of
// the two middle values: of four, index 4 / 2 = 2, the third smallest. No values give 0.
double Median(std::vector<double> aValues)
{
    std::sort(aValues.begin(), aValues.end());
    return aValues.empty() ? 0.0 : aValues[aValues.size() / 2];
}

// rShare has to lie between 0 and 1, since a larger share would index past the end. The index is
// cut down to a whole number: 2000 values at 0.95 give 1999 * 0.95 = 1899.05, so the value at
// index 1899.
double Percentile(std::vector<double> aValues, double rShare)
{
    std::sort(aValues.begin(), aValues.end());
    return aValues.empty() ? 0.0 : aValues[std::size_t(double(aValues.size() - 1) * rShare)];
}

double Ms(TClock::duration aTook)
{
    return std::chrono::duration<double, std::milli>(aTook).count();
}

// The database of this run, made and dropped with it.
class TBenchDatabase
{
public:
    // The process number in the name keeps two benches running at once on one machine apart. The
    // name is put into the text because CREATE DATABASE takes no bound parameters. The connection
    // is a temporary that ends with the statement.
    explicit TBenchDatabase(const QString &sServer)
        : FsServer(sServer)
        , FsName(QStringLiteral("tevrin_bench_%1").arg(QCoreApplication::applicationPid()))
    {
        TPgConnection(FsServer).Exec(QStringLiteral("CREATE DATABASE %1").arg(FsName).toUtf8().constData());
    }
    // FORCE ends sessions still open in the database, which would otherwise make the drop fail.
    // The error is printed and goes no further: an exception leaving a destructor would end the
    // program.
    ~TBenchDatabase()
    {
        try {
            TPgConnection(FsServer).Exec(
                QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(FsName).toUtf8().constData());
        } catch (const Exception &e) {
            std::fprintf(stderr, "%s\n", qPrintable(e.Message()));
        }
    }
    // Adds to the server's text, which therefore has to be in the keyword=value form.
    QString Connection() const { return FsServer + QStringLiteral(" dbname=") + FsName; }

private:
    QString FsServer;
    QString FsName;
};

// Fills in a header and no entries, so the counts taken later rest on what the bench registers.
// The pool has to be made before the sockets that draw from it start.
void NewPool(TPgConnection &aConn, const QString &sPool)
{
    TIdPoolContent content;
    content.Header = QStringList { QStringLiteral("#start") };
    content.LineCount = 1;
    ImportIdPool(aConn, sPool, content);
}

// Reads the first column of the first row, so sSql has to yield a row even for an empty pool, as
// the aggregates passed here do. The pool's name is bound as $1.
std::int64_t Server(TPgConnection &aConn, const QString &sSql, const QString &sPool)
{
    return aConn.Exec(sSql.toUtf8().constData(), TPgParams().Add(sPool)).Int(0, 0);
}

// The caller owns the process. Destroying the QProcess kills a socket still running and loses
// output not yet read, so the log has to be read first.
std::unique_ptr<QProcess> StartSocket(const QString &sConnection, const QString &sPool, const QString &sHolder,
    int iCount, int iLeaseSeconds, bool bTimes)
{
    auto process = std::make_unique<QProcess>();
    QStringList arguments { sConnection, sPool, QString::number(iCount), sHolder, QString::number(iLeaseSeconds) };
    if (bTimes)
        arguments << QStringLiteral("--times");
    process->start(IDPOOL_STRESS, arguments);
    process->waitForStarted();
    return process;
}

void OneSocket(const QString &sConnection)
{
    TPgConnection conn(sConnection);
    NewPool(conn, QStringLiteral("alone"));
    std::vector<double> select, pair;
    for (int i = 0; i < ciRoundTrips; ++i) {
        const auto start = TClock::now();
        conn.Exec("SELECT 1");
        select.push_back(Ms(TClock::now() - start));
    }
    // The service is set up outside the timed loop, so its construction does not count towards a
    // pair.
    TFleetIdService service(sConnection, QString(), 0);
    const TIdRequest request { QStringLiteral("alone"), QStringLiteral("bench:0"), QStringLiteral("bench.tvd"), 3600 };
    for (int i = 0; i < ciRoundTrips; ++i) {
        // One time spans both calls, with the number from Next handed to Register as text. The
        // pair is thus compared as a whole with a single bare round trip.
        const auto start = TClock::now();
        const TIdAnswer next = service.Next(request);
        service.Register(request, QString::number(next.Number));
        pair.push_back(Ms(TClock::now() - start));
    }
    std::printf("one socket, %d pairs: GetNextID+RegisterID %.2f ms median (%.2f ms at the 95th percentile); "
                "a bare SELECT 1 %.3f ms median\n",
        ciRoundTrips, Median(pair), Percentile(pair, 0.95), Median(select));
}

void TwentySockets(const QString &sConnection)
{
    TPgConnection conn(sConnection);
    const QString pool = QStringLiteral("fleet");
    NewPool(conn, pool);
    std::vector<std::unique_ptr<QProcess>> sockets;
    // Taken before the processes start, so the IDs per second include their start-up. The pair
    // times are measured by the sockets themselves and do not.
    const auto start = TClock::now();
    for (int i = 0; i < ciSockets; ++i)
        sockets.push_back(StartSocket(sConnection, pool, QStringLiteral("station%1:0").arg(i), ciPairs, 3600, true));
    std::vector<double> pairs;
    // Counts what the sockets logged, printed as refused registrations. The duplicates in the
    // printed line are another figure: rows beyond the distinct numbers in the table.
    int duplicates = 0;
    int failed = 0;
    for (auto &socket : sockets) {
        // The sockets run side by side, so waiting for them in turn takes about as long as the
        // slowest one.
        socket->waitForFinished(600000);
        failed += socket->exitCode() != 0 ? 1 : 0;
        const TSocketLog log = ReadSocketLog(*socket);
        duplicates += int(log.Duplicates.size());
        for (const std::int64_t us : log.PairMicroseconds)
            pairs.push_back(double(us) / 1000.0);
    }
    // Taken before the queries below, which would otherwise lower the rate.
    const double seconds = Ms(TClock::now() - start) / 1000.0;
    const std::int64_t ids
        = Server(conn, "SELECT count(*) FROM id_entries JOIN id_pools USING (pool_id) WHERE name = $1", pool);
    const std::int64_t distinct = Server(
        conn, "SELECT count(DISTINCT number) FROM id_entries JOIN id_pools USING (pool_id) WHERE name = $1", pool);
    // Numbers count from 1, so the highest less the distinct ones is what was left out: 1, 2, 2
    // and 5 give 4 rows, 3 distinct numbers, 1 duplicate and 5 - 3 = 2 gaps. An empty pool has a
    // null maximum, which coalesce turns into 0.
    const std::int64_t top = Server(
        conn, "SELECT coalesce(max(number), 0) FROM id_entries JOIN id_pools USING (pool_id) WHERE name = $1", pool);
    // Counts expired leases too, unlike the query in KilledSockets.
    const std::int64_t leases
        = Server(conn, "SELECT count(*) FROM id_leases JOIN id_pools USING (pool_id) WHERE name = $1", pool);
    std::printf("%d sockets x %d pairs at once: %lld IDs, %lld duplicates, %lld gaps, %d refused registrations, "
                "%lld leases left, %d sockets failed; GetNextID+RegisterID %.2f ms median (%.2f ms at the 95th "
                "percentile), %.0f IDs per second\n",
        ciSockets, ciPairs, (long long)ids, (long long)(ids - distinct), (long long)(top - distinct), duplicates,
        (long long)leases, failed, Median(pairs), Percentile(pairs, 0.95), double(ids) / seconds);
}

void KilledSockets(const QString &sConnection)
{
    TPgConnection conn(sConnection);
    const QString pool = QStringLiteral("killed");
    NewPool(conn, pool);
    std::vector<std::unique_ptr<QProcess>> sockets(ciSockets);
    int started = 0;
    int duplicates = 0;
    // The counter gives every start a new holder: station1 to station20 at first, then up to
    // station60 over the 40 kills. A million pairs keep a socket busy until it is killed.
    // Assigning to the slot destroys the process before it, whose log kill has read by then.
    const auto start = [&](int i) {
        sockets[std::size_t(i)] = StartSocket(
            sConnection, pool, QStringLiteral("station%1:0").arg(++started), 1000000, ciLeaseSeconds, false);
    };
    // The lambda hides the system call of the same name, hence the :: inside. SIGKILL cannot be
    // caught, so a socket has no chance to give its number back. The wait lets the rest of its
    // output arrive before the log is read.
    const auto kill = [&](int i) {
        QProcess &socket = *sockets[std::size_t(i)];
        ::kill(pid_t(socket.processId()), SIGKILL);
        socket.waitForFinished(10000);
        duplicates += int(ReadSocketLog(socket).Duplicates.size());
    };
    for (int i = 0; i < ciSockets; ++i)
        start(i);
    for (int round = 0; round < ciKills; ++round) {
        // Pauses 20 to 199 ms. The slot is drawn anew each round, so one may be hit several times
        // and another not at all, while the other 19 sockets run on.
        QThread::msleep(20 + QRandomGenerator::global()->bounded(180));
        const int i = int(QRandomGenerator::global()->bounded(ciSockets));
        kill(i);
        start(i);
    }
    // 2 * 1000 + 500 = 2500 ms, longer than the lease, so leases of sockets killed in the rounds
    // run out while the last 20 still draw numbers. Those are killed afterwards, and the queries
    // have to follow within the lease for their numbers to count as held.
    QThread::msleep(ciLeaseSeconds * 1000 + 500);
    for (int i = 0; i < ciSockets; ++i)
        kill(i);
    const std::int64_t ids
        = Server(conn, "SELECT count(*) FROM id_entries JOIN id_pools USING (pool_id) WHERE name = $1", pool);
    const std::int64_t held = Server(conn,
        "SELECT count(*) FROM id_leases JOIN id_pools USING (pool_id) WHERE name = $1 AND expires_at > now()", pool);
    // Walks from 1 to the highest registered number and counts those with neither an entry nor a
    // live lease. With 1, 2, 4 and 6 registered and 3 on lease, it counts 5. An empty pool has a
    // null maximum, so the series has no rows and the count is 0.
    const std::int64_t nobody = Server(conn,
        "SELECT count(*) FROM id_pools p, generate_series(1, (SELECT max(number) FROM id_entries e "
        "WHERE e.pool_id = p.pool_id)) AS n WHERE p.name = $1 "
        "AND NOT EXISTS (SELECT 1 FROM id_entries e WHERE e.pool_id = p.pool_id AND e.number = n) "
        "AND NOT EXISTS (SELECT 1 FROM id_leases l WHERE l.pool_id = p.pool_id AND l.number = n "
        "AND l.expires_at > now())",
        pool);
    std::printf("%d sockets, %d of them killed at random moments (lease %d s): %lld IDs, %d refused registrations, "
                "%lld numbers held by the %d last sockets, %lld held back by nobody\n",
        ciSockets, ciKills, ciLeaseSeconds, (long long)ids, duplicates, (long long)held, ciSockets, (long long)nobody);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QString server = qEnvironmentVariable("TEVRIN_TEST_FLEET");
    if (server.isEmpty()) {
        std::fprintf(stderr, "TEVRIN_TEST_FLEET is not set: run it as scripts/with-postgresql %s\n", argv[0]);
        // 2 stands for a missing setting and 1 for an exception. The targets are not checked here,
        // so a run that misses them still returns 0.
        return 2;
    }
    try {
        // Declared inside the try block, so the database is dropped on an exception too, before
        // the handler prints it.
        TBenchDatabase database(server);
        {
            TPgConnection conn(database.Connection());
            MigrateFleet(conn, FleetSqlFolder());
        }
        // One after the other, so the lone socket is timed without the load of the twenty.
        OneSocket(database.Connection());
        TwentySockets(database.Connection());
        KilledSockets(database.Connection());
    } catch (const Exception &e) {
        std::fprintf(stderr, "%s\n", qPrintable(e.Message()));
        return 1;
    }
    return 0;
}
