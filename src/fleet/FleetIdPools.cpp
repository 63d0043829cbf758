/*
 * Hands out numbers, registers IDs and moves whole pools in and out of the fleet database over a
 * connection the caller supplies. Next and register requests are each one call of a server
 * function, repeated when the server breaks it off for a conflict, and its outcome text is turned
 * into a reply. Import and export run several statements and so open a transaction of their own.
 * IdKey and IdNumber derive the stored key and number from an ID's text, for import and
 * registration alike, so that both agree on what counts as the same ID.
 */
#include "FleetIdPools.h"

#include "FleetSchema.h"
#include "Pg.h"

#include "foundation/Format.h"

#include <QHash>

#include <algorithm>

namespace {

// Rows per statement when a pool is imported: a few megabytes of text.
constexpr int ciImportChunk = 20000;

// A deadlock between two pools' decisions (a lease of one holder ended in
// another pool) is broken by the server; the statement is simply run again.
constexpr int ciAttempts = 3;

// True for PostgreSQL's deadlock (40P01) and serialization failure (40001), where the server has
// rolled the work back. After a lost connection it is unknown whether the statement took effect,
// so that is not repeated.
bool Retryable(const EPg &aError)
{
    return !aError.ConnectionLost()
        && (aError.SqlState() == QLatin1String("40P01") || aError.SqlState() == QLatin1String("40001"));
}

// Runs aCall until it succeeds, without a pause between attempts; the third failure, or one that
// is not retryable, reaches the caller. aCall has to be a statement that is its own transaction:
// inside an open one, the deadlock would abort the whole transaction and the rerun would be
// refused.
template <class F> auto Retrying(F aCall)
{
    for (int attempt = 1;; ++attempt) {
        try {
            return aCall();
        } catch (const EPg &e) {
            if (attempt == ciAttempts || !Retryable(e))
                throw;
        }
    }
}

TIdAnswer::EKind NextKind(const QString &sOutcome)
{
    if (sOutcome == QLatin1String("no_last_number"))
        return TIdAnswer::iaNoLastNumber;
    if (sOutcome == QLatin1String("exhausted"))
        return TIdAnswer::iaExhausted;
    // Any other outcome counts as a number given, so "no_pool" has to be sorted out before this is
    // called.
    return TIdAnswer::iaOk;
}

std::vector<std::int64_t> Numbers(const QString &sList)
{
    std::vector<std::int64_t> numbers;
    // "7,8,9" gives 7, 8 and 9. Skipping empty parts matters for an empty list, which would
    // otherwise split into one empty item and be read as the number 0.
    for (const QString &item : sList.split(QLatin1Char(','), Qt::SkipEmptyParts))
        numbers.push_back(item.toLongLong());
    return numbers;
}

TPgArray BigintArray(const std::vector<std::int64_t> &aValues)
{
    TPgArray array;
    for (const std::int64_t v : aValues)
        array.Add(v);
    return array;
}

std::int64_t PoolId(TPgConnection &aConn, const QString &sPool)
{
    const TPgResult pool = aConn.Exec("SELECT pool_id FROM id_pools WHERE name = $1", TPgParams().Add(sPool));
    if (pool.Rows() == 0)
        throw Exception(IdPoolError(
            sPool, QStringLiteral("there is no such pool in the fleet database \"%1\"").arg(aConn.DisplayName())));
    return pool.Int(0, 0);
}

// Each ID once: a pool's key refuses the second, and nothing is imported.
void RefuseDoubledIds(const QString &sPool, const TIdPoolContent &aContent)
{
    QHash<QString, int> lines;
    for (const TIdPoolEntry &entry : aContent.Entries) {
        const auto there = lines.constFind(IdKey(entry.Value));
        if (there != lines.constEnd())
            throw Exception(IdPoolError(sPool,
                QStringLiteral("\"%1\" at line %2 is there already at line %3; nothing is imported")
                    .arg(entry.Value)
                    .arg(entry.Line)
                    .arg(*there)));
        lines.insert(IdKey(entry.Value), entry.Line);
    }
}

// Sends the entries in chunks: 45000 of them take three statements, of 20000, 20000 and 5000 rows.
// The caller holds the transaction that makes these statements one unit.
void InsertEntries(TPgConnection &aConn, std::int64_t iPoolId, const std::vector<TIdPoolEntry> &aEntries)
{
    for (std::size_t first = 0; first < aEntries.size(); first += ciImportChunk) {
        TPgArray lines, values, keys, numbers;
        const std::size_t end = std::min(aEntries.size(), first + ciImportChunk);
        for (std::size_t i = first; i < end; ++i) {
            lines.Add(aEntries[i].Line);
            values.Add(aEntries[i].Value);
            keys.Add(IdKey(aEntries[i].Value));
            numbers.Add(IdNumber(aEntries[i].Value));
        }
        // unnest pairs the four arrays by position, so each must get exactly one element per entry
        // in the loop above; a skipped element would shift later values onto other lines.
        aConn.Exec("INSERT INTO id_entries (pool_id, line, value, id_key, number) "
                   "SELECT $1, * FROM unnest($2::integer[], $3::text[], $4::text[], $5::bigint[])",
            TPgParams()
                .Add(iPoolId)
                .AddRaw(lines.Literal())
                .AddRaw(values.Literal())
                .AddRaw(keys.Literal())
                .AddRaw(numbers.Literal()));
    }
}

} // namespace

// Blanks are kept, so "A1" and "A1 " are different IDs, whereas IdNumber ignores blanks at the
// ends. Stored keys were made by this function, so changing it would leave them out of step with
// new ones.
QString IdKey(const QString &sValue)
{
    return sValue.toCaseFolded();
}

std::optional<std::int64_t> IdNumber(const QString &sValue)
{
    std::int64_t n = 0;
    if (!TryStrToInt64(sValue.trimmed(), n))
        return std::nullopt;
    return n;
}

QString IdPoolError(const QString &sPool, const QString &sReason)
{
    return QStringLiteral("ID pool \"%1\": %2").arg(sPool, sReason);
}

void RequireIdSchema(TPgConnection &aConn)
{
    const QString mismatch = FleetSchemaMismatch(FleetSchemaVersion(aConn), ciFleetIdSchema);
    if (!mismatch.isEmpty())
        throw Exception(QStringLiteral("Fleet database \"%1\": %2").arg(aConn.DisplayName(), mismatch));
}

// A missing pool is reported by PoolMissing, not by an exception, and the rest of the reply then
// keeps its defaults. A negative iBlock is passed on as 0.
TIdNextReply NextIdFromPool(TPgConnection &aConn, const TIdRequest &aRequest, int iBlock)
{
    const TPgResult row = Retrying([&] {
        return aConn.Exec("SELECT outcome, number, sorted, array_to_string(block, ',') "
                          "FROM tevrin_id_next($1, $2, $3, $4, $5)",
            TPgParams()
                .Add(aRequest.Pool)
                .Add(aRequest.Holder)
                .Add(aRequest.Definition)
                .Add(aRequest.LeaseSeconds)
                .Add(std::max(iBlock, 0)));
    });
    TIdNextReply reply;
    const QString outcome = row.Text(0, 0);
    reply.PoolMissing = outcome == QLatin1String("no_pool");
    if (reply.PoolMissing)
        return reply;
    reply.Answer.Kind = NextKind(outcome);
    reply.Answer.Sorted = row.Text(0, 2) == QLatin1String("t");
    // Number and Block are filled for iaOk alone; for the other kinds they must not be read as a
    // result.
    if (reply.Answer.Kind == TIdAnswer::iaOk) {
        reply.Answer.Number = row.Int(0, 1);
        reply.Block = Numbers(row.Text(0, 3));
    }
    return reply;
}

TIdRegisterReply RegisterIdInPool(TPgConnection &aConn, const TIdRequest &aRequest, const QString &sValue)
{
    const std::optional<std::int64_t> number = IdNumber(sValue);
    TPgParams params;
    params.Add(aRequest.Pool).Add(sValue).Add(IdKey(sValue));
    // The number is the fourth parameter, so an ID that is not a number needs a null in its place;
    // without it the holder would move from $5 to $4.
    if (number)
        params.Add(*number);
    else
        params.AddNull();
    params.Add(aRequest.Holder);
    const TPgResult row = Retrying([&] {
        return aConn.Exec(
            "SELECT outcome, line, there_value, there_holder FROM tevrin_id_register($1, $2, $3, $4, $5)", params);
    });
    TIdRegisterReply reply;
    const QString outcome = row.Text(0, 0);
    reply.PoolMissing = outcome == QLatin1String("no_pool");
    if (reply.PoolMissing)
        return reply;
    // ThereValue can differ from sValue in letter case, since the key given along with it is
    // case-folded.
    reply.Answer.Kind = outcome == QLatin1String("duplicate") ? TIdAnswer::iaDuplicate : TIdAnswer::iaOk;
    reply.Answer.Line = int(row.Int(0, 1));
    reply.ThereValue = row.Text(0, 2);
    reply.ThereHolder = row.Text(0, 3);
    return reply;
}

void ImportIdPool(TPgConnection &aConn, const QString &sPool, const TIdPoolContent &aContent)
{
    // The first test catches the empty name, which equals its own trimmed form and would pass the
    // second; " boards" fails the second.
    if (sPool.trimmed().isEmpty() || sPool != sPool.trimmed())
        throw Exception(
            QStringLiteral("ID pool \"%1\": a pool's name is not empty and has no blanks around it").arg(sPool));
    // Doubled IDs are looked for before the server is asked anything, so the message can name both
    // lines.
    RefuseDoubledIds(sPool, aContent);
    RequireIdSchema(aConn);
    TPgArray header;
    for (const QString &line : aContent.Header)
        header.Add(line);
    const auto texts = std::count_if(aContent.Entries.begin(), aContent.Entries.end(),
        [](const TIdPoolEntry &aEntry) { return !IdNumber(aEntry.Value); });
    TPgTransaction transaction(aConn);
    // With ON CONFLICT DO NOTHING a name that is taken raises no error but returns no row, which
    // is how the check below recognises it. This also covers two imports of one name at the same
    // time: the later waits for the earlier to finish.
    const TPgResult pool
        = aConn.Exec("INSERT INTO id_pools (name, header, sorted, range_min, range_max, next_line, texts) "
                     "VALUES ($1, $2, $3, $4, $5, $6, $7) ON CONFLICT (name) DO NOTHING RETURNING pool_id",
            TPgParams()
                .Add(sPool)
                .AddRaw(header.Literal())
                .AddRaw(aContent.Sorted ? "t" : "f")
                .AddRaw(BigintArray(aContent.RangeMin).Literal())
                .AddRaw(BigintArray(aContent.RangeMax).Literal())
                .Add(aContent.LineCount)
                .Add(std::int64_t(texts)));
    if (pool.Rows() == 0)
        throw Exception(IdPoolError(sPool,
            QStringLiteral("the fleet database \"%1\" has this pool already; nothing is imported")
                .arg(aConn.DisplayName())));
    InsertEntries(aConn, pool.Int(0, 0), aContent.Entries);
    transaction.Commit();
}

TIdPoolContent ExportIdPool(TPgConnection &aConn, const QString &sPool)
{
    RequireIdSchema(aConn);
    TPgTransaction transaction(aConn);
    // Gives all the queries below one snapshot. Under the default level each would see the latest
    // commits, and an ID registered in between could appear among the entries but not in
    // LineCount. PostgreSQL accepts this setting only before the transaction's first query, so
    // PoolId has to come after it.
    aConn.Exec("SET TRANSACTION ISOLATION LEVEL REPEATABLE READ, READ ONLY");
    const std::int64_t id = PoolId(aConn, sPool);
    const TPgParams pool = TPgParams().Add(id);
    TIdPoolContent content;
    const TPgResult head = aConn.Exec("SELECT sorted, next_line FROM id_pools WHERE pool_id = $1", pool);
    content.Sorted = head.Text(0, 0) == QLatin1String("t");
    content.LineCount = int(head.Int(0, 1));
    // WITH ORDINALITY numbers the array's elements, so the header lines can be sorted back into
    // their stored order; the ranges below are read in the same way, lower and upper bound paired
    // by position.
    const TPgResult header = aConn.Exec(
        "SELECT h FROM id_pools, unnest(header) WITH ORDINALITY AS u(h, n) WHERE pool_id = $1 ORDER BY n", pool);
    for (int i = 0; i < header.Rows(); ++i)
        content.Header << header.Text(i, 0);
    const TPgResult ranges = aConn.Exec("SELECT lo, hi FROM id_pools, unnest(range_min, range_max) "
                                        "WITH ORDINALITY AS r(lo, hi, n) WHERE pool_id = $1 ORDER BY n",
        pool);
    for (int i = 0; i < ranges.Rows(); ++i) {
        content.RangeMin.push_back(ranges.Int(i, 0));
        content.RangeMax.push_back(ranges.Int(i, 1));
    }
    const TPgResult entries = aConn.Exec("SELECT line, value FROM id_entries WHERE pool_id = $1 ORDER BY line", pool);
    content.Entries.reserve(std::size_t(entries.Rows()));
    for (int i = 0; i < entries.Rows(); ++i)
        content.Entries.push_back({ int(entries.Int(i, 0)), entries.Text(i, 1) });
    transaction.Commit();
    return content;
}
