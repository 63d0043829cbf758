#include "FleetReportSource.h"

#include "fleet/FleetSchema.h"
#include "fleet/Pg.h"

namespace {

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
    : FConn(std::make_unique<TPgConnection>(sConnection))
    , FsName(FConn->DisplayName())
{
    FConn->Exec("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY");
    // A report's hashed groups fit in memory; compiling its few queries
    // would take longer than running them.
    FConn->Exec("SET LOCAL work_mem = '64MB'");
    FConn->Exec("SET LOCAL jit = off");
    // The planner guesses that a comparison of limits by IS NOT DISTINCT
    // FROM keeps almost no rows, and would then scan the selected runs once
    // for every measurement; every join of a report is one that hashing
    // does best.
    FConn->Exec("SET LOCAL enable_nestloop = off");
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

TSqlRows TFleetReportSource::Query(const QString &sSql, const TSqlParams &aParams)
{
    const QByteArray sql = sSql.toUtf8();
    const TPgResult result = FConn->Exec(sql.constData(), PgParams(aParams));
    TSqlRows rows(result.Columns());
    for (int r = 0; r < result.Rows(); ++r) {
        for (int c = 0; c < rows.Columns(); ++c)
            rows.Append(result.IsNull(r, c) ? TSqlValue() : TSqlValue(result.Text(r, c)));
    }
    return rows;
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
    const TSqlRows rows = Query(sql, aParams);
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
