#include "StoreReportSource.h"

#include "results/ResultsStore.h"
#include "results/Sqlite.h"

#include <QFileInfo>
#include <QRegularExpression>

#include <sqlite3.h>

#include <cmath>
#include <cstring>
#include <string>
#include <unordered_map>

namespace {

// The page cache of the report's connection: the queries read the
// measurements more than once.
constexpr int ciCacheKiB = 65536;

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
        const auto *bytes = reinterpret_cast<const char *>(sqlite3_value_text(aValue));
        const std::uint32_t length = std::uint32_t(sqlite3_value_bytes(aValue));
        aKey.append(reinterpret_cast<const char *>(&length), sizeof length);
        aKey.append(bytes, length);
    }
}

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
    auto **slot = static_cast<TMomentsState **>(sqlite3_aggregate_context(aContext, sizeof(TMomentsState *)));
    if (slot == nullptr) {
        sqlite3_result_error_nomem(aContext);
        return;
    }
    try {
        if (*slot == nullptr)
            *slot = new TMomentsState;
        TMomentsState &state = **slot;
        const int keys = iArgs - 2;
        state.Key.clear();
        for (int i = 0; i < keys; ++i)
            AppendKey(state.Key, aArgs[i]);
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
        const double delta = value - group.Mean;
        group.Mean += delta / double(group.Values);
        group.M2 += delta * (value - group.Mean);
        group.Min = group.Values == 1 ? value : std::min(group.Min, value);
        group.Max = group.Values == 1 ? value : std::max(group.Max, value);
    } catch (const std::bad_alloc &) {
        sqlite3_result_error_nomem(aContext);
    }
}

void MomentsFinal(sqlite3_context *aContext)
{
    auto **slot = static_cast<TMomentsState **>(sqlite3_aggregate_context(aContext, 0));
    auto *source = static_cast<TStoreReportSource *>(sqlite3_user_data(aContext));
    if (slot != nullptr && *slot != nullptr) {
        if (source->Sink() != nullptr)
            *source->Sink() = std::move((*slot)->Groups);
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

} // namespace

TStoreReportSource::TStoreReportSource(const QString &sFileName)
    : FsFileName(QFileInfo(sFileName).absoluteFilePath())
{
    if (!QFileInfo(FsFileName).isFile())
        throw Exception(QStringLiteral("Results store \"%1\": no such file").arg(FsFileName));
    try {
        FDb = std::make_unique<TSqliteDb>(FsFileName, false, true);
        FDb->SetBusyTimeout(TResultsStore::ciBusyTimeoutMs);
        FDb->Exec(QStringLiteral("PRAGMA cache_size=-%1").arg(ciCacheKiB).toUtf8().constData());
        RegisterFunctions();
        FSnapshot = std::make_unique<TSqliteTransaction>(*FDb, false);
    } catch (const ESqlite &e) {
        throw Exception(QStringLiteral("Results store \"%1\": %2").arg(FsFileName, e.Message()));
    }
}

TStoreReportSource::~TStoreReportSource()
{
    FSnapshot.reset();
}

void TStoreReportSource::RegisterFunctions()
{
    sqlite3 *db = FDb->Handle();
    const int rc = sqlite3_create_function_v2(
        db, "tevrin_moments", -1, SQLITE_UTF8, this, nullptr, MomentsStep, MomentsFinal, nullptr);
    if (rc != SQLITE_OK)
        FDb->Raise(rc);
    if (sqlite3_exec(db, "SELECT floor(1.5)", nullptr, nullptr, nullptr) == SQLITE_OK)
        return;
    const int floorRc = sqlite3_create_function_v2(
        db, "floor", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, Floor, nullptr, nullptr, nullptr);
    if (floorRc != SQLITE_OK)
        FDb->Raise(floorRc);
}

QString TStoreReportSource::Unreadable()
{
    try {
        const std::int64_t version = FDb->QueryInt("PRAGMA user_version");
        const std::int64_t tables = FDb->QueryInt("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name IN "
                                                  "('stations', 'definitions', 'runs', 'nodes', 'measurements')");
        if (version == 0 || tables < 5)
            return QStringLiteral("\"%1\" is not a Tevrin results store").arg(FsFileName);
        if (version > TResultsStore::ciSchemaVersion)
            return QStringLiteral("\"%1\" was made by a newer Tevrin (schema %2; this one reads %3 and older)")
                .arg(FsFileName)
                .arg(version)
                .arg(TResultsStore::ciSchemaVersion);
    } catch (const ESqlite &e) {
        return QStringLiteral("\"%1\": %2").arg(FsFileName, e.Message());
    }
    return QString();
}

TSqlRows TStoreReportSource::Query(const QString &sSql, const TSqlParams &aParams)
{
    const QByteArray sql = SqliteText(sSql);
    TSqliteStatement statement(*FDb, sql.constData());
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

std::vector<TMoments> TStoreReportSource::Moments(const QString &sKeyedSql, int iKeys, const TSqlParams &aParams)
{
    QString arguments;
    for (int i = 1; i <= iKeys; ++i)
        arguments += QStringLiteral("k%1, ").arg(i);
    const QString sql = QStringLiteral("SELECT tevrin_moments(%1v, f) FROM (%2) AS keyed").arg(arguments, sKeyedSql);
    std::vector<TMoments> groups;
    FSink = &groups;
    try {
        Query(sql, aParams);
    } catch (...) {
        FSink = nullptr;
        throw;
    }
    FSink = nullptr;
    return groups;
}
