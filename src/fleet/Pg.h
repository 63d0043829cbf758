#pragma once

// A thin owner of libpq's handles: a connection and its results, each freed
// with its object. Values always travel as parameters of PQexecParams, never
// inside the SQL text. Every failure raises EPg with the server's or libpq's
// own text, its SQLSTATE where the server sent one, and whether the
// connection is gone. A connection belongs to one thread at a time.

#include "foundation/Msg.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <cstdint>
#include <optional>
#include <vector>

struct pg_conn;
struct pg_result;

class EPg : public Exception
{
public:
    EPg(const QString &sMessage, const QString &sSqlState, bool bConnectionLost)
        : Exception(sMessage)
        , FsSqlState(sSqlState)
        , fbConnectionLost(bConnectionLost)
    {
    }
    // "28P01", "3D000", ...; empty where the server sent none.
    QString SqlState() const { return FsSqlState; }
    // The connection is unusable: reconnect before the next statement.
    bool ConnectionLost() const { return fbConnectionLost; }

private:
    QString FsSqlState;
    bool fbConnectionLost;
};

// The values of one statement, $1 first, as text; a null is SQL NULL.
class TPgParams
{
public:
    TPgParams &Add(const QString &sValue);
    TPgParams &Add(const std::optional<QString> &aValue);
    TPgParams &Add(std::int64_t iValue);
    TPgParams &Add(int iValue) { return Add(std::int64_t(iValue)); }
    TPgParams &Add(double rValue);
    TPgParams &Add(const std::optional<double> &aValue);
    // Text as it goes to the server (an array literal, a number).
    TPgParams &AddRaw(const QByteArray &aValue);
    TPgParams &AddNull();

    int Count() const { return int(FValues.size()); }
    // Pointers into the values, null for SQL NULL: valid while this lives.
    std::vector<const char *> Pointers() const;

    // A number as PostgreSQL reads it back exactly: 17 digits, "NaN",
    // "Infinity", "-Infinity".
    static QByteArray Number(double rValue);

private:
    std::vector<std::optional<QByteArray>> FValues;
};

// A PostgreSQL array literal ("{"a","b",NULL}"), the value of one
// parameter: a batch of rows travels as one array per column, unnested on
// the server. Texts are quoted and escaped element by element.
class TPgArray
{
public:
    TPgArray &Add(const QString &sValue);
    TPgArray &Add(const std::optional<QString> &aValue);
    TPgArray &Add(std::int64_t iValue);
    TPgArray &Add(int iValue) { return Add(std::int64_t(iValue)); }
    TPgArray &Add(double rValue);
    TPgArray &Add(const std::optional<double> &aValue);
    TPgArray &Add(const std::optional<std::int64_t> &aValue);
    TPgArray &AddNull();
    bool IsEmpty() const { return FiCount == 0; }
    QByteArray Literal() const { return '{' + FText + '}'; }

private:
    void Separate();

    QByteArray FText;
    int FiCount = 0;
};

class TPgResult
{
public:
    explicit TPgResult(pg_result *aResult = nullptr)
        : FResult(aResult)
    {
    }
    ~TPgResult();
    TPgResult(TPgResult &&aOther) noexcept;
    TPgResult &operator=(TPgResult &&aOther) noexcept;
    TPgResult(const TPgResult &) = delete;
    TPgResult &operator=(const TPgResult &) = delete;

    int Rows() const;
    int Columns() const;
    // Rows a command changed ("INSERT 0 5": 5).
    std::int64_t Affected() const;
    bool IsNull(int iRow, int iColumn) const;
    QString Text(int iRow, int iColumn) const;
    std::int64_t Int(int iRow, int iColumn) const;

private:
    pg_result *FResult;
};

class TPgConnection
{
public:
    // How long a connection attempt may take: a station whose server is
    // away learns it within this and keeps testing meanwhile.
    static constexpr int ciConnectTimeoutSeconds = 10;

    // How often a wait looks at the stop flag.
    static constexpr int ciStopLookMs = 100;

    // Connects with a libpq connection string or URI; raises EPg whose
    // message names the server by DisplayName, never with a password.
    // While aStop (if given) is set, a connection attempt or a statement
    // in flight is given up within ciStopLookMs and the connection closed:
    // the server rolls back what was not committed.
    explicit TPgConnection(const QString &sConnection, const std::atomic<bool> *aStop = nullptr);
    ~TPgConnection();
    TPgConnection(const TPgConnection &) = delete;
    TPgConnection &operator=(const TPgConnection &) = delete;

    // One statement with its values; raises EPg.
    TPgResult Exec(const char *sSql, const TPgParams &aParams = TPgParams());
    // Statements of the program's own (a migration file), without values.
    void ExecScript(const QByteArray &aSql);
    bool IsOk() const;
    QString DisplayName() const { return FsDisplay; }

    // The connection string without its password (and any other field
    // libpq treats as secret), rebuilt from libpq's own parse of it.
    static QString DisplayName(const QString &sConnection);

private:
    [[noreturn]] void RaiseFor(pg_result *aResult, const char *sWhat);
    void ConnectWithin(int iSeconds);
    // Until the socket can be read (bRead) or written; raises EPg when
    // stopped or past aDeadline (steady clock, milliseconds; 0: none).
    void WaitForSocket(bool bRead, bool bWrite, std::int64_t iDeadlineMs);
    void Flush();
    pg_result *NextResult();
    TPgResult Collect(const char *sWhat);
    void RequireConnection() const;
    [[noreturn]] void Stopped();

    pg_conn *FConn = nullptr;
    QString FsDisplay;
    const std::atomic<bool> *FStop;
};

// "BEGIN" now, "ROLLBACK" on leaving unless committed (a lost connection
// rolls back by itself).
class TPgTransaction
{
public:
    explicit TPgTransaction(TPgConnection &aConn);
    ~TPgTransaction();
    TPgTransaction(const TPgTransaction &) = delete;
    TPgTransaction &operator=(const TPgTransaction &) = delete;
    void Commit();

private:
    TPgConnection &FConn;
    bool fbOpen = true;
};
