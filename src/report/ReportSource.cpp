/*
 * Converts query cells to text, integers or reals whatever type the database delivered, and holds
 * the part of sliced moments queries that does not depend on the database. A source asks HasSlices
 * whether a query carries the marker, lets SliceCondition turn it into a filter per slice, runs
 * the slices through RunSlices and hands their groups to MergedSlices, which joins those of equal
 * key.
 */
#include "ReportSource.h"

#include "ReportStats.h"

#include <QRegularExpression>

#include <cmath>
#include <exception>
#include <limits>
#include <string>
#include <thread>
#include <unordered_map>

TSqlValue SqlText(const std::optional<QString> &aText)
{
    return aText ? TSqlValue(*aText) : TSqlValue();
}

QString SqlValueText(const TSqlValue &aValue)
{
    if (const auto *text = std::get_if<QString>(&aValue))
        return *text;
    if (const auto *integer = std::get_if<std::int64_t>(&aValue))
        return QString::number(*integer);
    if (const auto *real = std::get_if<double>(&aValue))
        return QString::number(*real, 'g', 17);
    return QString();
}

// PostgreSQL writes the special values of double precision as words.
std::optional<double> SqlValueReal(const TSqlValue &aValue)
{
    if (const auto *real = std::get_if<double>(&aValue))
        return *real;
    if (const auto *integer = std::get_if<std::int64_t>(&aValue))
        return double(*integer);
    const auto *text = std::get_if<QString>(&aValue);
    if (!text)
        return std::nullopt;
    if (*text == QLatin1String("NaN"))
        return std::numeric_limits<double>::quiet_NaN();
    if (*text == QLatin1String("Infinity"))
        return std::numeric_limits<double>::infinity();
    if (*text == QLatin1String("-Infinity"))
        return -std::numeric_limits<double>::infinity();
    bool ok = false;
    const double value = text->toDouble(&ok);
    return ok ? std::optional<double>(value) : std::nullopt;
}

bool TSqlRows::IsNull(int iRow, int iColumn) const
{
    return std::holds_alternative<std::monostate>(Value(iRow, iColumn));
}

QString TSqlRows::Text(int iRow, int iColumn) const
{
    return SqlValueText(Value(iRow, iColumn));
}

std::optional<QString> TSqlRows::OptionalText(int iRow, int iColumn) const
{
    return IsNull(iRow, iColumn) ? std::nullopt : std::optional<QString>(Text(iRow, iColumn));
}

std::int64_t TSqlRows::Int(int iRow, int iColumn) const
{
    return SqlValueInt(Value(iRow, iColumn));
}

std::int64_t SqlValueInt(const TSqlValue &aValue)
{
    if (const auto *integer = std::get_if<std::int64_t>(&aValue))
        return *integer;
    if (const auto *text = std::get_if<QString>(&aValue))
        return text->toLongLong();
    if (const auto *real = std::get_if<double>(&aValue))
        return std::int64_t(*real);
    return 0;
}

std::optional<double> TSqlRows::Real(int iRow, int iColumn) const
{
    return SqlValueReal(Value(iRow, iColumn));
}

namespace {

// A group's key as bytes, for taking the slices' groups together.
std::string GroupKey(const TMoments &aGroup)
{
    std::string key;
    for (const TSqlValue &value : aGroup.Key) {
        // The type goes first, so the integer 1 and the real 1.0 make different keys; a NULL is
        // this byte alone.
        key.push_back(char(value.index()));
        if (const auto *integer = std::get_if<std::int64_t>(&value)) {
            key.append(reinterpret_cast<const char *>(integer), sizeof *integer);
        } else if (const auto *real = std::get_if<double>(&value)) {
            // Adding 0.0 turns -0.0 into 0.0, so the two zeros, equal but different in their
            // bytes, share a key.
            const double normal = *real + 0.0;
            key.append(reinterpret_cast<const char *>(&normal), sizeof normal);
        } else if (const auto *text = std::get_if<QString>(&value)) {
            // Without the length in front, characters that look like a type byte and a value could
            // imitate another group's key.
            const std::uint32_t length = std::uint32_t(text->size());
            key.append(reinterpret_cast<const char *>(&length), sizeof length);
            key.append(reinterpret_cast<const char *>(text->utf16()), std::size_t(text->size()) * 2);
        }
    }
    return key;
}

} // namespace

// Groups come out in the order their keys are first met: slices with keys A, B and B, C give A, B,
// C. The first group of a key is moved out of aSlices, so the caller must not read the slices
// afterwards; later ones are merged into it.
std::vector<TMoments> MergedSlices(std::vector<std::vector<TMoments>> &aSlices)
{
    std::vector<TMoments> groups;
    std::unordered_map<std::string, std::size_t> index;
    for (std::vector<TMoments> &slice : aSlices) {
        for (TMoments &group : slice) {
            const auto [entry, isNew] = index.try_emplace(GroupKey(group), groups.size());
            if (isNew)
                groups.push_back(std::move(group));
            else
                MergeMoments(groups[entry->second], group);
        }
    }
    return groups;
}

namespace {

const QRegularExpression &SliceMarker()
{
    static const QRegularExpression marker(QStringLiteral("/\\*slice ([a-z_.]+) ([a-z_]+)\\*/"));
    return marker;
}

} // namespace

bool HasSlices(const QString &sSql)
{
    return SliceMarker().match(sSql).hasMatch();
}

// With the column s.block, slice 1 of 4 becomes "AND s.block % 4 = 1", so the marker has to follow
// a condition already there. The column must be neither NULL nor negative: -3 % 4 is -3, which no
// slice asks for, and the row would be lost.
QString SliceCondition(const QString &sSql, int iSlice, int iSlices)
{
    const QRegularExpressionMatch marker = SliceMarker().match(sSql);
    return QString(sSql).replace(
        SliceMarker(), QStringLiteral("AND %1 % %2 = %3").arg(marker.captured(1)).arg(iSlices).arg(iSlice));
}

QString WithSliceCondition(const QString &sSql, const QString &sCondition)
{
    return QString(sSql).replace(SliceMarker(), sCondition);
}

QString SlicedTable(const QString &sSql)
{
    return SliceMarker().match(sSql).captured(2);
}

QString WithoutSlices(const QString &sSql)
{
    return QString(sSql).remove(SliceMarker());
}

void RunSlices(int iCount, const std::function<void(int iSlice)> &aSlice)
{
    // One slot per slice: each thread writes only its own, so no lock is needed. iCount must be at
    // least 1, as slice 0 runs in any case.
    std::vector<std::exception_ptr> errors(static_cast<std::size_t>(iCount));
    const auto run = [&](int iSlice) {
        // An exception that leaves a thread's function ends the program, so it is kept here and
        // raised after the joins, the lowest slice number first.
        try {
            aSlice(iSlice);
        } catch (...) {
            errors[std::size_t(iSlice)] = std::current_exception();
        }
    };
    std::vector<std::thread> threads;
    for (int i = 1; i < iCount; ++i)
        threads.emplace_back(run, i);
    run(0);
    for (std::thread &thread : threads)
        thread.join();
    for (const std::exception_ptr &error : errors) {
        if (error)
            std::rethrow_exception(error);
    }
}
