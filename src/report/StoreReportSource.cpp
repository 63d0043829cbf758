/*
 * Runs a report's queries on an SQLite file. Query uses the first connection; Moments wraps the
 * keyed query in an aggregate registered on each connection, whose groups come back through that
 * connection's Sink and not as rows. A query with a slice marker can be divided among the first
 * connection and the workers, and the partial groups are merged. Unreadable has to be called
 * before Moments, as it records the runs that a worker must see too. Statements kept by Prepare
 * and PrepareSlices are run on a worker before it sums.
 */
#include "StoreReportSource.h"

#include "ReportStats.h"
#include "results/ResultsStore.h"

#include "results/Sqlite.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QThread>

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <string>
#include <thread>
#include <unordered_map>

namespace {

// The page cache of the report's connections, shared among them: the
// queries read the measurements more than once.
constexpr int ciCacheKiB = 65536;
// Connections that sum a query's slices at most.
constexpr int ciMostSlices = 4;

// "$3" is "?3" to SQLite: the same number binds the same value.
QByteArray SqliteText(const QString &sSql)
{
    static const QRegularExpression parameter(QStringLiteral("\\$([0-9]+)"));
    return QString(sSql).replace(parameter, QStringLiteral("?\\1")).toUtf8();
}

void Bind(TSqliteStatement &aStatement, const TSqlParams &aParams)
{
    for (std::size_t i = 0; i < aParams.size(); ++i) {
        const int index = int(i) + 1;
        const TSqlValue &value = aParams[i];
        if (const auto *text = std::get_if<QString>(&value))
            aStatement.Bind(index, *text);
        else if (const auto *integer = std::get_if<std::int64_t>(&value))
            aStatement.Bind(index, *integer);
        else if (const auto *real = std::get_if<double>(&value))
            aStatement.Bind(index, *real);
        else
            aStatement.BindNull(index);
    }
}

TSqlValue ValueOf(sqlite3_value *aValue)
{
    switch (sqlite3_value_type(aValue)) {
    case SQLITE_INTEGER:
        return std::int64_t(sqlite3_value_int64(aValue));
    case SQLITE_FLOAT:
        return sqlite3_value_double(aValue);
    case SQLITE_NULL:
        return TSqlValue();
    default:
        return QString::fromUtf8(
            reinterpret_cast<const char *>(sqlite3_value_text(aValue)), sqlite3_value_bytes(aValue));
    }
}

// A group's key as bytes: each value's type, then its bytes (a text's with
// its length in front), so that distinct keys never meet.
void AppendKey(std::string &aKey, sqlite3_value *aValue)
{
    const int type = sqlite3_value_type(aValue);
    aKey.push_back(char(type));
    if (type == SQLITE_INTEGER) {
        const sqlite3_int64 integer = sqlite3_value_int64(aValue);
        aKey.append(reinterpret_cast<const char *>(&integer), sizeof integer);
    } else if (type == SQLITE_FLOAT) {
        // 0.0 and -0.0 are one value to SQL.
        const double real = sqlite3_value_double(aValue) + 0.0;
        aKey.append(reinterpret_cast<const char *>(&real), sizeof real);
    } else if (type != SQLITE_NULL) {
        // The text is fetched before its length, because fetching may convert the value and the
        // length has to be that of the converted bytes.
        const auto *bytes = reinterpret_cast<const char *>(sqlite3_value_text(aValue));
        const std::uint32_t length = std::uint32_t(sqlite3_value_bytes(aValue));
        aKey.append(reinterpret_cast<const char *>(&length), sizeof length);
        aKey.append(bytes, length);
    }
}

// What one running aggregate holds: Groups in the order their keys appear, and Index from a key's
// bytes to its place in Groups. Key is a buffer refilled for each row, so that its memory is
// reused.
struct TMomentsState {
    std::unordered_map<std::string, std::size_t> Index;
    std::vector<TMoments> Groups;
    std::string Key;
};

// tevrin_moments(k1, ..., kN, v, f): the GROUP BY k1 .. kN of PostgreSQL's
// form, summed in a hash table instead of after a sort. Each value goes into
// its group's mean and sum of squared deviations as it comes (Welford), so
// that a measurement far from zero keeps its digits.
void MomentsStep(sqlite3_context *aContext, int iArgs, sqlite3_value **aArgs)
{
    if (iArgs < 2) {
        sqlite3_result_error(aContext, "tevrin_moments needs a value and a flag", -1);
        return;
    }
    // SQLite hands out zeroed memory and runs no constructor in it, so it holds just a pointer:
    // null on the first row, the state from then on.
    auto **slot = static_cast<TMomentsState **>(sqlite3_aggregate_context(aContext, sizeof(TMomentsState *)));
    if (slot == nullptr) {
        sqlite3_result_error_nomem(aContext);
        return;
    }
    // An exception must not pass through SQLite's C code, so running out of memory is reported as
    // an SQLite error.
    try {
        if (*slot == nullptr)
            *slot = new TMomentsState;
        TMomentsState &state = **slot;
        const int keys = iArgs - 2;
        state.Key.clear();
        for (int i = 0; i < keys; ++i)
            AppendKey(state.Key, aArgs[i]);
        // The index keeps positions, not pointers, because Groups may move its elements as it
        // grows; the reference below is taken after push_back for the same reason.
        const auto [entry, isNew] = state.Index.try_emplace(state.Key, state.Groups.size());
        if (isNew) {
            TMoments group;
            for (int i = 0; i < keys; ++i)
                group.Key.push_back(ValueOf(aArgs[i]));
            state.Groups.push_back(std::move(group));
        }
        TMoments &group = state.Groups[entry->second];
        ++group.Rows;
        group.Flagged += sqlite3_value_int64(aArgs[keys + 1]);
        if (sqlite3_value_type(aArgs[keys]) == SQLITE_NULL)
            return;
        const double value = sqlite3_value_double(aArgs[keys]);
        ++group.Values;
        // delta is the distance from the old mean, the second factor of M2 that from the new one.
        // For 2, 4, 9 the mean runs 2, 3, 5 and M2 runs 0, 2, 2 + 6 * 4 = 26.
        const double delta = value - group.Mean;
        group.Mean += delta / double(group.Values);
        group.M2 += delta * (value - group.Mean);
        // The first value replaces the initial 0.0, which would otherwise stay as the minimum of
        // positive values.
        group.Min = group.Values == 1 ? value : std::min(group.Min, value);
        group.Max = group.Values == 1 ? value : std::max(group.Max, value);
    } catch (const std::bad_alloc &) {
        sqlite3_result_error_nomem(aContext);
    }
}

// The groups leave through the sink, since an SQL aggregate returns a single value; the query's
// own result is NULL. Asking for 0 bytes allocates nothing, so after a query without rows slot is
// null and the sink's vector stays empty. SQLite frees the slot but not the state it points to,
// hence the delete.
void MomentsFinal(sqlite3_context *aContext)
{
    auto **slot = static_cast<TMomentsState **>(sqlite3_aggregate_context(aContext, 0));
    auto *sink = static_cast<TMomentsSink *>(sqlite3_user_data(aContext));
    if (slot != nullptr && *slot != nullptr) {
        if (sink->Groups != nullptr)
            *sink->Groups = std::move((*slot)->Groups);
        delete *slot;
        *slot = nullptr;
    }
    sqlite3_result_null(aContext);
}

// floor() for an SQLite built without its mathematical functions.
void Floor(sqlite3_context *aContext, int, sqlite3_value **aArgs)
{
    if (sqlite3_value_type(aArgs[0]) == SQLITE_NULL)
        sqlite3_result_null(aContext);
    else
        sqlite3_result_double(aContext, std::floor(sqlite3_value_double(aArgs[0])));
}

// Reads the whole result into memory, each cell in the type SQLite reports for that row. A
// statement without columns, such as one that creates a table, is still run by Step() and gives an
// empty result.
TSqlRows RunQuery(TSqliteDb &aDb, const QString &sSql, const TSqlParams &aParams)
{
    const QByteArray sql = SqliteText(sSql);
    TSqliteStatement statement(aDb, sql.constData());
    Bind(statement, aParams);
    TSqlRows rows(statement.ColumnCount());
    while (statement.Step()) {
        for (int c = 0; c < rows.Columns(); ++c) {
            switch (statement.Type(c)) {
            case SQLITE_INTEGER:
                rows.Append(statement.Int(c));
                break;
            case SQLITE_FLOAT:
                rows.Append(statement.Real(c));
                break;
            case SQLITE_NULL:
                rows.Append(TSqlValue());
                break;
            default:
                rows.Append(statement.Text(c));
            }
        }
    }
    return rows;
}

// SQLite functions belong to one connection, so Open registers them on each. The -1 lets the
// aggregate take any number of keys. aSink is kept as a bare pointer and must stay valid as long
// as the aggregate can run.
void RegisterFunctions(TSqliteDb &aDb, TMomentsSink *aSink)
{
    sqlite3 *db = aDb.Handle();
    const int rc = sqlite3_create_function_v2(
        db, "tevrin_moments", -1, SQLITE_UTF8, aSink, nullptr, MomentsStep, MomentsFinal, nullptr);
    if (rc != SQLITE_OK)
        aDb.Raise(rc);
    if (sqlite3_exec(db, "SELECT floor(1.5)", nullptr, nullptr, nullptr) == SQLITE_OK)
        return;
    const int floorRc = sqlite3_create_function_v2(
        db, "floor", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, Floor, nullptr, nullptr, nullptr);
    if (floorRc != SQLITE_OK)
        aDb.Raise(floorRc);
}

// The runs a transaction sees, as far as a report can tell them apart:
// runs are added, never taken away.
QString SeenRuns(TSqliteDb &aDb)
{
    // coalesce turns the NULL maximum of an empty table into 0, giving "0/0"; 120 runs with 125 as
    // the highest run_id give "120/125".
    const TSqlRows rows = RunQuery(aDb, QStringLiteral("SELECT count(*), coalesce(max(run_id), 0) FROM runs"), {});
    return rows.Text(0, 0) + QLatin1Char('/') + rows.Text(0, 1);
}

} // namespace

// The path is made absolute because workers open the file later, when the working directory may
// have changed. FiSlices counts the first connection too: 2 hardware threads give 2, 16 give 4.
TStoreReportSource::TStoreReportSource(const QString &sFileName)
    : FsFileName(QFileInfo(sFileName).absoluteFilePath())
    , FiSlices(std::clamp(QThread::idealThreadCount(), 1, ciMostSlices))
{
    if (!QFileInfo(FsFileName).isFile())
        throw Exception(QStringLiteral("Results store \"%1\": no such file").arg(FsFileName));
    try {
        FMain = Open(ciCacheKiB);
    } catch (const ESqlite &e) {
        throw Exception(QStringLiteral("Results store \"%1\": %2").arg(FsFileName, e.Message()));
    }
}

TStoreReportSource::~TStoreReportSource() = default;

std::unique_ptr<TStoreReportSource::TConnection> TStoreReportSource::Open(int iCacheKiB)
{
    // The connection lives on the heap, so the address of its Sink, given to SQLite below, stays
    // the same when the owning pointer moves into FWorkers.
    auto connection = std::make_unique<TConnection>();
    connection->Db = std::make_unique<TSqliteDb>(FsFileName, false, true);
    connection->Db->SetBusyTimeout(TResultsStore::ciBusyTimeoutMs);
    connection->Db->Exec(QStringLiteral("PRAGMA cache_size=-%1").arg(iCacheKiB).toUtf8().constData());
    // The report's own tables are small: no files for them.
    connection->Db->Exec("PRAGMA temp_store=MEMORY");
    RegisterFunctions(*connection->Db, &connection->Sink);
    connection->Snapshot = std::make_unique<TSqliteTransaction>(*connection->Db, false);
    return connection;
}

// The other connections, each with a transaction that sees the runs the
// first one sees; none where that does not come about in a few tries.
bool TStoreReportSource::OpenWorkers()
{
    if (fbWorkersTried)
        return !FWorkers.empty();
    // Set before trying, so that later queries keep the outcome instead of opening connections
    // again.
    fbWorkersTried = true;
    try {
        for (int i = 1; i < FiSlices; ++i) {
            for (int attempt = 0; attempt < 3; ++attempt) {
                std::unique_ptr<TConnection> worker = Open(ciCacheKiB);
                if (SeenRuns(*worker->Db) == FsRuns) {
                    FWorkers.push_back(std::move(worker));
                    break;
                }
            }
        }
    } catch (const ESqlite &) {
        // The first connection sums everything then.
    }
    // All or none: with FiSlices at 4, two workers instead of three are dropped, and Moments sums
    // on the first connection alone.
    if (int(FWorkers.size()) + 1 < FiSlices)
        FWorkers.clear();
    return !FWorkers.empty();
}

QString TStoreReportSource::Unreadable()
{
    try {
        TSqliteDb &db = *FMain->Db;
        const std::int64_t version = db.QueryInt("PRAGMA user_version");
        const std::int64_t tables = db.QueryInt("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name IN "
                                                "('stations', 'definitions', 'runs', 'nodes', 'measurements')");
        // An SQLite file whose user_version was never set reports 0, so both the version and the
        // five table names have to fit.
        if (version == 0 || tables < 5)
            return QStringLiteral("\"%1\" is not a Tevrin results store").arg(FsFileName);
        if (version > TResultsStore::ciSchemaVersion)
            return QStringLiteral("\"%1\" was made by a newer Tevrin (schema %2; this one reads %3 and older)")
                .arg(FsFileName)
                .arg(version)
                .arg(TResultsStore::ciSchemaVersion);
        FsRuns = SeenRuns(db);
    } catch (const ESqlite &e) {
        return QStringLiteral("\"%1\": %2").arg(FsFileName, e.Message());
    }
    return QString();
}

TSqlRows TStoreReportSource::Query(const QString &sSql, const TSqlParams &aParams)
{
    return RunQuery(*FMain->Db, sSql, aParams);
}

// A statement that fails here raises before it is recorded, so it is not repeated on the workers.
// They need the record because a temporary table exists only on the connection that made it.
void TStoreReportSource::Prepare(const QString &sSql, const TSqlParams &aParams)
{
    RunQuery(*FMain->Db, sSql, aParams);
    FPrepared.push_back({ sSql, aParams });
}

void TStoreReportSource::PrepareSlices(const QString &sSql, const TSqlParams &aParams)
{
    FPrepared.push_back({ sSql, aParams });
}

std::vector<TMoments> TStoreReportSource::Slice(
    TConnection &aConnection, const QString &sSql, const TSqlParams &aParams)
{
    // Catches up, in order, with the statements recorded since this connection last summed;
    // Prepared moves on only after one has succeeded. Several threads may read FPrepared here, so
    // nothing may add to it while slices run.
    for (; aConnection.Prepared < FPrepared.size(); ++aConnection.Prepared)
        RunQuery(*aConnection.Db, FPrepared[aConnection.Prepared].first, FPrepared[aConnection.Prepared].second);
    std::vector<TMoments> groups;
    aConnection.Sink.Groups = &groups;
    try {
        RunQuery(*aConnection.Db, sSql, aParams);
    } catch (...) {
        // The sink must not go on pointing at the local vector once this call has ended.
        aConnection.Sink.Groups = nullptr;
        throw;
    }
    aConnection.Sink.Groups = nullptr;
    return groups;
}

// Two keys give "SELECT tevrin_moments(k1, k2, v, f)" around sKeyedSql. With no GROUP BY outside,
// one aggregate state sees all the rows of a slice. Both texts go in through one arg() call, so a
// % and digit inside sKeyedSql is not taken for a place marker.
std::vector<TMoments> TStoreReportSource::Moments(const QString &sKeyedSql, int iKeys, const TSqlParams &aParams)
{
    QString arguments;
    for (int i = 1; i <= iKeys; ++i)
        arguments += QStringLiteral("k%1, ").arg(i);
    const QString sql = QStringLiteral("SELECT tevrin_moments(%1v, f) FROM (%2) AS keyed").arg(arguments, sKeyedSql);
    // The first connection ran the prepared statements as they came.
    FMain->Prepared = FPrepared.size();
    // In this order of tests, workers are opened only for a query that can be sliced.
    if (FiSlices < 2 || !HasSlices(sql) || !OpenWorkers())
        return Slice(*FMain, WithoutSlices(sql), aParams);
    const int slices = int(FWorkers.size()) + 1;
    std::vector<std::vector<TMoments>> results(static_cast<std::size_t>(slices));
    // Each slice has its own connection and its own element of results, so the threads need no
    // lock.
    RunSlices(slices, [&](int iSlice) {
        TConnection &connection = iSlice == 0 ? *FMain : *FWorkers[std::size_t(iSlice - 1)];
        results[std::size_t(iSlice)] = Slice(connection, SliceCondition(sql, iSlice, slices), aParams);
    });
    return MergedSlices(results);
}
