/*
 * Writes doubles as text with a limited number of significant digits, and reads integers and
 * floating point numbers from text. The Try functions do the parsing; for bad or overflowing text
 * they return false and leave the caller's variable untouched. The StrTo functions wrap them and
 * throw EConvertError instead. The int forms go through the 64-bit parser and then check the
 * range. A null separator stands for the one in the current format settings.
 */
#include "Format.h"

#include "Msg.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace {

bool IsBlank(QChar c)
{
    // Control characters count as blanks too.
    return c.unicode() <= 32;
}

} // namespace

QString FloatToStrG(double aValue, int aPrecision, QChar aDecimalSeparator)
{
    if (aDecimalSeparator.isNull())
        aDecimalSeparator = TFormatSettings::Current().DecimalSeparator;
    if (std::isnan(aValue))
        return QStringLiteral("NAN");
    if (std::isinf(aValue))
        return aValue < 0 ? QStringLiteral("-INF") : QStringLiteral("INF");
    if (aValue == 0)
        return QStringLiteral("0");
    aPrecision = std::clamp(aPrecision, 1, 18);
    char buf[64];
    // One digit stands before the point, the rest after it. Rounding happens here, so a carry is
    // already in the exponent: 9.99 at two digits gives 1.0e+01.
    std::snprintf(buf, sizeof buf, "%.*e", aPrecision - 1, aValue);
    // buf: [-]d.ddd...e[+-]xx
    QString s = QString::fromLatin1(buf);
    const bool negative = s.startsWith(QLatin1Char('-'));
    if (negative)
        s = s.mid(1);
    const qsizetype e = s.indexOf(QLatin1Char('e'));
    const int exponent = s.mid(e + 1).toInt();
    QString digits = s.left(e).remove(QLatin1Char('.'));
    while (digits.size() > 1 && digits.endsWith(QLatin1Char('0')))
        digits.chop(1);
    QString out;
    // The exponent form is for a whole part longer than the precision and for values below
    // 0.00001: 1234 at precision 3 becomes "1.23E3".
    if (exponent >= aPrecision || exponent < -5) {
        out = digits.left(1);
        if (digits.size() > 1)
            out += aDecimalSeparator + digits.mid(1);
        out += QLatin1Char('E');
        out += QString::number(exponent);
    } else if (exponent >= 0) {
        QString whole = digits.left(exponent + 1);
        // Puts back zeros stripped above: 1200 has the digits "12" and exponent 3, and must not
        // come out as "12".
        while (whole.size() < exponent + 1)
            whole += QLatin1Char('0');
        const QString frac = digits.mid(exponent + 1);
        out = frac.isEmpty() ? whole : whole + aDecimalSeparator + frac;
    } else {
        // 0.0012 has exponent -3, so two zeros go between the separator and "12".
        out = QStringLiteral("0") + aDecimalSeparator + QString(-exponent - 1, QLatin1Char('0')) + digits;
    }
    return negative ? QLatin1Char('-') + out : out;
}

bool TryStrToInt64(const QString &aText, std::int64_t &aValue)
{
    qsizetype i = 0;
    const qsizetype n = aText.size();
    while (i < n && IsBlank(aText[i]))
        ++i;
    bool negative = false;
    if (i < n && (aText[i] == QLatin1Char('-') || aText[i] == QLatin1Char('+'))) {
        negative = aText[i] == QLatin1Char('-');
        ++i;
    }
    int base = 10;
    if (i < n && aText[i] == QLatin1Char('$')) {
        base = 16;
        ++i;
    } else if (i + 1 < n && aText[i] == QLatin1Char('0')
        && (aText[i + 1] == QLatin1Char('x') || aText[i + 1] == QLatin1Char('X'))) {
        base = 16;
        i += 2;
    }
    if (i >= n)
        return false;
    std::uint64_t magnitude = 0;
    // A negative decimal may go one further, to reach the lowest 64-bit value. Hexadecimal text
    // may fill all 64 bits, so sixteen F digits come out as -1.
    const std::uint64_t limit = base == 16
        ? std::numeric_limits<std::uint64_t>::max()
        : std::uint64_t(std::numeric_limits<std::int64_t>::max()) + (negative ? 1 : 0);
    for (; i < n; ++i) {
        const QChar c = aText[i];
        int digit = -1;
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            digit = c.unicode() - '0';
        else if (base == 16 && c.toLower() >= QLatin1Char('a') && c.toLower() <= QLatin1Char('f'))
            digit = c.toLower().unicode() - 'a' + 10;
        if (digit < 0)
            return false;
        // Tested before the multiplication, which could otherwise wrap unnoticed. For positive
        // decimals 922337203685477580 can still take a 7 as its next digit, but not an 8.
        if (magnitude > (limit - std::uint64_t(digit)) / std::uint64_t(base))
            return false;
        magnitude = magnitude * std::uint64_t(base) + std::uint64_t(digit);
    }
    // Hexadecimal text gives the bit pattern, as the platform conversion does.
    aValue = negative ? std::int64_t(0 - magnitude) : std::int64_t(magnitude);
    return true;
}

std::int64_t StrToInt64(const QString &aText)
{
    std::int64_t v = 0;
    if (!TryStrToInt64(aText, v))
        throw EConvertError(QStringLiteral("'%1' is not a valid integer value").arg(aText));
    return v;
}

bool TryStrToInt(const QString &aText, int &aValue)
{
    std::int64_t v = 0;
    // "$FFFFFFFF" is 4294967295 here, not -1, and so is out of range for an int.
    if (!TryStrToInt64(aText, v) || v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max())
        return false;
    aValue = int(v);
    return true;
}

int StrToInt(const QString &aText)
{
    int v = 0;
    if (!TryStrToInt(aText, v))
        throw EConvertError(QStringLiteral("'%1' is not a valid integer value").arg(aText));
    return v;
}

bool TryStrToFloat(const QString &aText, double &aValue, QChar aDecimalSeparator)
{
    if (aDecimalSeparator.isNull())
        aDecimalSeparator = TFormatSettings::Current().DecimalSeparator;
    const QString text = aText.trimmed();
    QByteArray c;
    c.reserve(text.size());
    qsizetype i = 0;
    const qsizetype n = text.size();
    // Copies a run of digits into c and returns its length, which lets the caller tell an empty
    // run.
    auto digits = [&] {
        qsizetype start = i;
        while (i < n && text[i] >= QLatin1Char('0') && text[i] <= QLatin1Char('9'))
            c += char(text[i++].unicode());
        return i - start;
    };
    if (i < n && (text[i] == QLatin1Char('-') || text[i] == QLatin1Char('+')))
        c += char(text[i++].unicode());
    qsizetype count = digits();
    if (i < n && text[i] == aDecimalSeparator) {
        c += '.';
        ++i;
        count += digits();
    }
    // One digit on either side of the separator is enough: "5." and ".5" pass, "." and "-" do not.
    if (count == 0)
        return false;
    if (i < n && (text[i] == QLatin1Char('e') || text[i] == QLatin1Char('E'))) {
        c += 'e';
        ++i;
        if (i < n && (text[i] == QLatin1Char('-') || text[i] == QLatin1Char('+')))
            c += char(text[i++].unicode());
        if (digits() == 0)
            return false;
    }
    // Leftover characters, such as a blank or a second separator inside the number, make the whole
    // text invalid.
    if (i != n)
        return false;
    char *end = nullptr;
    const double v = std::strtod(c.constData(), &end);
    // "1e999" has a valid form but overflows to infinity, and is refused here.
    if (end != c.constData() + c.size() || std::isinf(v))
        return false;
    aValue = v;
    return true;
}

double StrToFloat(const QString &aText, QChar aDecimalSeparator)
{
    double v = 0;
    if (!TryStrToFloat(aText, v, aDecimalSeparator))
        throw EConvertError(QStringLiteral("'%1' is not a valid floating point value").arg(aText));
    return v;
}
