/*
 * Converts numbers, dates and times to text and back by rules of its own, so that results don't
 * hang on the C library's or Qt's format syntax. Format lets a TFormatter walk the "%" directives,
 * FormatDateTime lets a TDateTimeFormatter walk the letter runs, and the parsers read character by
 * character. Both directions take their separators from TFormatSettings::Current(), which is
 * filled from the system locale on first use. The Try functions report failure by false and leave
 * the output value untouched; their counterparts raise EConvertError.
 */
#include "Format.h"

#include "Msg.h"

#include <QLocale>

#include <cmath>
#include <cstdio>
#include <limits>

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

// Keeps references to the format and the arguments, so it must not outlive them; Format uses it as
// a temporary. FiArg is the cursor that directives share: each value or "*" moves it on by one,
// and an index sets it anew.
class TFormatter
{
public:
    TFormatter(const QString &aFormat, const TFormatArgs &aArgs) : FFormat(aFormat), FArgs(aArgs) {}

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
            // For text the precision is a maximum length: "%.3s" with "abcdef" gives "abc".
            return d.fiPrecision >= 0 ? a.String().left(d.fiPrecision) : a.String();
        case 'f':
        case 'g':
        case 'e':
        case 'n':
            return Float(d, a);
        case 'p':
            if (a.Kind() != TFormatArg::fkPointer)
                InvalidFormat(FFormat);
            return QString::asprintf("%016llX", static_cast<unsigned long long>(reinterpret_cast<quintptr>(a.Pointer())));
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

// Control characters such as tab and line feed count as blank too.
bool IsBlank(QChar c)
{
    return c.unicode() <= 32;
}

} // namespace

QString Format(const QString &aFormat, const TFormatArgs &aArgs)
{
    return TFormatter(aFormat, aArgs).Run();
}

// Returns the one shared object by reference, so a change made through it affects every later
// conversion that uses the settings.
TFormatSettings &TFormatSettings::Current()
{
    static TFormatSettings settings = [] {
        TFormatSettings s;
        s.InitFromLocale();
        return s;
    }();
    return settings;
}

namespace {

// Qt's locale format letters to the platform letters the definitions use.
QString FromQtFormat(const QString &aQt)
{
    // Works run by run, since the length of a run carries meaning in both notations. "HH:mm:ss"
    // becomes "hh:nn:ss", and "h:mm:ss AP t" becomes "h:nn:ss ampm".
    QString out;
    for (qsizetype i = 0; i < aQt.size();) {
        const QChar c = aQt[i];
        qsizetype run = 1;
        while (i + run < aQt.size() && aQt[i + run] == c)
            ++run;
        const QString letters(run, c);
        switch (c.unicode()) {
        // Qt tells month from minute by case, but TDateTimeFormatter ignores case, so minutes have
        // to become "n".
        case 'M':
            out += QString(run, QLatin1Char('m'));
            break;
        case 'm':
            out += QString(run, QLatin1Char('n'));
            break;
        // The difference between 24 and 12 hours may be lost here: the formatter decides it by the
        // presence of an am/pm marker.
        case 'H':
        case 'h':
            out += QString(std::min<qsizetype>(run, 2), QLatin1Char('h'));
            break;
        case 'A':
        case 'a':
            out += QStringLiteral("ampm");
            // "AP" is one marker in Qt's letters.
            if (i + run < aQt.size() && aQt[i + run].toLower() == QLatin1Char('p'))
                ++run;
            break;
        // The time zone has no counterpart and is dropped; the blank it leaves at an end is
        // trimmed on return.
        case 't':
            break;
        case '\'': {
            // Quoted text is copied as it stands; its letters are no format.
            const qsizetype close = aQt.indexOf(QLatin1Char('\''), i + 1);
            const qsizetype end = close < 0 ? aQt.size() : close;
            out += QLatin1Char('"') + aQt.mid(i + 1, end - i - 1) + QLatin1Char('"');
            // Covers both quotes. Without a closing quote this moves i past the end and so ends
            // the loop.
            run = end + 1 - i;
            break;
        }
        default:
            out += letters;
        }
        i += run;
    }
    return out.trimmed();
}

} // namespace

void TFormatSettings::InitFromLocale()
{
    InitFromLocale(QLocale::system());
}

void TFormatSettings::InitFromLocale(const QLocale &aLocale)
{
    const QString dec = aLocale.decimalPoint();
    const QString group = aLocale.groupSeparator();
    // The settings hold one character each, so a separator of any other length falls back to "."
    // or ",".
    DecimalSeparator = dec.size() == 1 ? dec[0] : QLatin1Char('.');
    ThousandSeparator = group.size() == 1 ? group[0] : QLatin1Char(',');
    // Equal separators would make a grouped number ambiguous. It can come from the fallback above:
    // a decimal comma with no single group character would give "," twice, so the group becomes
    // ".".
    if (ThousandSeparator == DecimalSeparator)
        ThousandSeparator = DecimalSeparator == QLatin1Char(',') ? QLatin1Char('.') : QLatin1Char(',');
    // The C locale gets fixed formats whose "-" is plain text to the formatter.
    if (aLocale.language() == QLocale::C) {
        ShortDateFormat = QStringLiteral("yyyy-mm-dd");
        LongTimeFormat = QStringLiteral("hh:nn:ss");
        DateSeparator = QLatin1Char('-');
        return;
    }
    ShortDateFormat = FromQtFormat(aLocale.dateFormat(QLocale::ShortFormat));
    LongTimeFormat = FromQtFormat(aLocale.timeFormat(QLocale::LongFormat));
    // The separators are spelled out in the formats themselves.
    DateSeparator = QLatin1Char('/');
    // The first character that is no letter is taken as the separator; with none, "/" stays.
    for (QChar c : ShortDateFormat)
        if (!c.isLetter()) {
            DateSeparator = c;
            break;
        }
    // "/" is the formatter's placeholder for DateSeparator: "dd.mm.yyyy" is stored as "dd/mm/yyyy"
    // and printed with "." again, so a later change of DateSeparator takes effect.
    ShortDateFormat.replace(DateSeparator, QLatin1Char('/'));
}

// Gives the shortest form within aPrecision significant digits, without trailing zeros. The C
// library does the rounding; the rest only places the separator. For 1234.5 the digits are "12345"
// and the exponent 3, so four digits go before the separator. A null separator means the current
// setting.
QString FloatToStrG(double aValue, int aPrecision, QChar aDecimalSeparator)
{
    if (aDecimalSeparator.isNull())
        aDecimalSeparator = TFormatSettings::Current().DecimalSeparator;
    if (std::isnan(aValue))
        return QStringLiteral("NAN");
    if (std::isinf(aValue))
        return aValue < 0 ? QStringLiteral("-INF") : QStringLiteral("INF");
    // Negative zero ends here as well, so it prints without a sign.
    if (aValue == 0)
        return QStringLiteral("0");
    aPrecision = std::clamp(aPrecision, 1, 18);
    char buf[64];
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
    // Plain notation is kept while the whole part fits the precision and at most four zeros follow
    // the separator. With 15 digits 1E14 is written out and 1E15 is not; 0.00001 is written out,
    // and a tenth of it becomes "1E-6".
    if (exponent >= aPrecision || exponent < -5) {
        out = digits.left(1);
        if (digits.size() > 1)
            out += aDecimalSeparator + digits.mid(1);
        out += QLatin1Char('E');
        out += QString::number(exponent);
    } else if (exponent >= 0) {
        QString whole = digits.left(exponent + 1);
        // Puts back zeros that were chopped as trailing but belong to the whole part: 1200 has the
        // digits "12" and exponent 3.
        while (whole.size() < exponent + 1)
            whole += QLatin1Char('0');
        const QString frac = digits.mid(exponent + 1);
        out = frac.isEmpty() ? whole : whole + aDecimalSeparator + frac;
    } else {
        // An exponent of -3 means two zeros after the separator: 0.0025 is "0.", "00", "25".
        out = QStringLiteral("0") + aDecimalSeparator + QString(-exponent - 1, QLatin1Char('0')) + digits;
    }
    return negative ? QLatin1Char('-') + out : out;
}

// Accepts leading blanks, one sign, an optional "$" or "0x" and then digits to the very end, so "
// 12" passes and "12 " fails. The sign comes before the prefix: "-$10" is -16.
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
    } else if (i + 1 < n && aText[i] == QLatin1Char('0') && (aText[i + 1] == QLatin1Char('x') || aText[i + 1] == QLatin1Char('X'))) {
        base = 16;
        i += 2;
    }
    // A sign or prefix without digits is no number.
    if (i >= n)
        return false;
    std::uint64_t magnitude = 0;
    // Decimal text must fit the signed range, which reaches one further below zero than above.
    // Hexadecimal text may use all 64 bits, so "$FFFFFFFFFFFFFFFF" gives -1.
    const std::uint64_t limit = base == 16 ? std::numeric_limits<std::uint64_t>::max()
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
        // Tested before multiplying, since the product could wrap round unnoticed. Near the
        // decimal limit 922337203685477580 may still take a 7 but not an 8.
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

// Parses with 64 bits first, so that 2147483648 is refused rather than cut down to int.
bool TryStrToInt(const QString &aText, int &aValue)
{
    std::int64_t v = 0;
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

// Checks the syntax itself and copies the accepted characters into c with "." as the point, so
// strtod sees one known form. Only the given separator is accepted: with ",", the text "1.5"
// fails. A null separator means the current setting.
bool TryStrToFloat(const QString &aText, double &aValue, QChar aDecimalSeparator)
{
    if (aDecimalSeparator.isNull())
        aDecimalSeparator = TFormatSettings::Current().DecimalSeparator;
    const QString text = aText.trimmed();
    QByteArray c;
    c.reserve(text.size());
    qsizetype i = 0;
    const qsizetype n = text.size();
    // Copies a run of digits, moves i past it and returns how many there were.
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
    // Digits on either side of the separator are enough: "5." and ".5" pass, a lone "." doesn't.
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
    if (i != n)
        return false;
    char *end = nullptr;
    const double v = std::strtod(c.constData(), &end);
    // A value too large for a double, such as 1e400, comes back as infinity and is refused.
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

namespace {

// Names are English whatever the locale. Monday comes first to match QDate::dayOfWeek, which
// counts from 1 for Monday.
const char *const sShortDays[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
const char *const sLongDays[] = {"Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};
const char *const sShortMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char *const sLongMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                   "July",    "August",   "September", "October", "November", "December"};

// Walks a format by runs of one letter, ignoring case, and appends each field to the output.
// Formats that stand for others ("c", "t", "ddddd") call Run again on the text from the settings.
class TDateTimeFormatter
{
public:
    TDateTimeFormatter(const QDateTime &aDateTime) : FDate(aDateTime.date()), FTime(aDateTime.time()) {}

    bool Run(const QString &aFormat, QString &aOut, int aDepth = 0)
    {
        // The settings' formats may themselves contain "c" or "ddddd"; without this bound such a
        // format would call itself for ever. Deeper levels add nothing and still count as success.
        if (aDepth > 2)
            return true;
        const qsizetype n = aFormat.size();
        // Once per format: a definition's format can be a megabyte long.
        const bool hasAmPm = HasAmPm(aFormat);
        // Tells whether "m" means minutes: true from an hour field until the next other letter
        // field. Separators leave it alone, so "hh:mm" prints minutes and "dd/mm" the month.
        bool afterHour = false;
        for (qsizetype i = 0; i < n;) {
            const QChar c = aFormat[i];
            const QChar lc = c.toLower();
            if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
                const qsizetype close = aFormat.indexOf(c, i + 1);
                // An unclosed quote is the one thing that makes a format invalid; what was
                // appended before it stays in aOut.
                if (close < 0)
                    return false;
                aOut += aFormat.mid(i + 1, close - i - 1);
                i = close + 1;
                continue;
            }
            qsizetype run = 1;
            while (i + run < n && aFormat[i + run].toLower() == lc)
                ++run;
            // Handled ahead of the switch because a marker such as "am/pm" spans different
            // letters, so its length isn't that of the run.
            if (lc == QLatin1Char('a')) {
                i += AmPm(aFormat, i, aOut);
                continue;
            }
            switch (lc.unicode()) {
            case 'y':
                aOut += run <= 2 ? QString::asprintf("%02d", FDate.year() % 100) : QString::asprintf("%04d", FDate.year());
                break;
            case 'm':
                // Three or more letters are a month name even right after an hour.
                if (afterHour && run <= 2)
                    aOut += Two(FTime.minute(), run);
                else
                    aOut += Month(run);
                break;
            case 'd':
                if (run == 5) {
                    Run(TFormatSettings::Current().ShortDateFormat, aOut, aDepth + 1);
                } else if (run >= 6) {
                    aOut += QLocale::system().toString(FDate, QLocale::LongFormat);
                } else {
                    aOut += Day(run);
                }
                break;
            case 'h':
                // Maps 0 to 12 and 13 to 1, and leaves 12 as it is: (0 + 11) % 12 + 1 is 12. A
                // marker anywhere in the format switches all its hours to this form.
                aOut += Two(hasAmPm ? (FTime.hour() + 11) % 12 + 1 : FTime.hour(), run);
                break;
            case 'n':
                aOut += Two(FTime.minute(), run);
                break;
            case 's':
                aOut += Two(FTime.second(), run);
                break;
            case 'z':
                aOut += run >= 3 ? QString::asprintf("%03d", FTime.msec()) : QString::number(FTime.msec());
                // Only the letters used up are skipped, so the rest of a longer run starts a new
                // field.
                run = run >= 3 ? 3 : 1;
                break;
            case 't':
                if (run >= 2) {
                    Run(TFormatSettings::Current().LongTimeFormat, aOut, aDepth + 1);
                    run = 2;
                } else {
                    Run(QStringLiteral("hh:nn"), aOut, aDepth + 1);
                }
                break;
            case 'c':
                Run(TFormatSettings::Current().ShortDateFormat, aOut, aDepth + 1);
                // Exactly midnight counts as a date without a time, and only the date is printed.
                if (FTime != QTime(0, 0)) {
                    aOut += QLatin1Char(' ');
                    Run(TFormatSettings::Current().LongTimeFormat, aOut, aDepth + 1);
                }
                run = 1;
                break;
            case '/':
                aOut += QString(run, TFormatSettings::Current().DateSeparator);
                break;
            case ':':
                aOut += QString(run, TFormatSettings::Current().TimeSeparator);
                break;
            default:
                aOut += QString(run, c);
            }
            // Must come after the switch, which still needs the value left by the field before.
            if (lc == QLatin1Char('h'))
                afterHour = true;
            else if (lc.isLetter())
                afterHour = false;
            i += run;
        }
        return true;
    }

private:
    static QString Two(int v, qsizetype run) { return run >= 2 ? QString::asprintf("%02d", v) : QString::number(v); }

    QString Month(qsizetype run) const
    {
        // The tables are indexed by month minus one, so the names need a valid date.
        const int m = FDate.month();
        if (run >= 4)
            return QString::fromLatin1(sLongMonths[m - 1]);
        if (run == 3)
            return QString::fromLatin1(sShortMonths[m - 1]);
        return Two(m, run);
    }

    QString Day(qsizetype run) const
    {
        const int wd = FDate.dayOfWeek();
        if (run == 4)
            return QString::fromLatin1(sLongDays[wd - 1]);
        if (run == 3)
            return QString::fromLatin1(sShortDays[wd - 1]);
        return Two(FDate.day(), run);
    }

    static bool HasAmPm(const QString &aFormat)
    {
        return aFormat.contains(QLatin1String("am/pm"), Qt::CaseInsensitive) ||
               aFormat.contains(QLatin1String("ampm"), Qt::CaseInsensitive) ||
               aFormat.contains(QLatin1String("a/p"), Qt::CaseInsensitive);
    }

    // Returns how many characters of the format it used. The marker's form picks the output:
    // "am/pm" gives lower case, "a/p" one letter, "ampm" capitals. An "a" that starts no marker is
    // copied as text.
    qsizetype AmPm(const QString &aFormat, qsizetype i, QString &aOut) const
    {
        const bool pm = FTime.hour() >= 12;
        const QStringView rest = QStringView(aFormat).mid(i);
        if (rest.startsWith(QLatin1String("am/pm"), Qt::CaseInsensitive)) {
            aOut += pm ? QStringLiteral("pm") : QStringLiteral("am");
            return 5;
        }
        if (rest.startsWith(QLatin1String("a/p"), Qt::CaseInsensitive)) {
            aOut += pm ? QStringLiteral("p") : QStringLiteral("a");
            return 3;
        }
        if (rest.startsWith(QLatin1String("ampm"), Qt::CaseInsensitive)) {
            aOut += pm ? QStringLiteral("PM") : QStringLiteral("AM");
            return 4;
        }
        aOut += aFormat[i];
        return 1;
    }

    QDate FDate;
    QTime FTime;
};

} // namespace

QString FormatDateTime(const QString &aFormat, const QDateTime &aDateTime)
{
    QString out;
    if (!TDateTimeFormatter(aDateTime).Run(aFormat, out))
        throw EConvertError(QStringLiteral("Invalid date-time format \"%1\"").arg(aFormat));
    return out;
}

// A trial run on a fixed date, its text thrown away. Only aFormat itself is judged, since Run
// ignores the results of the nested formats.
bool IsValidDateTimeFormat(const QString &aFormat)
{
    QString out;
    return TDateTimeFormatter(QDateTime(QDate(2000, 1, 1), QTime(0, 0))).Run(aFormat, out);
}

// Midnight only fills the time part that QDateTime needs; TimeToStr fills in a fixed date
// likewise.
QString DateToStr(const QDate &aDate)
{
    return FormatDateTime(TFormatSettings::Current().ShortDateFormat, QDateTime(aDate, QTime(0, 0)));
}

QString TimeToStr(const QTime &aTime)
{
    return FormatDateTime(TFormatSettings::Current().LongTimeFormat, QDateTime(QDate(2000, 1, 1), aTime));
}
