/*
 * Pins the text conversions that definitions depend on: Format directives, general float notation,
 * parsing of integers and floats, and date and time formats. The cases are tables of rows, each
 * run under SCOPED_TRACE so that a failure names its row. Separators and date formats live in one
 * process-wide TFormatSettings; a test that changes them first creates a SeparatorGuard, which
 * puts them back when the test ends. FloatToStrG and TryStrToFloat are given their separator as an
 * argument here, so their tests need no guard.
 */
#include "foundation/Format.h"
#include "RaisesCheck.h"
#include "foundation/Msg.h"

#include <gtest/gtest.h>

#include <QLocale>

#include <cmath>
#include <limits>

namespace {

// Restores the process-wide separators after a test changed them.
class SeparatorGuard
{
public:
    // Takes a copy of the whole structure, so it has to be created before the first change in a
    // test.
    SeparatorGuard()
        : fSaved(TFormatSettings::Current())
    {
    }
    // Current() gives a reference, so the assignment writes the saved structure back, date and
    // time formats included, even when a test returns early.
    ~SeparatorGuard() { TFormatSettings::Current() = fSaved; }

private:
    TFormatSettings fSaved;
};

// The C++ type of an argument matters as much as its value: the int -1 and the long long -1 give
// different texts for the same directive.
struct TFormatRow {
    const char *name;
    const char *format;
    TFormatArgs args;
    const char *expected;
};

TEST(FormatTest, DirectivesAsDefinitionsUseThem)
{
    SeparatorGuard guard;
    TFormatSettings::Current().DecimalSeparator = '.';
    TFormatSettings::Current().ThousandSeparator = ',';
    // Precision sets the least number of digits and width then pads the result: 42 under "%8.4d"
    // becomes 0042 and gets four blanks in front. A star takes its number from the arguments
    // before the value itself. An index also moves the position for what follows, so "%1:s %s"
    // gives the second and then the third argument. Under %x and %u a negative int is shown as 32
    // bits and a long long as 64. For %e the precision counts the digits of the mantissa, so three
    // digits of -0.00012 give -1.20E-004.
    const std::vector<TFormatRow> rows = {
        { "plain_int", "%d", { 42 }, "42" },
        { "negative_int", "%d", { -42 }, "-42" },
        { "precision_pads_zeros", "%.6d", { 42 }, "000042" },
        { "precision_negative", "%.4d", { -7 }, "-0007" },
        { "width_right", "%5d|", { 42 }, "   42|" },
        { "width_left", "%-5d|", { 42 }, "42   |" },
        { "int64_min", "%d", { std::numeric_limits<long long>::min() }, "-9223372036854775808" },
        { "hex_upper", "%x", { 255 }, "FF" },
        { "hex_padded", "%.4x", { 0xAB }, "00AB" },
        { "hex_32bit_negative", "%x", { -1 }, "FFFFFFFF" },
        { "hex_64bit_negative", "%x", { static_cast<long long>(-1) }, "FFFFFFFFFFFFFFFF" },
        { "string", "[%s]", { QStringLiteral("abc") }, "[abc]" },
        { "string_precision_cuts", "%.2s", { QStringLiteral("abc") }, "ab" },
        { "percent", "100%%", {}, "100%" },
        { "index", "%1:s %0:s", { QStringLiteral("a"), QStringLiteral("b") }, "b a" },
        { "star_width", "%*d", { 4, 7 }, "   7" },
        { "star_left_width", "%-*d|", { 4, 7 }, "7   |" },
        { "star_precision", "%.*f", { 1, 3.14159 }, "3.1" },
        { "width_and_precision", "%8.4d|", { 42 }, "    0042|" },
        { "index_then_next", "%1:s %s", { QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c") }, "b c" },
        { "unsigned_32bit_negative", "%u", { -1 }, "4294967295" },
        { "unsigned_64bit_negative", "%u", { static_cast<long long>(-1) }, "18446744073709551615" },
        { "pointer", "[%p]", { reinterpret_cast<const void *>(quintptr(0xAB12)) }, "[000000000000AB12]" },
        { "fixed_default", "%f", { 3.14159 }, "3.14" },
        { "fixed_precision", "%.3f", { 2.0 }, "2.000" },
        { "number_grouped", "%n", { 1234567.891 }, "1,234,567.89" },
        { "general", "%g", { 0.1 + 0.2 }, "0.3" },
        { "general_ten", "%.10g", { 2.0 / 3.0 }, "0.6666666667" },
        { "general_five", "%.5g", { 123456.0 }, "1.2346E5" },
        { "scientific", "%e", { 1234.5 }, "1.23450000000000E+003" },
        { "scientific_precision", "%.3e", { -0.00012 }, "-1.20E-004" },
        { "mixed", "%s=%d; ", { QStringLiteral("%N"), 3 }, "%N=3; " },
    };
    for (const TFormatRow &row : rows) {
        SCOPED_TRACE(row.name);
        // Inserted text is not scanned again: in the row "mixed" the argument "%N" comes out
        // unchanged instead of being read as a directive.
        EXPECT_EQ(Format(QString::fromUtf8(row.format), row.args), QString::fromUtf8(row.expected));
    }
}

TEST(FormatTest, DecimalSeparatorIsTheProcessWideOne)
{
    SeparatorGuard guard;
    // Both separators are swapped against the other tests, so a fixed point or comma in the
    // formatter would show. 1234.5 under %n needs both: 1.234,50.
    TFormatSettings::Current().DecimalSeparator = ',';
    TFormatSettings::Current().ThousandSeparator = '.';
    EXPECT_EQ(Format("%g", { 3.5 }), QStringLiteral("3,5"));
    EXPECT_EQ(Format("%.2f", { 1.25 }), QStringLiteral("1,25"));
    EXPECT_EQ(Format("%n", { 1234.5 }), QStringLiteral("1.234,50"));
}

// The message quotes the complete format string, not just the directive that failed, as the row
// with "abc%" shows.
struct TBadFormatRow {
    const char *name;
    const char *format;
    TFormatArgs args;
    const char *message;
};

TEST(FormatTest, BadDirectivesRaiseConversionErrors)
{
    // Arguments are not converted to suit a directive: the integer 1 fails under %g just as 1.5
    // fails under %d. A format that asks for more arguments than it gets has its own message.
    // Width and precision are limited whether they stand in the format or come through a star; a
    // width of 999999999 would otherwise ask for a text of about a billion characters.
    const std::vector<TBadFormatRow> rows = {
        { "string_for_int", "%s", { 42 }, "Format '%s' invalid or incompatible with argument" },
        { "int_for_string", "%d", { QStringLiteral("x") }, "Format '%d' invalid or incompatible with argument" },
        { "float_for_int", "%d", { 1.5 }, "Format '%d' invalid or incompatible with argument" },
        { "int_for_float", "%g", { 1 }, "Format '%g' invalid or incompatible with argument" },
        { "unknown_type", "%q", { 1 }, "Format '%q' invalid or incompatible with argument" },
        { "dangling_percent", "abc%", { 1 }, "Format 'abc%' invalid or incompatible with argument" },
        { "missing_argument", "%d %d", { 1 }, "No argument for format '%d %d'" },
        { "no_argument", "%n", {}, "No argument for format '%n'" },
        { "huge_width", "%999999999d", { 1 }, "Format '%999999999d' invalid or incompatible with argument" },
        { "huge_star_width", "%*d", { 1000000000, 1 }, "Format '%*d' invalid or incompatible with argument" },
        { "huge_star_precision", "%.*d", { -1000000000, 1 }, "Format '%.*d' invalid or incompatible with argument" },
        { "star_not_integer", "%*d", { QStringLiteral("4"), 1 }, "Format '%*d' invalid or incompatible with argument" },
    };
    for (const TBadFormatRow &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_TRUE(TestSupport::Raises<EConvertError>(
            [&] { Format(QString::fromUtf8(row.format), row.args); }, QString::fromUtf8(row.message)));
    }
}

struct TGeneralRow {
    const char *name;
    double value;
    int precision;
    const char *expected;
};

TEST(FloatToStrGTest, FixedAndScientificNotation)
{
    // The precision counts significant digits and also decides the notation. A number with 15
    // digits before the point stays fixed at precision 15, while one with 16 turns scientific and
    // is rounded, so 1234567890123456 gives 1.23456789012346E15. At the small end 0.00001 is still
    // fixed and 0.0000099 is not. The choice has to follow the rounding: 99999.7 at five digits
    // becomes 100000, which has six digits, and so gives 1E5.
    const std::vector<TGeneralRow> rows = {
        { "zero", 0.0, 15, "0" },
        { "integer", 42.0, 15, "42" },
        { "trailing_zeros_removed", 2.50, 15, "2.5" },
        { "sum_rounds_to_fifteen_digits", 0.1 + 0.2, 15, "0.3" },
        { "negative", -1.25, 15, "-1.25" },
        { "fifteen_digit_integer_fixed", 123456789012345.0, 15, "123456789012345" },
        { "sixteen_digit_integer_scientific", 1234567890123456.0, 15, "1.23456789012346E15" },
        { "large", 1e20, 15, "1E20" },
        { "small_fixed", 0.00001, 15, "0.00001" },
        { "smaller_scientific", 1.5e-7, 15, "1.5E-7" },
        { "just_below_limit", 0.0000099, 15, "9.9E-6" },
        { "ten_digits", 2.0 / 3.0, 10, "0.6666666667" },
        { "five_digits", 3.14159265, 5, "3.1416" },
        { "five_digits_rounds_up_to_power", 99999.7, 5, "1E5" },
        { "nan", std::nan(""), 15, "NAN" },
        { "inf", std::numeric_limits<double>::infinity(), 15, "INF" },
        { "minus_inf", -std::numeric_limits<double>::infinity(), 15, "-INF" },
    };
    for (const TGeneralRow &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(FloatToStrG(row.value, row.precision, '.'), QString::fromUtf8(row.expected));
    }
}

struct TIntRow {
    const char *name;
    const char *text;
    bool ok;
    long long value;
};

TEST(StrToInt64Test, DecimalAndDollarHex)
{
    // Hex digits after $ or 0x are taken as a 64-bit pattern, so sixteen F digits mean -1, and a
    // seventeenth digit overflows. Decimal text has to fit the signed range: 9223372036854775807
    // passes and the next number fails. Blanks are accepted in front but not behind, and a sign or
    // a dollar without digits is no number.
    const std::vector<TIntRow> rows = {
        { "plain", "123", true, 123 },
        { "negative", "-45", true, -45 },
        { "plus", "+7", true, 7 },
        { "leading_blanks", "  9", true, 9 },
        { "dollar_hex", "$FF", true, 255 },
        { "dollar_hex_lower", "$ff", true, 255 },
        { "c_hex", "0x10", true, 16 },
        { "hex_bit_pattern", "$FFFFFFFFFFFFFFFF", true, -1 },
        { "max", "9223372036854775807", true, std::numeric_limits<long long>::max() },
        { "min", "-9223372036854775808", true, std::numeric_limits<long long>::min() },
        { "overflow", "9223372036854775808", false, 0 },
        { "hex_overflow", "$10000000000000000", false, 0 },
        { "trailing_letter", "12a", false, 0 },
        { "trailing_blank", "12 ", false, 0 },
        { "decimal_point", "1.5", false, 0 },
        { "empty", "", false, 0 },
        { "sign_only", "-", false, 0 },
        { "dollar_only", "$", false, 0 },
    };
    for (const TIntRow &row : rows) {
        SCOPED_TRACE(row.name);
        std::int64_t v = 0;
        EXPECT_EQ(TryStrToInt64(QString::fromUtf8(row.text), v), row.ok);
        // Only a successful parse promises a value; what v holds after a failure is left open.
        if (row.ok) {
            EXPECT_EQ(v, row.value);
        }
    }
    EXPECT_THROW(StrToInt64("x"), EConvertError);
    int small = 0;
    // 4294967296 is two to the power of 32: it fits 64 bits but not an int, and cutting it to 32
    // bits would silently give 0.
    EXPECT_FALSE(TryStrToInt("4294967296", small));
}

struct TFloatRow {
    const char *name;
    const char *text;
    char separator;
    bool ok;
    double value;
};

TEST(StrToFloatTest, ProcessDecimalSeparator)
{
    // Only the separator handed in is accepted, so "3,5" fails under a point instead of being read
    // as 35 or 3. Unlike the integers, a float may have blanks on both sides. The text INF is
    // refused although FloatToStrG writes it, and so is 1E999, which lies beyond the largest
    // double.
    const std::vector<TFloatRow> rows = {
        { "point", "3.5", '.', true, 3.5 },
        { "comma", "3,5", ',', true, 3.5 },
        { "comma_rejected_under_point", "3,5", '.', false, 0 },
        { "point_rejected_under_comma", "3.5", ',', false, 0 },
        { "exponent", "-1.5E-3", '.', true, -0.0015 },
        { "integer", "42", '.', true, 42 },
        { "blanks_around", " 2.5 ", '.', true, 2.5 },
        { "leading_separator", ".5", '.', true, 0.5 },
        { "letters", "abc", '.', false, 0 },
        { "exponent_without_digits", "1E", '.', false, 0 },
        { "inf_text", "INF", '.', false, 0 },
        { "out_of_range", "1E999", '.', false, 0 },
        { "empty", "", '.', false, 0 },
    };
    for (const TFloatRow &row : rows) {
        SCOPED_TRACE(row.name);
        double v = 0;
        EXPECT_EQ(TryStrToFloat(QString::fromUtf8(row.text), v, QChar(row.separator)), row.ok);
        if (row.ok) {
            EXPECT_DOUBLE_EQ(v, row.value);
        }
    }
}

struct TDateRow {
    const char *name;
    const char *format;
    const char *expected;
};

TEST(FormatDateTimeTest, PlatformLetters)
{
    SeparatorGuard guard;
    // The slash and the colon in a format stand for the configured separators. With a point as
    // date separator, dd/mm/yyyy therefore gives 05.03.2026, which the rows and DateToStr below
    // rely on.
    TFormatSettings::Current().ShortDateFormat = "dd/mm/yyyy";
    TFormatSettings::Current().LongTimeFormat = "hh:nn:ss";
    TFormatSettings::Current().DateSeparator = '.';
    TFormatSettings::Current().TimeSeparator = ':';
    // Month, day, minute and second have one digit each, so padded and unpadded letters give
    // different texts; 45 milliseconds show the padding to three digits.
    const QDateTime at(QDate(2026, 3, 5), QTime(14, 7, 9, 45));
    // The meaning of some letters depends on their neighbours. mm is the month, as in dd/mm, but
    // the minute when it follows an hour, so hh:mm gives 14:07. An hour turns to the 12-hour clock
    // when an ampm marker comes later in the format: 14 becomes 2. ddddd and tt expand to the
    // short date and long time formats set above.
    const std::vector<TDateRow> rows = {
        { "log_start", "yyyy-mm-dd hh:nn:ss", "2026-03-05 14:07:09" },
        { "file_date", "YYMMDD", "260305" },
        { "minutes_after_hour", "hh:mm", "14:07" },
        { "unpadded", "d.m.yy h:n:s", "5.3.26 14:7:9" },
        { "milliseconds", "ss.zzz", "09.045" },
        { "month_names", "mmm mmmm", "Mar March" },
        { "day_names", "ddd dddd", "Thu Thursday" },
        { "quoted_text", "\"day\" d", "day 5" },
        { "separators", "dd/mm", "05.03" },
        { "am_pm", "h:nn ampm", "2:07 PM" },
        { "short_date", "ddddd", "05.03.2026" },
        { "long_time", "tt", "14:07:09" },
    };
    for (const TDateRow &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(FormatDateTime(QString::fromUtf8(row.format), at), QString::fromUtf8(row.expected));
    }
    EXPECT_EQ(DateToStr(at.date()), QStringLiteral("05.03.2026"));
    EXPECT_EQ(TimeToStr(at.time()), QStringLiteral("14:07:09"));
    // An opened quote has to be closed. The check answers false, while formatting such a text
    // raises.
    EXPECT_FALSE(IsValidDateTimeFormat("yyyy\"open"));
    EXPECT_THROW(FormatDateTime("\"open", at), EConvertError);
}

// A definition's format may be as long as a definition line (1 MiB after
// defines): each letter is looked at once, so such a format formats at once
// instead of hanging the load.
TEST(FormatDateTimeTest, FormatsAsLongAsADefinitionLine)
{
    const QDateTime at(QDate(2026, 3, 5), QTime(14, 7, 9));
    const qsizetype pairs = 512 * 1024;
    QString format;
    // Both letters make the formatter look further: an "a" may begin a marker, and an "h" depends
    // on whether a marker follows. Searching the rest of the text anew for each letter would take
    // quadratic time here.
    for (qsizetype i = 0; i < pairs; ++i)
        format += i % 2 == 0 ? QStringLiteral("a ") : QStringLiteral("h ");
    const QString out = FormatDateTime(format, at);
    // Half of the pairs are "a ", copied as two characters, and the other half turn from "h " into
    // "14 ", three characters. With 524288 pairs that makes 1310720.
    EXPECT_EQ(out.size(), pairs * 2 + pairs / 2);
    EXPECT_TRUE(out.startsWith(QStringLiteral("a 14 a 14 ")));
    format += QStringLiteral("ampm");
    // One marker at the very end still reaches back to the hour before it, which is now 2 instead
    // of 14.
    EXPECT_TRUE(FormatDateTime(format, at).endsWith(QStringLiteral("a 2 PM")));
}

// The separators are char16_t so that a row can name one outside ASCII, such as the no-break space
// U+00A0.
struct TLocaleRow {
    const char *name;
    QLocale locale;
    char16_t decimal;
    char16_t thousand;
    const char *date; // 5 March 2026
    const char *time; // 14:07:09
};

TEST(FormatSettingsTest, LocaleFormatsBecomePlatformLetters)
{
    SeparatorGuard guard;
    const QDateTime at(QDate(2026, 3, 5), QTime(14, 7, 9));
    // The expected texts rest on the locale data that Qt brings along. In the Canadian French row
    // h, min and s are literal words of the time format; if their quotes were lost in the
    // conversion, they would be read as format letters and replaced by numbers.
    const std::vector<TLocaleRow> rows = {
        { "c", QLocale::c(), '.', ',', "2026-03-05", "14:07:09" },
        { "us_marker_is_one_letter_group", QLocale(QLocale::English, QLocale::UnitedStates), '.', ',', "3/5/26",
            "2:07:09 PM" },
        { "german", QLocale(QLocale::German, QLocale::Germany), ',', '.', "05.03.26", "14:07:09" },
        { "british", QLocale(QLocale::English, QLocale::UnitedKingdom), '.', ',', "05/03/2026", "14:07:09" },
        { "quoted_words_stay_words", QLocale(QLocale::French, QLocale::Canada), ',', u'\u00A0', "2026-03-05",
            "14 h 07 min 09 s" },
    };
    for (const TLocaleRow &row : rows) {
        SCOPED_TRACE(row.name);
        TFormatSettings &fs = TFormatSettings::Current();
        // Replaces the process-wide settings in place, so each row overwrites the one before and
        // the guard restores the first state at the end.
        fs.InitFromLocale(row.locale);
        EXPECT_EQ(fs.DecimalSeparator, QChar(row.decimal));
        EXPECT_EQ(fs.ThousandSeparator, QChar(row.thousand));
        EXPECT_EQ(DateToStr(at.date()), QString::fromUtf8(row.date));
        EXPECT_EQ(TimeToStr(at.time()), QString::fromUtf8(row.time));
    }
}

} // namespace
