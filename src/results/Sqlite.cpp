/*
 * Ties SQLite connections, statements and transactions to the lifetime of C++ objects and turns
 * failing calls into ESqlite. A statement is prepared, has its parameters bound from 1, is
 * stepped, and gives its columns counted from 0; it must be reset before it is bound again.
 * Statements and transactions hold a reference to their connection, so they must be destroyed
 * before it.
 */
#include "Sqlite.h"

#include "foundation/LockedFile.h"

#include <sqlite3.h>

namespace {

// SQLite's text, and the system's where a system call failed ("disk I/O
// error (No space left on device)").
QString ErrorText(sqlite3 *aDb, int iCode)
{
    // The connection's message describes its latest failed call, so it must be fetched before
    // another call on that connection replaces it.
    const char *text = aDb ? sqlite3_errmsg(aDb) : sqlite3_errstr(iCode);
    QString message = QString::fromUtf8(text ? text : sqlite3_errstr(iCode));
    // An extended code keeps its primary code in the low byte: SQLITE_IOERR_WRITE is 778, and 778
    // & 0xFF gives 10, SQLITE_IOERR.
    const int primary = (aDb ? sqlite3_extended_errcode(aDb) : iCode) & 0xFF;
    const bool system = primary == SQLITE_IOERR || primary == SQLITE_CANTOPEN || primary == SQLITE_FULL;
    const int error = aDb && system ? sqlite3_system_errno(aDb) : 0;
    if (error != 0)
        message += QStringLiteral(" (%1)").arg(OsErrorText(error));
    return message;
}

} // namespace

TSqliteDb::TSqliteDb(const QString &sFileName, bool bCreate, bool bReadOnly)
{
    // bReadOnly wins over bCreate: a read-only open never creates the file.
    const int access = bReadOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | (bCreate ? SQLITE_OPEN_CREATE : 0);
    // NOMUTEX leaves out SQLite's lock on the connection, so two threads must not use one
    // TSqliteDb at the same time.
    const int flags = access | SQLITE_OPEN_NOMUTEX;
    const int rc = sqlite3_open_v2(sFileName.toUtf8().constData(), &FDb, flags, nullptr);
    if (rc != SQLITE_OK) {
        // A failed open usually still yields a handle. Code and text are read from it before it is
        // closed, and it is closed here because the destructor does not run when a constructor
        // throws.
        const int code = FDb ? sqlite3_extended_errcode(FDb) : rc;
        const QString text = ErrorText(FDb, rc);
        sqlite3_close_v2(FDb);
        FDb = nullptr;
        throw ESqlite(text, code);
    }
    sqlite3_extended_result_codes(FDb, 1);
}

TSqliteDb::~TSqliteDb()
{
    sqlite3_close_v2(FDb);
}

void TSqliteDb::Raise(int iCode) const
{
    throw ESqlite(ErrorText(FDb, iCode), FDb ? sqlite3_extended_errcode(FDb) : iCode);
}

void TSqliteDb::Exec(const char *sSql)
{
    // Execution stops at the first failing statement; outside a transaction, those before it stay
    // in effect.
    const int rc = sqlite3_exec(FDb, sSql, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK)
        Raise(rc);
}

std::int64_t TSqliteDb::QueryInt(const char *sSql)
{
    TSqliteStatement statement(*this, sSql);
    // No row and an SQL NULL both give 0, so a caller cannot tell them from a stored 0.
    return statement.Step() ? statement.Int(0) : 0;
}

QString TSqliteDb::QueryText(const char *sSql)
{
    TSqliteStatement statement(*this, sSql);
    return statement.Step() ? statement.Text(0) : QString();
}

void TSqliteDb::SetBusyTimeout(int iMilliseconds)
{
    sqlite3_busy_timeout(FDb, iMilliseconds);
}

std::int64_t TSqliteDb::LastInsertRowId() const
{
    // The value belongs to this connection, so inserts by other processes do not disturb it. An
    // insert that adds no row leaves the earlier value.
    return sqlite3_last_insert_rowid(FDb);
}

TSqliteStatement::TSqliteStatement(TSqliteDb &aDb, const char *sSql)
    : FDb(aDb)
{
    const int rc = sqlite3_prepare_v2(aDb.Handle(), sSql, -1, &FStmt, nullptr);
    if (rc != SQLITE_OK)
        aDb.Raise(rc);
}

TSqliteStatement::~TSqliteStatement()
{
    sqlite3_finalize(FStmt);
}

// SQLite copies the text as it converts it to the store's UTF-8.
TSqliteStatement &TSqliteStatement::Bind(int iIndex, const QString &sValue)
{
    // A null text is the empty text, never SQL's NULL.
    const void *text = sValue.isNull() ? static_cast<const void *>(u"") : static_cast<const void *>(sValue.utf16());
    // The length is in bytes, two for each UTF-16 unit: "2.1." has 4 units and binds 8 bytes.
    const int rc = sqlite3_bind_text16(FStmt, iIndex, text, int(sValue.size() * 2), SQLITE_TRANSIENT);
    if (rc != SQLITE_OK)
        FDb.Raise(rc);
    return *this;
}

TSqliteStatement &TSqliteStatement::Bind(int iIndex, std::int64_t iValue)
{
    const int rc = sqlite3_bind_int64(FStmt, iIndex, sqlite3_int64(iValue));
    if (rc != SQLITE_OK)
        FDb.Raise(rc);
    return *this;
}

TSqliteStatement &TSqliteStatement::Bind(int iIndex, double rValue)
{
    const int rc = sqlite3_bind_double(FStmt, iIndex, rValue);
    if (rc != SQLITE_OK)
        FDb.Raise(rc);
    return *this;
}

TSqliteStatement &TSqliteStatement::Bind(int iIndex, const std::optional<double> &aValue)
{
    return aValue ? Bind(iIndex, *aValue) : BindNull(iIndex);
}

TSqliteStatement &TSqliteStatement::Bind(int iIndex, const std::optional<QString> &aValue)
{
    // Only an absent optional becomes NULL; one that holds an empty text is stored as the empty
    // text.
    return aValue ? Bind(iIndex, *aValue) : BindNull(iIndex);
}

TSqliteStatement &TSqliteStatement::BindNull(int iIndex)
{
    const int rc = sqlite3_bind_null(FStmt, iIndex);
    if (rc != SQLITE_OK)
        FDb.Raise(rc);
    return *this;
}

bool TSqliteStatement::Step()
{
    const int rc = sqlite3_step(FStmt);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    // Ends the failed execution so that the statement does not stay active. Raise does not return,
    // so no result follows it.
    sqlite3_reset(FStmt);
    FDb.Raise(rc);
}

void TSqliteStatement::Run()
{
    Step();
    Reset();
}

void TSqliteStatement::Reset()
{
    // A reset alone keeps the old bindings. Clearing them makes a parameter left unbound NULL
    // instead of the previous row's value.
    sqlite3_reset(FStmt);
    sqlite3_clear_bindings(FStmt);
}

int TSqliteStatement::ColumnCount() const
{
    return sqlite3_column_count(FStmt);
}

int TSqliteStatement::Type(int iColumn) const
{
    return sqlite3_column_type(FStmt, iColumn);
}

bool TSqliteStatement::IsNull(int iColumn) const
{
    return sqlite3_column_type(FStmt, iColumn) == SQLITE_NULL;
}

std::int64_t TSqliteStatement::Int(int iColumn) const
{
    return sqlite3_column_int64(FStmt, iColumn);
}

double TSqliteStatement::Real(int iColumn) const
{
    return sqlite3_column_double(FStmt, iColumn);
}

std::optional<double> TSqliteStatement::OptionalReal(int iColumn) const
{
    return IsNull(iColumn) ? std::nullopt : std::optional<double>(Real(iColumn));
}

QString TSqliteStatement::Text(int iColumn) const
{
    // The text must be fetched before its byte count, since this call may convert the value to
    // UTF-8 and change its size. The pointer lasts only until the next step or reset, so the text
    // is copied into the QString.
    const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(FStmt, iColumn));
    return text ? QString::fromUtf8(text, sqlite3_column_bytes(FStmt, iColumn)) : QString();
}

std::optional<QString> TSqliteStatement::OptionalText(int iColumn) const
{
    return IsNull(iColumn) ? std::nullopt : std::optional<QString>(Text(iColumn));
}

TSqliteTransaction::TSqliteTransaction(TSqliteDb &aDb, bool bWrite)
    : FDb(aDb)
{
    // If BEGIN raises, the destructor does not run, so no ROLLBACK is sent for a transaction that
    // never started.
    FDb.Exec(bWrite ? "BEGIN IMMEDIATE" : "BEGIN");
}

TSqliteTransaction::~TSqliteTransaction()
{
    if (!fbOpen)
        return;
    // Nothing to report from here: the error that unwound us is the one.
    sqlite3_exec(FDb.Handle(), "ROLLBACK", nullptr, nullptr, nullptr);
}

void TSqliteTransaction::Commit()
{
    // fbOpen is cleared only after COMMIT succeeds; if it raises, the destructor still rolls back.
    FDb.Exec("COMMIT");
    fbOpen = false;
}
