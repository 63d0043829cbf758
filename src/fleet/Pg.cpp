/*
 * Wraps libpq's non-blocking calls so that waits for the server go through WaitForSocket, which
 * looks at the stop flag between short polls. A statement is sent with its parameters as text,
 * then Collect flushes it, reads results until libpq has no more, and returns the one it kept or
 * raises EPg. A stop closes the connection and leaves FConn null, after which statements raise
 * instead of reaching libpq. TPgTransaction builds on this and rolls back unless Commit was
 * called.
 */
#include "Pg.h"

#include <libpq-fe.h>

#include <QRegularExpression>

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <utility>

namespace {

// libpq's texts run over several lines with aligned blanks.
QString OneLine(const char *sText)
{
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    return QString::fromUtf8(sText).replace(blanks, QStringLiteral(" ")).trimmed();
}

// Writes a value the way a connection string needs it: fleet stays as it is, while an empty value
// or one with blanks, quotes or backslashes is put in single quotes.
QString Quoted(const QString &sValue)
{
    static const QRegularExpression plain(QStringLiteral("^[^\\s'\\\\]+$"));
    if (plain.match(sValue).hasMatch())
        return sValue;
    QString s = sValue;
    // Backslashes go first; the other way round, those added before the quotes would be doubled
    // too. The value it's becomes 'it\'s'.
    s.replace(QLatin1Char('\\'), QStringLiteral("\\\\")).replace(QLatin1Char('\''), QStringLiteral("\\'"));
    return QLatin1Char('\'') + s + QLatin1Char('\'');
}

// A login that failed for want of the right password: where Tevrin's
// passwords come from, since its settings never hold one.
QString PasswordHint(const QString &sError)
{
    if (!sError.contains(QLatin1String("password authentication failed"))
        && !sError.contains(QLatin1String("no password supplied")))
        return QString();
    return QStringLiteral(" (the password comes from ~/.pgpass, PGPASSFILE, pg_service.conf or a client "
                          "certificate, never from Tevrin's settings)");
}

} // namespace

// --- values ---

TPgParams &TPgParams::Add(const QString &sValue)
{
    FValues.emplace_back(sValue.toUtf8());
    return *this;
}

TPgParams &TPgParams::Add(const std::optional<QString> &aValue)
{
    return aValue ? Add(*aValue) : AddNull();
}

TPgParams &TPgParams::Add(std::int64_t iValue)
{
    FValues.emplace_back(QByteArray::number(qint64(iValue)));
    return *this;
}

TPgParams &TPgParams::Add(double rValue)
{
    FValues.emplace_back(Number(rValue));
    return *this;
}

TPgParams &TPgParams::Add(const std::optional<double> &aValue)
{
    return aValue ? Add(*aValue) : AddNull();
}

TPgParams &TPgParams::AddRaw(const QByteArray &aValue)
{
    FValues.emplace_back(aValue);
    return *this;
}

TPgParams &TPgParams::AddNull()
{
    FValues.emplace_back(std::nullopt);
    return *this;
}

// The pointers borrow from FValues and hold only until the parameters change or go away. A null
// pointer means SQL NULL, whereas an empty text gives a pointer to an empty string, so the two
// stay distinct.
std::vector<const char *> TPgParams::Pointers() const
{
    std::vector<const char *> pointers;
    pointers.reserve(FValues.size());
    for (const std::optional<QByteArray> &value : FValues)
        pointers.push_back(value ? value->constData() : nullptr);
    return pointers;
}

QByteArray TPgParams::Number(double rValue)
{
    if (std::isnan(rValue))
        return QByteArrayLiteral("NaN");
    if (std::isinf(rValue))
        return rValue > 0 ? QByteArrayLiteral("Infinity") : QByteArrayLiteral("-Infinity");
    // 17 significant digits bring every finite double back unchanged; 0.1 is sent as
    // 0.10000000000000001.
    return QByteArray::number(rValue, 'g', 17);
}

// --- arrays ---

void TPgArray::Separate()
{
    // Counts the elements, NULLs included, so the first gets no comma and each later one does.
    if (FiCount++ > 0)
        FText += ',';
}

// Always quotes, so that an empty text, the word NULL, commas and braces arrive as data and not as
// array syntax. The text a"b becomes "a\"b". Going byte by byte is sound because UTF-8 never uses
// these two ASCII bytes inside a longer character.
TPgArray &TPgArray::Add(const QString &sValue)
{
    Separate();
    FText += '"';
    for (const char c : sValue.toUtf8()) {
        if (c == '"' || c == '\\')
            FText += '\\';
        FText += c;
    }
    FText += '"';
    return *this;
}

TPgArray &TPgArray::Add(const std::optional<QString> &aValue)
{
    return aValue ? Add(*aValue) : AddNull();
}

TPgArray &TPgArray::Add(std::int64_t iValue)
{
    Separate();
    FText += QByteArray::number(qint64(iValue));
    return *this;
}

TPgArray &TPgArray::Add(double rValue)
{
    Separate();
    FText += TPgParams::Number(rValue);
    return *this;
}

TPgArray &TPgArray::Add(const std::optional<double> &aValue)
{
    return aValue ? Add(*aValue) : AddNull();
}

TPgArray &TPgArray::Add(const std::optional<std::int64_t> &aValue)
{
    return aValue ? Add(*aValue) : AddNull();
}

TPgArray &TPgArray::AddNull()
{
    Separate();
    // Unquoted, which makes it a null element; in quotes it would be a four-letter text.
    FText += "NULL";
    return *this;
}

// --- results ---

TPgResult::~TPgResult()
{
    PQclear(FResult);
}

// Takes the result and leaves null behind, so only one of the two objects clears it.
TPgResult::TPgResult(TPgResult &&aOther) noexcept
    : FResult(std::exchange(aOther.FResult, nullptr))
{
}

TPgResult &TPgResult::operator=(TPgResult &&aOther) noexcept
{
    if (this != &aOther) {
        PQclear(FResult);
        FResult = std::exchange(aOther.FResult, nullptr);
    }
    return *this;
}

int TPgResult::Rows() const
{
    return FResult ? PQntuples(FResult) : 0;
}

int TPgResult::Columns() const
{
    return FResult ? PQnfields(FResult) : 0;
}

std::int64_t TPgResult::Affected() const
{
    const char *count = FResult ? PQcmdTuples(FResult) : "";
    // libpq gives an empty text for statements that have no row count, which is read as 0.
    return *count ? std::int64_t(QByteArray(count).toLongLong()) : 0;
}

bool TPgResult::IsNull(int iRow, int iColumn) const
{
    return PQgetisnull(FResult, iRow, iColumn) != 0;
}

// SQL NULL comes back as an empty string here, so ask IsNull where the difference matters. The row
// and column must exist.
QString TPgResult::Text(int iRow, int iColumn) const
{
    return QString::fromUtf8(PQgetvalue(FResult, iRow, iColumn), PQgetlength(FResult, iRow, iColumn));
}

// NULL, or a text that is not a whole number, gives 0.
std::int64_t TPgResult::Int(int iRow, int iColumn) const
{
    return QByteArray(PQgetvalue(FResult, iRow, iColumn)).toLongLong();
}

// --- connection ---

QString TPgConnection::DisplayName(const QString &sConnection)
{
    char *error = nullptr;
    PQconninfoOption *options = PQconninfoParse(sConnection.toUtf8().constData(), &error);
    if (options == nullptr) {
        // libpq's reason may quote the very text that holds a password.
        PQfreemem(error);
        return QStringLiteral("(a connection string libpq cannot read)");
    }
    QStringList fields;
    for (const PQconninfoOption *o = options; o->keyword != nullptr; ++o) {
        // Leaves out options that are unset or empty and those libpq marks with "*" as password
        // fields.
        if (o->val == nullptr || *o->val == '\0' || (o->dispchar != nullptr && *o->dispchar == '*'))
            continue;
        fields << QString::fromUtf8(o->keyword) + QLatin1Char('=') + Quoted(QString::fromUtf8(o->val));
    }
    PQconninfoFree(options);
    return fields.join(QLatin1Char(' '));
}

TPgConnection::TPgConnection(const QString &sConnection, const std::atomic<bool> *aStop)
    : FsDisplay(DisplayName(sConnection))
    , FStop(aStop)
{
    // Entries before "dbname" are defaults that the connection string
    // overrides: a half-open link to a server that went away is noticed in
    // a minute instead of the system's two hours.
    const QByteArray conninfo = sConnection.toUtf8();
    const char *keywords[] = { "keepalives_idle", "keepalives_interval", "keepalives_count",
        "fallback_application_name", "dbname", nullptr };
    const char *values[] = { "30", "10", "3", "tevrin", conninfo.constData(), nullptr };
    // The last argument, 1, makes libpq expand the connection string given as dbname. The
    // keepalive defaults add up to 30 s idle and 3 probes 10 s apart, 60 s in all.
    FConn = PQconnectStartParams(keywords, values, 1);
    if (FConn == nullptr)
        throw EPg(
            QStringLiteral("Fleet database \"%1\": cannot connect: out of memory").arg(FsDisplay), QString(), true);
    try {
        ConnectWithin(ciConnectTimeoutSeconds);
    } catch (...) {
        // The destructor does not run for a constructor that throws, so the connection is released
        // here. After a stop FConn is null already, which PQfinish accepts.
        PQfinish(FConn);
        FConn = nullptr;
        throw;
    }
    // Sends that would block wait in WaitForSocket, where a stop is seen.
    PQsetnonblocking(FConn, 1);
}

namespace {

std::int64_t SteadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

// libpq leaves the time limit to whoever polls the attempt.
void TPgConnection::ConnectWithin(int iSeconds)
{
    // A steady clock, so setting the system time neither shortens nor stretches the limit.
    const std::int64_t deadline = SteadyMs() + std::int64_t(iSeconds) * 1000;
    // libpq asks for the first wait to be for writing, before PQconnectPoll is called at all.
    PostgresPollingStatusType status = PGRES_POLLING_WRITING;
    while (status != PGRES_POLLING_OK) {
        if (status == PGRES_POLLING_FAILED || PQstatus(FConn) == CONNECTION_BAD) {
            const QString error = OneLine(PQerrorMessage(FConn));
            throw EPg(QStringLiteral("Fleet database \"%1\": cannot connect: %2%3")
                          .arg(FsDisplay, error, PasswordHint(error)),
                QString(), true);
        }
        try {
            WaitForSocket(status == PGRES_POLLING_READING, status == PGRES_POLLING_WRITING, deadline);
        } catch (const EPg &e) {
            // A stop and a timeout both arrive as EPg, and the flag tells them apart. A stop has
            // to leave unchanged, since FConn is gone by then.
            if (FStop != nullptr && FStop->load())
                throw;
            throw EPg(QStringLiteral("Fleet database \"%1\": cannot connect: no answer within %2 s")
                          .arg(FsDisplay)
                          .arg(iSeconds),
                QString(), true);
        }
        status = PQconnectPoll(FConn);
    }
}

// Closes the connection rather than abandoning one statement, because a half-read reply would
// leave it unusable for the next. IsOk is false from here on, so an open transaction skips its
// ROLLBACK.
void TPgConnection::Stopped()
{
    PQfinish(FConn);
    FConn = nullptr;
    throw EPg(QStringLiteral("Fleet database \"%1\": stopped").arg(FsDisplay), QString(), true);
}

// A deadline of 0 means no limit; Flush and NextResult use that, so a long statement ends by its
// result, a lost connection or a stop.
void TPgConnection::WaitForSocket(bool bRead, bool bWrite, std::int64_t iDeadlineMs)
{
    pollfd fd {};
    // Asked for anew on each call, since libpq may change sockets during a connection attempt.
    fd.fd = PQsocket(FConn);
    if (fd.fd < 0)
        throw EPg(QStringLiteral("Fleet database \"%1\": %2").arg(FsDisplay, OneLine(PQerrorMessage(FConn))), QString(),
            true);
    fd.events = short((bRead ? POLLIN : 0) | (bWrite ? POLLOUT : 0));
    while (true) {
        if (FStop != nullptr && FStop->load())
            Stopped();
        int slice = ciStopLookMs;
        if (iDeadlineMs > 0) {
            const std::int64_t left = iDeadlineMs - SteadyMs();
            if (left <= 0)
                throw EPg(QStringLiteral("Fleet database \"%1\": no answer").arg(FsDisplay), QString(), true);
            // Cut to the time left, so with 7 ms to go the poll gets no more than 7.
            slice = int(std::min<std::int64_t>(slice, left));
        }
        // A timeout (0) or an interrupting signal goes round again to look at the flag and the
        // deadline.
        const int ready = ::poll(&fd, 1, slice);
        if (ready > 0 || (ready < 0 && errno != EINTR))
            return; // libpq's next call says what the socket has
    }
}

TPgConnection::~TPgConnection()
{
    PQfinish(FConn);
}

// Tells what libpq has noticed so far without asking the server, so a link that just broke can
// still count as good.
bool TPgConnection::IsOk() const
{
    return FConn != nullptr && PQstatus(FConn) == CONNECTION_OK;
}

// Takes over aResult and never returns. Null means the error belongs to the connection, and then
// there is no SQLSTATE.
void TPgConnection::RaiseFor(pg_result *aResult, const char *sWhat)
{
    const char *stateField = aResult ? PQresultErrorField(aResult, PG_DIAG_SQLSTATE) : nullptr;
    const QString state = stateField ? QString::fromLatin1(stateField) : QString();
    QString error = OneLine(aResult ? PQresultErrorMessage(aResult) : PQerrorMessage(FConn));
    if (error.isEmpty())
        error = QString::fromUtf8(PQresStatus(aResult ? PQresultStatus(aResult) : PGRES_FATAL_ERROR));
    // Only after the texts are copied, because they live inside the result.
    PQclear(aResult);
    throw EPg(QStringLiteral("Fleet database \"%1\": %2: %3").arg(FsDisplay, QString::fromUtf8(sWhat), error), state,
        !IsOk());
}

void TPgConnection::Flush()
{
    int pending = 0;
    while ((pending = PQflush(FConn)) == 1) {
        // Waits for reading as well: the server may itself be stuck sending, and would take no
        // more until its output is read.
        WaitForSocket(true, true, 0);
        if (PQconsumeInput(FConn) == 0)
            RaiseFor(nullptr, "statement failed");
    }
    if (pending < 0)
        RaiseFor(nullptr, "statement failed");
}

// The next result of the statement in flight; null when it is done.
pg_result *TPgConnection::NextResult()
{
    // PQgetResult would block while libpq is busy, out of reach of the stop flag.
    while (PQisBusy(FConn) != 0) {
        WaitForSocket(true, false, 0);
        if (PQconsumeInput(FConn) == 0)
            RaiseFor(nullptr, "statement failed");
    }
    return PQgetResult(FConn);
}

// The results of what was sent: the first error is the one to tell.
TPgResult TPgConnection::Collect(const char *sWhat)
{
    Flush();
    PGresult *result = nullptr;
    // Reads on to the null even after an error, because libpq refuses a new statement until then.
    while (PGresult *next = NextResult()) {
        // A good result gives way to the next one, but an error once held stays. Two successes
        // leave the second; a success and then an error leave the error.
        const bool keep = result == nullptr || PQresultStatus(result) == PGRES_COMMAND_OK
            || PQresultStatus(result) == PGRES_TUPLES_OK;
        if (keep) {
            PQclear(result);
            result = next;
        } else {
            PQclear(next);
        }
    }
    const ExecStatusType status = result ? PQresultStatus(result) : PGRES_FATAL_ERROR;
    // Everything but these two raises, including no result at all and an empty statement.
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
        RaiseFor(result, sWhat);
    return TPgResult(result);
}

void TPgConnection::RequireConnection() const
{
    if (FConn == nullptr)
        throw EPg(QStringLiteral("Fleet database \"%1\": not connected").arg(FsDisplay), QString(), true);
}

// Parameter types are left to the server, hence the casts in array statements. This way of sending
// allows one statement per call.
TPgResult TPgConnection::Exec(const char *sSql, const TPgParams &aParams)
{
    RequireConnection();
    const std::vector<const char *> values = aParams.Pointers();
    if (PQsendQueryParams(
            FConn, sSql, aParams.Count(), nullptr, values.empty() ? nullptr : values.data(), nullptr, nullptr, 0)
        == 0)
        RaiseFor(nullptr, "statement failed");
    return Collect("statement failed");
}

// Unlike Exec, takes several statements separated by semicolons, but no parameters.
void TPgConnection::ExecScript(const QByteArray &aSql)
{
    RequireConnection();
    if (PQsendQuery(FConn, aSql.constData()) == 0)
        RaiseFor(nullptr, "script failed");
    Collect("script failed");
}

// --- transaction ---

TPgTransaction::TPgTransaction(TPgConnection &aConn)
    : FConn(aConn)
{
    FConn.Exec("BEGIN");
}

TPgTransaction::~TPgTransaction()
{
    // Nothing is left to undo after Commit or on a lost connection.
    if (!fbOpen || !FConn.IsOk())
        return;
    try {
        FConn.Exec("ROLLBACK");
    } catch (const EPg &) {
        // The server ends the transaction with the session anyway.
    }
}

void TPgTransaction::Commit()
{
    // Cleared first, so a COMMIT that raises is not followed by a ROLLBACK from the destructor.
    fbOpen = false;
    FConn.Exec("COMMIT");
}
