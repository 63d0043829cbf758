#pragma once

// A thin owner of the sqlite3 C library's handles: a connection and its
// prepared statements, closed with their objects. Every failure raises
// ESqlite with SQLite's own text and result code.

#include "foundation/Msg.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>

struct sqlite3;
struct sqlite3_stmt;

class ESqlite : public Exception
{
public:
    ESqlite(const QString &sMessage, int iCode)
        : Exception(sMessage)
        , FiCode(iCode)
    {
    }
    // The extended result code (SQLITE_FULL, SQLITE_BUSY_SNAPSHOT, ...).
    int Code() const { return FiCode; }
    int PrimaryCode() const { return FiCode & 0xFF; }

private:
    int FiCode;
};

class TSqliteStatement;

class TSqliteDb
{
public:
    // Opens (creating when bCreate) the file; raises ESqlite. A reader that
    // must never change the file opens it bReadOnly.
    TSqliteDb(const QString &sFileName, bool bCreate, bool bReadOnly = false);
    ~TSqliteDb();
    TSqliteDb(const TSqliteDb &) = delete;
    TSqliteDb &operator=(const TSqliteDb &) = delete;

    // Runs one or more statements that return no rows.
    void Exec(const char *sSql);
    // The first column of the first row of a query, as an integer.
    std::int64_t QueryInt(const char *sSql);
    QString QueryText(const char *sSql);
    void SetBusyTimeout(int iMilliseconds);
    std::int64_t LastInsertRowId() const;
    sqlite3 *Handle() const { return FDb; }

    // Raises ESqlite for iCode with the connection's message.
    [[noreturn]] void Raise(int iCode) const;

private:
    sqlite3 *FDb = nullptr;
};

class TSqliteStatement
{
public:
    TSqliteStatement(TSqliteDb &aDb, const char *sSql);
    ~TSqliteStatement();
    TSqliteStatement(const TSqliteStatement &) = delete;
    TSqliteStatement &operator=(const TSqliteStatement &) = delete;

    // Parameters count from 1; each returns the statement for chaining.
    TSqliteStatement &Bind(int iIndex, const QString &sValue);
    TSqliteStatement &Bind(int iIndex, std::int64_t iValue);
    TSqliteStatement &Bind(int iIndex, int iValue) { return Bind(iIndex, std::int64_t(iValue)); }
    TSqliteStatement &Bind(int iIndex, double rValue);
    TSqliteStatement &Bind(int iIndex, const std::optional<double> &aValue);
    TSqliteStatement &Bind(int iIndex, const std::optional<QString> &aValue);
    TSqliteStatement &BindNull(int iIndex);

    // True while a row is there to read; false when done.
    bool Step();
    // Runs a statement that returns no rows, then resets it for reuse.
    void Run();
    void Reset();

    int ColumnCount() const;
    // SQLITE_INTEGER, SQLITE_FLOAT, SQLITE_TEXT, SQLITE_BLOB or SQLITE_NULL.
    int Type(int iColumn) const;
    bool IsNull(int iColumn) const;
    std::int64_t Int(int iColumn) const;
    double Real(int iColumn) const;
    std::optional<double> OptionalReal(int iColumn) const;
    QString Text(int iColumn) const;
    std::optional<QString> OptionalText(int iColumn) const;

private:
    TSqliteDb &FDb;
    sqlite3_stmt *FStmt = nullptr;
};

// BEGIN IMMEDIATE (or a plain BEGIN for a reader's snapshot), rolled back
// unless committed: a writer takes the write lock before it reads, so two
// writers never deadlock on an upgrade.
class TSqliteTransaction
{
public:
    explicit TSqliteTransaction(TSqliteDb &aDb, bool bWrite = true);
    ~TSqliteTransaction();
    TSqliteTransaction(const TSqliteTransaction &) = delete;
    TSqliteTransaction &operator=(const TSqliteTransaction &) = delete;
    void Commit();

private:
    TSqliteDb &FDb;
    bool fbOpen = true;
};
