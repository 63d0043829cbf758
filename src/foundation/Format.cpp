#include "Format.h"

#include "Msg.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

const char *const sInvalidFormat = "Format '%1' invalid or incompatible with argument";
const char *const sArgumentMissing = "No argument for format '%1'";

// The message quotes the whole format, not the single directive. Being noreturn, it lets Convert
// and Float end a branch without a value.
[[noreturn]] void InvalidFormat(const QString &aFormat)
{
    throw EConvertError(QString::fromLatin1(sInvalidFormat).arg(aFormat));
}

// The largest index, width or precision a directive may give.
constexpr int kMaxNumber = 100000;

// One directive: "%" [index ":"] ["-"] [width] ["." precision] type.
struct TDirective {
    bool fbLeft = false;
    // In width and precision -1 means "not given": Pad then adds nothing and Convert picks the
    // default of the type.
    int fiWidth = -1;
    int fiPrecision = -1;
    QChar fcType;
};

class TFormatter
{
public:
    TFormatter(const QString &aFormat, const TFormatArgs &aArgs)
        : FFormat(aFormat)
        , FArgs(aArgs)
    {
    }

    QString Run()
    {
        QString out;
        qsizetype i = 0;
        const qsizetype n = FFormat.size();
        while (i < n) {
            const QChar c = FFormat[i];
            if (c != QLatin1Char('%')) {
                out += c;
                ++i;
                continue;
            }
            if (i + 1 < n && FFormat[i + 1] == QLatin1Char('%')) {
                out += QLatin1Char('%');
                i += 2;
                continue;
            }
            out += Directive(i);
        }
        return out;
    }

private:
    // Reads a number or "*" (taken from the arguments); -1 when absent.
    int ReadNumber(qsizetype &i)
    {
        if (i < FFormat.size() && FFormat[i] == QLatin1Char('*')) {
            ++i;
            const TFormatArg &arg = NextArg();
            // The same bound as a written number: a width from the arguments
            // must not make the text grow without limit.
            if (arg.Kind() != TFormatArg::fkInteger || arg.Int() < -kMaxNumber || arg.Int() > kMaxNumber)
                InvalidFormat(FFormat);
            return int(arg.Int());
        }
        int value = -1;
        // Only ASCII digits count. The bound is tested after each digit, so value never goes above
        // 1000009 and cannot overflow.
        while (i < FFormat.size() && FFormat[i].isDigit() && FFormat[i].unicode() < 128) {
            value = (value < 0 ? 0 : value) * 10 + FFormat[i].digitValue();
            if (value > kMaxNumber)
                InvalidFormat(FFormat);
            ++i;
        }
        return value;
    }

    // An index past the end is noticed here, when the argument is fetched, not where the index is
    // read.
    const TFormatArg &NextArg()
    {
        if (FiArg >= qsizetype(FArgs.size()))
            throw EConvertError(QString::fromLatin1(sArgumentMissing).arg(FFormat));
        return FArgs[FiArg++];
    }

    // Expects i on the "%" and leaves it behind the type letter. The value is fetched last, after
    // any "*" arguments: "%*.*f" with 8, 2 and 3.14159 takes the width, the precision, then the
    // number, and gives "3.14" behind four blanks.
    QString Directive(qsizetype &i)
    {
        ++i; // the "%"
        TDirective d;
        // The first number may be an index or a width; only the ":" after it tells. In "%1:8.2f"
        // the 1 moves the cursor to the second argument and 8 is read as the width; in "%8d" the 8
        // is the width itself. "%:d" means index 0.
        int first = ReadNumber(i);
        if (i < FFormat.size() && FFormat[i] == QLatin1Char(':')) {
            if (first < 0)
                first = 0;
            FiArg = first;
            ++i;
            first = -1;
        }
        // A number already read is the width, and no "-" can follow it. Otherwise the "-" and the
        // width are still to come.
        if (first < 0) {
            if (i < FFormat.size() && FFormat[i] == QLatin1Char('-')) {
                d.fbLeft = true;
                ++i;
            }
            d.fiWidth = ReadNumber(i);
        } else {
            d.fiWidth = first;
        }
        if (i < FFormat.size() && FFormat[i] == QLatin1Char('.')) {
            ++i;
            d.fiPrecision = ReadNumber(i);
            if (d.fiPrecision < 0)
                d.fiPrecision = 0;
        }
        if (i >= FFormat.size())
            InvalidFormat(FFormat);
        // Type letters are taken without regard to case, so "%x" and "%X" give the same upper-case
        // digits.
        d.fcType = FFormat[i].toLower();
        ++i;
        return Pad(Convert(d, NextArg()), d);
    }

    // Only lengthens: a text wider than the width is kept whole, and a negative width adds
    // nothing.
    static QString Pad(const QString &aText, const TDirective &d)
    {
        if (d.fiWidth <= aText.size())
            return aText;
        const QString fill(d.fiWidth - aText.size(), QLatin1Char(' '));
        return d.fbLeft ? aText + fill : fill + aText;
    }

    QString Convert(const TDirective &d, const TFormatArg &a)
    {
        switch (d.fcType.unicode()) {
        case 'd':
        case 'u':
            return Integer(d, a);
        case 'x':
            return Hex(d, a);
        case 's':
            if (a.Kind() != TFormatArg::fkString)
                InvalidFormat(FFormat);
            return d.fiPrecision >= 0 ? a.String().left(d.fiPrecision) : a.String();
        case 'f':
        case 'g':
        case 'e':
        case 'n':
            return Float(d, a);
        case 'p':
            if (a.Kind() != TFormatArg::fkPointer)
                InvalidFormat(FFormat);
            return QString::asprintf(
                "%016llX", static_cast<unsigned long long>(reinterpret_cast<quintptr>(a.Pointer())));
        default:
            InvalidFormat(FFormat);
        }
    }

    // For integers the precision is a minimum number of digits. The sign is added afterwards and
    // not counted, so "%.4d" with -7 gives "-0007".
    static QString ZeroFill(QString aDigits, int aPrecision)
    {
        if (aPrecision > aDigits.size())
            aDigits = QString(aPrecision - aDigits.size(), QLatin1Char('0')) + aDigits;
        return aDigits;
    }

    // The bit pattern: a 32-bit argument as 32 bits, any other as 64.
    static std::uint64_t Unsigned(const TFormatArg &a)
    {
        // The argument's own size decides how many digits a negative number shows: -1 as 32 bits
        // gives FFFFFFFF in hex, as 64 bits sixteen F.
        if (a.Kind() == TFormatArg::fkUnsigned)
            return a.UInt();
        return a.Is32Bit() ? std::uint32_t(a.Int()) : std::uint64_t(a.Int());
    }

    QString Integer(const TDirective &d, const TFormatArg &a)
    {
        if (a.Kind() == TFormatArg::fkUnsigned)
            return ZeroFill(QString::number(a.UInt()), d.fiPrecision);
        if (a.Kind() != TFormatArg::fkInteger)
            InvalidFormat(FFormat);
        if (d.fcType == QLatin1Char('u') && a.Int() < 0)
            return ZeroFill(QString::number(Unsigned(a)), d.fiPrecision);
        const std::int64_t v = a.Int();
        // Negated as unsigned, because the smallest 64-bit value has no positive counterpart in
        // the signed type.
        const std::uint64_t magnitude = v < 0 ? 0 - std::uint64_t(v) : std::uint64_t(v);
        const QString digits = ZeroFill(QString::number(magnitude), d.fiPrecision);
        return v < 0 ? QLatin1Char('-') + digits : digits;
    }

    QString Hex(const TDirective &d, const TFormatArg &a)
    {
        if (a.Kind() != TFormatArg::fkUnsigned && a.Kind() != TFormatArg::fkInteger)
            InvalidFormat(FFormat);
        return ZeroFill(QString::number(Unsigned(a), 16).toUpper(), d.fiPrecision);
    }

    QString Float(const TDirective &d, const TFormatArg &a)
    {
        // An integer argument is refused here, not converted; callers must pass a floating-point
        // value.
        double v = 0;
        if (a.Kind() == TFormatArg::fkFloat)
            v = a.Float();
        else
            InvalidFormat(FFormat);
        const TFormatSettings &fs = TFormatSettings::Current();
        // These must leave before the formatting below, which looks for digits and an exponent
        // that such values don't have.
        if (std::isnan(v))
            return QStringLiteral("NAN");
        if (std::isinf(v))
            return v < 0 ? QStringLiteral("-INF") : QStringLiteral("INF");
        switch (d.fcType.unicode()) {
        case 'g':
            // The precision means significant digits for "g" and "e" (15 when not given) but
            // decimals for "f" and "n" (2 when not given).
            return FloatToStrG(v, d.fiPrecision < 0 ? 15 : std::max(1, d.fiPrecision), fs.DecimalSeparator);
        case 'e':
            return Scientific(v, d.fiPrecision < 0 ? 15 : std::clamp(d.fiPrecision, 1, 18), fs.DecimalSeparator);
        default:
            return Fixed(v, d.fiPrecision < 0 ? 2 : std::min(d.fiPrecision, 18), d.fcType == QLatin1Char('n'));
        }
    }

    // The C library writes at least two exponent digits and this form needs three: 1250 with 3
    // digits comes as "1.25E+03" and leaves as "1.25E+003".
    static QString Scientific(double v, int aDigits, QChar aSep)
    {
        // "-d.ddddE+ddd": aDigits significant digits, exponent of three digits.
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.*E", aDigits - 1, v);
        QString s = QString::fromLatin1(buf);
        const qsizetype e = s.indexOf(QLatin1Char('E'));
        QString mantissa = s.left(e);
        QString exponent = s.mid(e + 1);
        const QChar sign = exponent[0];
        exponent = exponent.mid(1);
        while (exponent.size() < 3)
            exponent.prepend(QLatin1Char('0'));
        mantissa.replace(QLatin1Char('.'), aSep);
        return mantissa + QLatin1Char('E') + sign + exponent;
    }

    static QString Fixed(double v, int aDecimals, bool bGrouped)
    {
        const TFormatSettings &fs = TFormatSettings::Current();
        // Large enough for the longest result: a sign, 309 digits before the point for the largest
        // double, the point and the 18 decimals to which Float limits aDecimals.
        char buf[400];
        std::snprintf(buf, sizeof buf, "%.*f", aDecimals, v);
        QString s = QString::fromLatin1(buf);
        QString sign;
        // The sign is taken off so that grouping counts digits only.
        if (s.startsWith(QLatin1Char('-'))) {
            sign = QStringLiteral("-");
            s = s.mid(1);
        }
        const qsizetype dot = s.indexOf(QLatin1Char('.'));
        QString whole = dot < 0 ? s : s.left(dot);
        const QString frac = dot < 0 ? QString() : s.mid(dot + 1);
        // Goes from right to left so that an insertion doesn't shift the places still to come:
        // "1234567" gets a separator at 4, then at 1, giving "1,234,567".
        if (bGrouped)
            for (qsizetype pos = whole.size() - 3; pos > 0; pos -= 3)
                whole.insert(pos, fs.ThousandSeparator);
        return sign + whole + (frac.isEmpty() ? QString() : QString(fs.DecimalSeparator) + frac);
    }

    const QString &FFormat;
    const TFormatArgs &FArgs;
    qsizetype FiArg = 0;
};

} // namespace

QString Format(const QString &aFormat, const TFormatArgs &aArgs)
{
    return TFormatter(aFormat, aArgs).Run();
}
