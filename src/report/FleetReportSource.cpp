#include "FleetReportSource.h"

#include "fleet/FleetSchema.h"
#include "fleet/Pg.h"

#include <QRegularExpression>
#include <QThread>

#include <algorithm>
#include <exception>
#include <thread>

namespace {

// Connections that sum a query's slices at most: the server's sessions
// each take one of its cores.
constexpr int ciMostSlices = 8;

std::vector<TMoments> GroupsOf(const TSqlRows &aRows, int iKeys);
TSqlRows RunQuery(TPgConnection &aConn, const QString &sSql, const TSqlParams &aParams);

TPgParams PgParams(const TSqlParams &aParams)
{
    TPgParams params;
    for (const TSqlValue &value : aParams) {
        if (const auto *text = std::get_if<QString>(&value))
            params.Add(*text);
        else if (const auto *integer = std::get_if<std::int64_t>(&value))
            params.Add(*integer);
        else if (const auto *real = std::get_if<double>(&value))
            params.Add(*real);
        else
            params.AddNull();
    }
    return params;
}

} // namespace

TFleetReportSource::TFleetReportSource(const QString &sConnection)
    : FsConnection(sConnection)
    , FConn(std::make_unique<TPgConnection>(sConnection))
    , FsName(FConn->DisplayName())
    , FiSlices(std::clamp(QThread::idealThreadCount(), 1, ciMostSlices))
{
    Begin(*FConn);
    try {
        FsSnapshot = FConn->Exec("SELECT pg_export_snapshot()").Text(0, 0);
        // It goes into a statement's text: only a snapshot's own form.
        static const QRegularExpression snapshot(QStringLiteral("^[0-9A-Fa-f-]+$"));
        if (!snapshot.match(FsSnapshot).hasMatch())
            FsSnapshot.clear();
    } catch (const EPg &) {
        // A server that exports no snapshot sums on one connection.
        FConn->Exec("ROLLBACK");
        Begin(*FConn);
    }
    try {
        FConn->Exec("SAVEPOINT report_tables");
        FConn->Exec("CREATE TEMP TABLE report_probe (x integer)");
        FConn->Exec("DROP TABLE pg_temp.report_probe");
        FConn->Exec("RELEASE SAVEPOINT report_tables");
        fbTemporary = true;
    } catch (const EPg &e) {
        if (e.ConnectionLost())
            throw;
        FConn->Exec("ROLLBACK TO SAVEPOINT report_tables");
        FConn->Exec("SET TRANSACTION READ ONLY");
    }
}

void TFleetReportSource::Prepare(const QString &sSql, const TSqlParams &aParams)
{
    RunQuery(*FConn, sSql, aParams);
    FPrepared.push_back({ sSql, aParams });
}

void TFleetReportSource::PrepareSlices(const QString &sSql, const TSqlParams &aParams)
{
    FPrepared.push_back({ sSql, aParams });
}

void TFleetReportSource::Begin(TPgConnection &aConn)
{
    aConn.Exec("BEGIN ISOLATION LEVEL REPEATABLE READ");
    if (&aConn != FConn.get())
        aConn.Exec(QStringLiteral("SET TRANSACTION SNAPSHOT '%1'").arg(FsSnapshot).toUtf8().constData());
    // A report's hashed groups fit in memory; compiling its few queries
    // would take longer than running them.
    aConn.Exec("SET LOCAL work_mem = '64MB'");
    aConn.Exec("SET LOCAL jit = off");
    // Its own tables are made anew: what IF EXISTS skips is no news.
    aConn.Exec("SET LOCAL client_min_messages = warning");
    // The other connections only sum moments (see Moments).
    if (&aConn != FConn.get())
        aConn.Exec("SET LOCAL enable_nestloop = off");
}

bool TFleetReportSource::OpenWorkers()
{
    if (fbWorkersTried)
        return !FWorkers.empty();
    fbWorkersTried = true;
    if (FsSnapshot.isEmpty())
        return false;
    // Each connects in a thread of its own: the server takes a while for
    // each new session.
    std::vector<std::unique_ptr<TPgConnection>> workers(static_cast<std::size_t>(FiSlices - 1));
    std::vector<std::thread> threads;
    for (std::unique_ptr<TPgConnection> &worker : workers) {
        threads.emplace_back([this, &worker] {
            try {
                auto conn = std::make_unique<TPgConnection>(FsConnection);
                Begin(*conn);
                if (!fbTemporary)
                    conn->Exec("SET TRANSACTION READ ONLY");
                worker = std::move(conn);
            } catch (const Exception &) {
                // Without it, the first connection sums everything.
            }
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    if (std::any_of(workers.begin(), workers.end(), [](const auto &aWorker) { return !aWorker; }))
        return false;
    FWorkers = std::move(workers);
    FWorkerPrepared.assign(FWorkers.size(), 0);
    return !FWorkers.empty();
}

TFleetReportSource::~TFleetReportSource()
{
    try {
        if (FConn->IsOk())
            FConn->Exec("ROLLBACK");
    } catch (const Exception &) {
        // The connection closes with its object; the server ends the
        // transaction itself.
    }
}

QString TFleetReportSource::Unreadable()
{
    const QString mismatch = FleetSchemaMismatch(FleetSchemaVersion(*FConn), 1, ciFleetSchemaVersion);
    return mismatch.isEmpty() ? QString() : QStringLiteral("\"%1\": %2").arg(FsName, mismatch);
}

namespace {

TSqlRows RunQuery(TPgConnection &aConn, const QString &sSql, const TSqlParams &aParams)
{
    const QByteArray sql = sSql.toUtf8();
    const TPgResult result = aConn.Exec(sql.constData(), PgParams(aParams));
    TSqlRows rows(result.Columns());
    for (int r = 0; r < result.Rows(); ++r) {
        for (int c = 0; c < rows.Columns(); ++c)
            rows.Append(result.IsNull(r, c) ? TSqlValue() : TSqlValue(result.Text(r, c)));
    }
    return rows;
}

} // namespace

TSqlRows TFleetReportSource::Query(const QString &sSql, const TSqlParams &aParams)
{
    return RunQuery(*FConn, sSql, aParams);
}

// The groups' moments as PostgreSQL sums them; var_pop is the mean squared
// deviation, computed as stably as Welford's.
std::vector<TMoments> TFleetReportSource::Moments(const QString &sKeyedSql, int iKeys, const TSqlParams &aParams)
{
    QStringList keys;
    for (int i = 1; i <= iKeys; ++i)
        keys << QStringLiteral("k%1").arg(i);
    const QString keyList = keys.join(QStringLiteral(", "));
    const QString sql = QStringLiteral("SELECT %1, count(*), count(v), avg(v), var_pop(v) * count(v), min(v), "
                                       "max(v), sum(f) FROM (%2) AS keyed GROUP BY %1")
                            .arg(keyList, sKeyedSql);
    // The planner guesses that a comparison of limits by IS NOT DISTINCT
    // FROM keeps almost no rows, and would then scan the selected runs once
    // for every measurement: the joins of moments are ones that hashing does
    // best. A few runs' nodes, elsewhere, are best found by their index.
    FConn->Exec("SET LOCAL enable_nestloop = off");
    struct TNestedLoops {
        TPgConnection &Conn;
        ~TNestedLoops()
        {
            try {
                Conn.Exec("SET LOCAL enable_nestloop = on");
            } catch (const Exception &) {
                // The transaction is gone with its setting.
            }
        }
    } nestedLoops { *FConn };
    std::vector<TSqlRows> slices;
    if (FiSlices < 2 || !HasSlices(sql) || !OpenWorkers()) {
        slices.push_back(Query(WithoutSlices(sql), aParams));
    } else {
        // Each connection scans its own range of the table's pages.
        const int count = int(FWorkers.size()) + 1;
        const std::int64_t pages
            = FConn->Exec("SELECT pg_relation_size('measurements') / current_setting('block_size')::bigint").Int(0, 0);
        const QString table = SlicedTable(sql);
        const auto condition = [&](int iSlice) {
            QString range = QStringLiteral("AND %1.ctid >= '(%2,0)'::tid").arg(table).arg(pages * iSlice / count);
            if (iSlice + 1 < count)
                range += QStringLiteral(" AND %1.ctid < '(%2,0)'::tid").arg(table).arg(pages * (iSlice + 1) / count);
            return range;
        };
        slices.resize(std::size_t(count));
        RunSlices(count, [&](int iSlice) {
            TPgConnection &conn = iSlice == 0 ? *FConn : *FWorkers[std::size_t(iSlice - 1)];
            if (iSlice > 0) {
                std::size_t &prepared = FWorkerPrepared[std::size_t(iSlice - 1)];
                for (; prepared < FPrepared.size(); ++prepared)
                    RunQuery(conn, FPrepared[prepared].first, FPrepared[prepared].second);
            }
            slices[std::size_t(iSlice)] = RunQuery(conn, WithSliceCondition(sql, condition(iSlice)), aParams);
        });
    }
    std::vector<std::vector<TMoments>> parts;
    for (const TSqlRows &rows : slices)
        parts.push_back(GroupsOf(rows, iKeys));
    return parts.size() == 1 ? std::move(parts.front()) : MergedSlices(parts);
}

namespace {

std::vector<TMoments> GroupsOf(const TSqlRows &rows, int iKeys)
{
    std::vector<TMoments> groups;
    groups.reserve(std::size_t(rows.Rows()));
    for (int r = 0; r < rows.Rows(); ++r) {
        TMoments group;
        for (int c = 0; c < iKeys; ++c)
            group.Key.push_back(rows.Value(r, c));
        group.Rows = rows.Int(r, iKeys);
        group.Values = rows.Int(r, iKeys + 1);
        group.Mean = rows.Real(r, iKeys + 2).value_or(0.0);
        group.M2 = rows.Real(r, iKeys + 3).value_or(0.0);
        group.Min = rows.Real(r, iKeys + 4).value_or(0.0);
        group.Max = rows.Real(r, iKeys + 5).value_or(0.0);
        group.Flagged = rows.Int(r, iKeys + 6);
        groups.push_back(std::move(group));
    }
    return groups;
}

} // namespace
