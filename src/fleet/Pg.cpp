#include "Pg.h"

#include <libpq-fe.h>

#include <QRegularExpression>

#include <cmath>
#include <utility>

namespace {

// libpq's texts run over several lines with aligned blanks.
QString OneLine(const char *sText)
{
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    return QString::fromUtf8(sText).replace(blanks, QStringLiteral(" ")).trimmed();
}

QString Quoted(const QString &sValue)
{
    static const QRegularExpression plain(QStringLiteral("^[^\\s'\\\\]+$"));
    if (plain.match(sValue).hasMatch())
        return sValue;
    QString s = sValue;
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
    return QByteArray::number(rValue, 'g', 17);
}

// --- results ---

TPgResult::~TPgResult()
{
    PQclear(FResult);
}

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

std::int64_t TPgResult::Affected() const
{
    const char *count = FResult ? PQcmdTuples(FResult) : "";
    return *count ? std::int64_t(QByteArray(count).toLongLong()) : 0;
}

bool TPgResult::IsNull(int iRow, int iColumn) const
{
    return PQgetisnull(FResult, iRow, iColumn) != 0;
}

QString TPgResult::Text(int iRow, int iColumn) const
{
    return QString::fromUtf8(PQgetvalue(FResult, iRow, iColumn), PQgetlength(FResult, iRow, iColumn));
}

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
        if (o->val == nullptr || *o->val == '\0' || (o->dispchar != nullptr && *o->dispchar == '*'))
            continue;
        fields << QString::fromUtf8(o->keyword) + QLatin1Char('=') + Quoted(QString::fromUtf8(o->val));
    }
    PQconninfoFree(options);
    return fields.join(QLatin1Char(' '));
}

TPgConnection::TPgConnection(const QString &sConnection)
    : FsDisplay(DisplayName(sConnection))
{
    // Entries before "dbname" are defaults that the connection string
    // overrides: a half-open link to a server that went away is noticed in
    // a minute instead of the system's two hours.
    const QByteArray timeout = QByteArray::number(ciConnectTimeoutSeconds);
    const QByteArray conninfo = sConnection.toUtf8();
    const char *keywords[] = { "connect_timeout", "keepalives_idle", "keepalives_interval", "keepalives_count",
        "fallback_application_name", "dbname", nullptr };
    const char *values[] = { timeout.constData(), "30", "10", "3", "tevrin", conninfo.constData(), nullptr };
    FConn = PQconnectdbParams(keywords, values, 1);
    if (FConn == nullptr)
        throw EPg(
            QStringLiteral("Fleet database \"%1\": cannot connect: out of memory").arg(FsDisplay), QString(), true);
    if (PQstatus(FConn) != CONNECTION_OK) {
        const QString error = OneLine(PQerrorMessage(FConn));
        PQfinish(FConn);
        FConn = nullptr;
        throw EPg(
            QStringLiteral("Fleet database \"%1\": cannot connect: %2%3").arg(FsDisplay, error, PasswordHint(error)),
            QString(), true);
    }
}

TPgConnection::~TPgConnection()
{
    PQfinish(FConn);
}

bool TPgConnection::IsOk() const
{
    return FConn != nullptr && PQstatus(FConn) == CONNECTION_OK;
}

void TPgConnection::RaiseFor(pg_result *aResult, const char *sWhat)
{
    const char *stateField = aResult ? PQresultErrorField(aResult, PG_DIAG_SQLSTATE) : nullptr;
    const QString state = stateField ? QString::fromLatin1(stateField) : QString();
    QString error = OneLine(aResult ? PQresultErrorMessage(aResult) : PQerrorMessage(FConn));
    if (error.isEmpty())
        error = QString::fromUtf8(PQresStatus(aResult ? PQresultStatus(aResult) : PGRES_FATAL_ERROR));
    PQclear(aResult);
    throw EPg(QStringLiteral("Fleet database \"%1\": %2: %3").arg(FsDisplay, QString::fromUtf8(sWhat), error), state,
        !IsOk());
}

TPgResult TPgConnection::Exec(const char *sSql, const TPgParams &aParams)
{
    const std::vector<const char *> values = aParams.Pointers();
    PGresult *result = PQexecParams(
        FConn, sSql, aParams.Count(), nullptr, values.empty() ? nullptr : values.data(), nullptr, nullptr, 0);
    const ExecStatusType status = result ? PQresultStatus(result) : PGRES_FATAL_ERROR;
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
        RaiseFor(result, "statement failed");
    return TPgResult(result);
}

void TPgConnection::ExecScript(const QByteArray &aSql)
{
    PGresult *result = PQexec(FConn, aSql.constData());
    const ExecStatusType status = result ? PQresultStatus(result) : PGRES_FATAL_ERROR;
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
        RaiseFor(result, "script failed");
    PQclear(result);
}

// --- transaction ---

TPgTransaction::TPgTransaction(TPgConnection &aConn)
    : FConn(aConn)
{
    FConn.Exec("BEGIN");
}

TPgTransaction::~TPgTransaction()
{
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
    fbOpen = false;
    FConn.Exec("COMMIT");
}
