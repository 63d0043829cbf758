#include "ReportSource.h"

#include <cmath>
#include <limits>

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
