#include "foundation/CommaSeparatedValue.h"

#include "RaisesCheck.h"
#include "foundation/Msg.h"

#include <gtest/gtest.h>

namespace {

TEST(CommaSeparatedValueTest, QuotedSeparatorStaysInItsValue)
{
    TCommaSeparatedValue csv;
    csv = QStringLiteral("\"Step\"; \"a;b\" ;3;");
    ASSERT_EQ(csv.ValueCount(), 3);
    EXPECT_EQ(csv.GetValue(1), QStringLiteral(" \"a;b\" "));
    EXPECT_EQ(csv.GetValueTrimmed(1), QStringLiteral("\"a;b\""));
    EXPECT_EQ(csv.GetString(1), QStringLiteral("a;b"));
    EXPECT_EQ(csv.GetInteger(2), 3);
}

TEST(CommaSeparatedValueTest, TextAfterTheLastSeparatorIsNotStored)
{
    TCommaSeparatedValue csv;
    csv = QStringLiteral("a;b");
    EXPECT_EQ(csv.ValueCount(), 1);
    csv = QStringLiteral("");
    EXPECT_EQ(csv.ValueCount(), 0);
    csv = QStringLiteral(";;");
    // Two separators close two empty values; the nothing after the second one does not count as a
    // third.
    EXPECT_EQ(csv.ValueCount(), 2);
    EXPECT_EQ(csv.GetValue(1), QString());
}

// Keeping the last value, by the operation or the factory, is splitting the
// line with one separator appended, an open quote included.
TEST(CommaSeparatedValueTest, KeepingTheLastValueIsAppendingASeparator)
{
    for (const char *line : { "a;b", "", ";;", "\"x;y\";z", "\"open;q", "a;\"b", "a; b ;" }) {
        SCOPED_TRACE(line);
        TCommaSeparatedValue appended;
        appended = QString::fromUtf8(line) + QLatin1Char(';');
        TCommaSeparatedValue kept;
        kept.SetStringLineWithLast(QString::fromUtf8(line));
        EXPECT_EQ(kept.Values(), appended.Values());
        EXPECT_EQ(TCommaSeparatedValue::WithLast(QString::fromUtf8(line)).Values(), appended.Values());
    }
}

struct TGetStringRow {
    const char *name;
    const char *value;
    const char *string;
    // Differs from string only where blanks sit inside the quotes, as with " x " against "x".
    const char *stringTrimmed;
};

TEST(CommaSeparatedValueTest, GetStringCutsTheFirstQuotedText)
{
    const std::vector<TGetStringRow> rows = {
        { "unquoted", "  abc ", "abc", "abc" },
        { "quoted", " \"x y\" ", "x y", "x y" },
        { "quoted_blanks_kept", "\" x \"", " x ", "x" },
        { "text_around_quotes", "pre\"in\"post", "in", "in" },
        { "control_chars_trimmed", "\t\"v\"\r", "v", "v" },
    };
    for (const TGetStringRow &row : rows) {
        SCOPED_TRACE(row.name);
        TCommaSeparatedValue csv;
        csv = QString::fromUtf8(row.value) + QLatin1Char(';');
        EXPECT_EQ(csv.GetString(0), QString::fromUtf8(row.string));
        EXPECT_EQ(csv.GetStringTrimmed(0), QString::fromUtf8(row.stringTrimmed));
    }
}

TEST(CommaSeparatedValueTest, IndexOutOfRangeNamesIndexAndCount)
{
    TCommaSeparatedValue csv;
    csv = QStringLiteral("a;b;");
    // Id 0: a plain error, no EMsg.
    ASSERT_TRUE(
        TestSupport::RaisesMsg([&] { csv.GetValue(2); }, 0, QStringLiteral("Invalid csv index 2 to list count 2!")));
    EXPECT_THROW(csv.GetString(-1), Exception);
    EXPECT_THROW(csv.GetFloat(5), Exception);
}

TEST(CommaSeparatedValueTest, NumbersConvertOrRaiseConversionErrors)
{
    // The decimal separator is shared state, so it is saved here and put back at the end. The
    // checks use EXPECT, which lets a failed one still reach the restoring line.
    TFormatSettings saved = TFormatSettings::Current();
    TFormatSettings::Current().DecimalSeparator = '.';
    TCommaSeparatedValue csv;
    csv = QStringLiteral(" 12 ; 2.5 ;x;$10;");
    EXPECT_EQ(csv.GetInteger(0), 12);
    EXPECT_DOUBLE_EQ(csv.GetFloat(1), 2.5);
    EXPECT_THROW(csv.GetInteger(2), EConvertError);
    EXPECT_THROW(csv.GetFloat(2), EConvertError);
    // 2.5 reads well as a float, but GetInteger refuses it instead of rounding.
    EXPECT_THROW(csv.GetInteger(1), EConvertError);
    // A leading $ marks hexadecimal, so $10 is 16.
    EXPECT_EQ(csv.GetInt64(3), 16);
    TFormatSettings::Current() = saved;
}

} // namespace
