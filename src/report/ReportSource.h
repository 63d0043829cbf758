#pragma once

// Where a report reads its runs: the station's results store (SQLite) or the
// fleet database (PostgreSQL). Both hold the same tables, and the report's
// queries are written once for both (ReportQueries.cpp); a source only runs
// them, inside one read-only snapshot, with every value as a parameter
// ($1, $2, ...). Grouped moments are the one aggregation whose form differs:
// PostgreSQL groups with GROUP BY, while SQLite, whose GROUP BY sorts every
// row first, sums each group in a hashing aggregate of its own.

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <variant>
#include <vector>

// A value as a query takes or gives it: NULL, an integer, a real or a text.
using TSqlValue = std::variant<std::monostate, std::int64_t, double, QString>;
using TSqlParams = std::vector<TSqlValue>;

// A text as a parameter; an absent one is NULL.
TSqlValue SqlText(const std::optional<QString> &aText);

// The rows of a query, each cell as the database gave it (PostgreSQL gives
// text, which the accessors read as numbers where asked).
class TSqlRows
{
public:
    explicit TSqlRows(int iColumns = 0)
        : FiColumns(iColumns)
    {
    }
    int Rows() const { return FiColumns == 0 ? 0 : int(FCells.size()) / FiColumns; }
    int Columns() const { return FiColumns; }
    void Append(TSqlValue aValue) { FCells.push_back(std::move(aValue)); }

    const TSqlValue &Value(int iRow, int iColumn) const { return FCells[std::size_t(iRow * FiColumns + iColumn)]; }
    bool IsNull(int iRow, int iColumn) const;
    QString Text(int iRow, int iColumn) const;
    std::optional<QString> OptionalText(int iRow, int iColumn) const;
    std::int64_t Int(int iRow, int iColumn) const;
    // NaN and the infinities come through as such.
    std::optional<double> Real(int iRow, int iColumn) const;

private:
    int FiColumns;
    std::vector<TSqlValue> FCells;
};

// The cell of a value as text, a real, an integer.
QString SqlValueText(const TSqlValue &aValue);
std::optional<double> SqlValueReal(const TSqlValue &aValue);
std::int64_t SqlValueInt(const TSqlValue &aValue);

// One group of a moments query: its key, how many rows it had, how many of
// those had a value, the values' mean, their sum of squared deviations from
// that mean, their least and greatest, and the sum of the rows' flags.
struct TMoments {
    std::vector<TSqlValue> Key;
    std::int64_t Rows = 0;
    std::int64_t Values = 0;
    double Mean = 0.0;
    double M2 = 0.0;
    double Min = 0.0;
    double Max = 0.0;
    std::int64_t Flagged = 0;
};

// The groups of several slices of one moments query taken together.
std::vector<TMoments> MergedSlices(std::vector<std::vector<TMoments>> &aSlices);

// The comment in a moments query that names the column to slice its rows
// by and the table whose rows they are ("/*slice s.block m*/"): the query
// with the condition that takes slice iSlice of iSlices by the column, or
// with another condition (on the table) instead.
QString SliceCondition(const QString &sSql, int iSlice, int iSlices);
QString WithSliceCondition(const QString &sSql, const QString &sCondition);
QString SlicedTable(const QString &sSql);
QString WithoutSlices(const QString &sSql);
bool HasSlices(const QString &sSql);
// Runs aSlice for 0 to iCount - 1 at once: slice 0 on this thread, each other
// on a thread of its own. Every slice ends before the first error that one
// raised is raised again here.
void RunSlices(int iCount, const std::function<void(int iSlice)> &aSlice);

enum EReportDialect { rdSqlite, rdPostgres };

class TReportSource
{
public:
    virtual ~TReportSource() = default;

    // What the page names as its source: the store's file, the server.
    virtual QString Name() const = 0;
    virtual EReportDialect Dialect() const = 0;
    // Why the tables cannot be read (not a store, a schema this program
    // does not know), else empty.
    virtual QString Unreadable() = 0;

    // Whether the report may keep tables of its own (temporary ones) for
    // the length of its transaction.
    virtual bool TemporaryTables() const = 0;

    // Raises Exception with the database's own text.
    virtual TSqlRows Query(const QString &sSql, const TSqlParams &aParams) = 0;
    // A statement that makes or fills a temporary table of the report's own,
    // on every connection the source reads with.
    virtual void Prepare(const QString &sSql, const TSqlParams &aParams) { Query(sSql, aParams); }
    // One that makes, on the connections that sum slices beside the first,
    // what a Query made on the first: only the columns the slices read.
    virtual void PrepareSlices(const QString &, const TSqlParams &) { }
    // sKeyedSql gives the columns k1 .. kN (iKeys of them), v (a real or
    // NULL) and f (0 or 1); the result is one TMoments per distinct key, in
    // no particular order. Where sKeyedSql has a comment "/*slice s.block*/"
    // in its condition, a source may sum slices of the rows (by that integer
    // column) side by side and take the slices' moments together.
    virtual std::vector<TMoments> Moments(const QString &sKeyedSql, int iKeys, const TSqlParams &aParams) = 0;
};
