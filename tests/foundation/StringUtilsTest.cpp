#include "foundation/StringUtils.h"
#include "foundation/Format.h"

#include <gtest/gtest.h>

namespace {

// Decodes UTF-8, so "\xe2\x82\xac" in a table reaches the helper as the single character U+20AC.
// The text ends at the first zero byte, so a row cannot hold an embedded zero.
QString S(const char *a)
{
    return QString::fromUtf8(a);
}

// The helpers take different extra arguments, so each row fixes them inside a lambda. The lambda
// must capture nothing, or it would not convert to this plain function pointer.
struct TCutRow {
    const char *name;
    QString (*cut)(const QString &);
    const char *input;
    const char *expected;
};

TEST(StringUtilsTest, CuttingHelpers)
{
    const std::vector<TCutRow> rows = {
        { "between", [](const QString &t) { return TextBetween(t, '"'); }, "a\"b\"c", "b" },
        { "between_once", [](const QString &t) { return TextBetween(t, '"'); }, "a\"b", "" },
        { "between_none", [](const QString &t) { return TextBetween(t, '"'); }, "abc", "" },
        { "dequote", [](const QString &t) { return Dequote(t, '"'); }, "x\"name\"y", "name" },
        { "dequote_open", [](const QString &t) { return Dequote(t, '"'); }, "\"open", "open" },
        { "dequote_none", [](const QString &t) { return Dequote(t, '"'); }, "plain", "plain" },
        { "before", [](const QString &t) { return TextBefore(t, S("::")); }, "a::b::c", "a" },
        { "before_absent", [](const QString &t) { return TextBefore(t, S("::")); }, "abc", "abc" },
        { "bracket_nested", [](const QString &t) { return BracketContent(t, '(', ')'); }, "Set(a(b)c)", "a(b)c" },
        { "bracket_unbalanced", [](const QString &t) { return BracketContent(t, '(', ')'); }, "Set(a(b", "" },
        { "bracket_none", [](const QString &t) { return BracketContent(t, '(', ')'); }, "Set", "" },
        { "after_char", [](const QString &t) { return TextAfter(t, S("=")); }, "V = 12 ", "12" },
        { "after_multi_char_drops_first_char_only", [](const QString &t) { return TextAfter(t, S("ab")); }, "xxabyy",
            "byy" },
        { "after_absent", [](const QString &t) { return TextAfter(t, S("=")); }, " v ", "v" },
        { "quoted_after", [](const QString &t) { return QuotedTextAfter(t, S(":")); }, "U: \"12.5 V\" x", "12.5 V" },
        { "hash_fill", [](const QString &t) { return FillHashPlaceholders(t, S("SN-####-####")); }, "12345678",
            "SN-1234-5678" },
        { "hash_overflow_appends", [](const QString &t) { return FillHashPlaceholders(t, S("##")); }, "123", "123" },
        { "hash_short_source", [](const QString &t) { return FillHashPlaceholders(t, S("A#B#")); }, "1", "A1B#" },
        { "hex_dump", [](const QString &t) { return HexDumpText(t); }, "A\r", "41 0D" },
        { "hex_dump_empty", [](const QString &t) { return HexDumpText(t); }, "", "" },
        { "escape", [](const QString &t) { return EscapeText(t); }, "a\x02\\b", "a\\02\\5Cb" },
        { "escape_c1", [](const QString &t) { return EscapeText(t); }, "\xc2\x85\xc2\xa0", "\\85\xc2\xa0" },
        { "escape_keeps_wide_characters", [](const QString &t) { return EscapeText(t); }, "\xe2\x82\xac\xc5\x85\n",
            "\xe2\x82\xac\xc5\x85\\0A" },
        { "trim_controls", [](const QString &t) { return Trim(t); }, "\t x \r\n", "x" },
    };
    for (const TCutRow &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.cut(S(row.input)), S(row.expected));
    }
}

TEST(StringUtilsTest, SplitKeywordLine)
{
    // Both outputs are reused by the calls below, which shows what each call overwrites.
    QString first, rest;
    // Runs of blanks around the name are skipped and the end is trimmed, but the blank inside
    // "value text" stays.
    EXPECT_TRUE(SplitKeywordLine("#define  NAME  value text ", "#define", first, rest));
    EXPECT_EQ(first, QStringLiteral("NAME"));
    EXPECT_EQ(rest, QStringLiteral("value text"));
    // False means that nothing follows the name. The name is still delivered, and rest must be
    // cleared or it would keep "value text" from the call before.
    EXPECT_FALSE(SplitKeywordLine("#ifdef NAME", "#ifdef", first, rest));
    EXPECT_EQ(first, QStringLiteral("NAME"));
    EXPECT_TRUE(rest.isEmpty());
    EXPECT_TRUE(SplitKeywordLine("#define A\tB", "#define", first, rest));
    EXPECT_EQ(first, QStringLiteral("A"));
    EXPECT_EQ(rest, QStringLiteral("B"));
    // Positions count from one, which leaves 0 free to mean that there is no blank.
    EXPECT_EQ(FirstBlankPos("ab cd"), 3);
    EXPECT_EQ(FirstBlankPos("a\tb"), 2);
    EXPECT_EQ(FirstBlankPos("abc"), 0);
}

struct TWildcardRow {
    const char *name;
    const char *text;
    const char *pattern;
    bool match;
};

TEST(StringUtilsTest, Wildcards)
{
    const std::vector<TWildcardRow> rows = {
        { "star_middle", "abc", "a*c", true },
        { "question_too_short", "abc", "a?", false },
        { "case_sensitive", "abc", "A*c", false },
        { "exact", "abc", "abc", true },
        { "star_empty_run", "ac", "a*c", true },
        { "star_only", "", "*", true },
        { "empty_pattern", "a", "", false },
        { "empty_both", "", "", true },
        { "backtrack", "aXbXc", "a*b*c", true },
        { "backtrack_fail", "aXbXd", "a*b*c", false },
        { "question_each", "V1.02", "V?.??", true },
        { "trailing_stars", "ab", "ab**", true },
        { "multiple_candidates", "mississippi", "*sip*", true },
    };
    for (const TWildcardRow &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(MatchWildcard(S(row.text), S(row.pattern)), row.match);
        EXPECT_EQ(MatchWildcardBytes(QByteArray(row.text), QByteArray(row.pattern)), row.match);
    }
    // The 8-bit forms compare single bytes: "?" takes the euro sign whole.
    EXPECT_TRUE(MatchWildcardAnsi(QStringLiteral("5 \u20AC"), QStringLiteral("5 ?")));
}

TEST(StringUtilsTest, DatePlaceholdersLongestFirst)
{
    const QDateTime at(QDate(2026, 3, 5), QTime(8, 30, 0));
    // Replacing %YY before %YYYY would turn "%YYYY" into "26YY", hence the longest placeholder
    // goes first.
    EXPECT_EQ(ExpandDateTimePlaceholders("%YYYY-%MM-%DD", at), QStringLiteral("2026-03-05"));
    EXPECT_EQ(ExpandDateTimePlaceholders("%YY", at), QStringLiteral("26"));
    EXPECT_EQ(ExpandDateTimePlaceholders("%D", at), QStringLiteral("5"));
    EXPECT_EQ(ExpandDateTimePlaceholders("%M/%W/%WW", at), QStringLiteral("3/10/10"));
    // %YY yields the year minus 2000 without padding: 2005 gives "5" and 2100 gives "100", where a
    // remainder by 100 would give "0".
    EXPECT_EQ(ExpandDateTimePlaceholders("%YY", QDateTime(QDate(2005, 1, 10), QTime())), QStringLiteral("5"));
    EXPECT_EQ(ExpandDateTimePlaceholders("%YY", QDateTime(QDate(2100, 1, 10), QTime())), QStringLiteral("100"));
    EXPECT_EQ(ExpandDateTimePlaceholders("%WW", QDateTime(QDate(2026, 1, 1), QTime())), QStringLiteral("01"));
    // The copy is restored on the last line. The check in between is an EXPECT, which carries on
    // after a failure; an ASSERT would return early and leave the changed settings to later tests.
    TFormatSettings saved = TFormatSettings::Current();
    TFormatSettings::Current().ShortDateFormat = "dd/mm/yyyy";
    TFormatSettings::Current().DateSeparator = '.';
    TFormatSettings::Current().LongTimeFormat = "hh:nn:ss";
    // The "/" of the format stands for DateSeparator, so dots appear. %DATE must also be handled
    // before %D, which would otherwise leave "5ATE".
    EXPECT_EQ(ExpandDateTimePlaceholders("%DATE %TIME", at), QStringLiteral("05.03.2026 08:30:00"));
    TFormatSettings::Current() = saved;
}

TEST(StringUtilsTest, ThousandSeparatorsRemoved)
{
    TFormatSettings saved = TFormatSettings::Current();
    TFormatSettings::Current().ThousandSeparator = '.';
    QString text = QStringLiteral("1.234.567");
    // The result tells whether something was removed, so the second call on "1234567" returns
    // false.
    EXPECT_TRUE(RemoveThousandSeparators(text));
    EXPECT_EQ(text, QStringLiteral("1234567"));
    EXPECT_FALSE(RemoveThousandSeparators(text));
    TFormatSettings::Current() = saved;
}

TEST(StringUtilsTest, Streams)
{
    TMemoryStream stream;
    EXPECT_EQ(WriteTextToStream(QStringLiteral("AB\u00FF"), stream, false), 3);
    EXPECT_EQ(stream.Data, QByteArray("AB\xFF"));
    EXPECT_EQ(WriteTextToStream(QStringLiteral("C"), stream, true), 1);
    EXPECT_EQ(stream.Data,
        QByteArray("AB\xFF"
                   "C"));
    EXPECT_EQ(WriteTextToStream(QStringLiteral("xy\u20ACz"), stream, false), -3);
    EXPECT_EQ(StreamToAnsi(stream).left(2), QByteArray("xy"));

    TMemoryStream read;
    read.Data = QByteArray("abcdef");
    read.Position = 4;
    DropReadPart(read);
    EXPECT_EQ(read.Data, QByteArray("ef"));
    EXPECT_EQ(read.Position, 0);

    EXPECT_EQ(AnsiToText(QByteArray("\x80\xA7", 2)), QString(QChar(0x80)) + QChar(0xA7));
    EXPECT_EQ(EscapeText(QByteArray("\x02"
                                    "AB\x03",
                  4)),
        QStringLiteral("\\02AB\\03"));
    EXPECT_EQ(EscapeByte(0x9F), QStringLiteral("\\9F"));
    EXPECT_EQ(EscapeByte('A'), QStringLiteral("A"));
}

// Checked against the rule itself, for every byte value.
TEST(StringUtilsTest, EscapesEveryByteAsTheDisplayEscaping)
{
    // The counter is an int because an unsigned char would wrap from 255 to 0 and the loop would
    // never end.
    for (int b = 0; b < 256; ++b) {
        SCOPED_TRACE(b);
        const bool escaped = b < 32 || b == '\\' || (b >= 128 && b <= 159);
        const QString expected = escaped ? QString::asprintf("\\%02X", unsigned(b)) : QString(QChar(char16_t(b)));
        EXPECT_EQ(EscapeByte(static_cast<unsigned char>(b)), expected);
        // The array is built from a count and a byte, so byte 0 is real content and not a
        // terminator.
        EXPECT_EQ(EscapeText(QByteArray(1, char(b))), expected);
        EXPECT_EQ(EscapeText(QString(QChar(char16_t(b)))), expected);
    }
}

TEST(StringUtilsTest, EscapeKeepsCharactersAboveLatin1)
{
    // U+2192 has the low byte 0x92, inside the escaped range 128 to 159. Cutting characters down
    // to a byte before the test would wrongly escape it.
    const QString text = QStringLiteral("\u20AC\\\r\u2192x\u0085");
    EXPECT_EQ(EscapeText(text), QStringLiteral("\u20AC\\5C\\0D\u2192x\\85"));
}

TEST(StringUtilsTest, LinesAtEveryLineEnd)
{
    const struct {
        const char *name;
        const char *text;
        QStringList parts;
        QStringList lines;
    } rows[] = {
        { "crlf", "a\r\nb\r\n", { "a", "b", "" }, { "a", "b" } },
        { "lf", "a\nb", { "a", "b" }, { "a", "b" } },
        { "cr", "a\rb\r", { "a", "b", "" }, { "a", "b" } },
        { "mixed_and_empty_lines", "a\r\n\rb\n\nc", { "a", "", "b", "", "c" }, { "a", "", "b", "", "c" } },
        { "lf_cr_is_two_ends", "a\n\rb", { "a", "", "b" }, { "a", "", "b" } },
        { "empty", "", { "" }, {} },
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(SplitAtLineEnds(S(row.text)), row.parts);
        EXPECT_EQ(TextLines(S(row.text)), row.lines);
    }
}

// A text of at most the limit stays; a longer one keeps its start up to the
// limit and notes the whole length in UTF-8 bytes. A pair of surrogates is
// never split.
TEST(StringUtilsTest, BoundedTextKeepsItsStartAndTellsTheLength)
{
    const QString umlauts(10, QChar(0x00E4));
    const QString clef = QString::fromUtf8("\xF0\x9D\x84\x9E"); // two UTF-16 units, four bytes
    const struct {
        const char *name;
        QString text;
        QString bounded;
    } rows[] = {
        { "short", "abc", "abc" },
        { "at_the_limit", "abcdefgh", "abcdefgh" },
        { "one_over", "abcdefghi", QStringLiteral("abcdefgh\u2026 (9 bytes)") },
        { "bytes_of_utf8", umlauts, umlauts.left(8) + QStringLiteral("\u2026 (20 bytes)") },
        { "surrogates_stay_whole", "abcdefg" + clef + "x", QStringLiteral("abcdefg\u2026 (12 bytes)") },
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(BoundedText(row.text, 8).toStdString(), row.bounded.toStdString());
    }
    const QString big(10 * 1024 * 1024, QLatin1Char('x'));
    const QString bounded = BoundedText(big);
    EXPECT_EQ(bounded.size(), MaxShownText + QStringLiteral("\u2026 (10485760 bytes)").size());
    EXPECT_TRUE(bounded.endsWith(QStringLiteral("x\u2026 (10485760 bytes)")));
}

TEST(StringUtilsTest, FreeListObjectsDeletesEachOnce)
{
    static int freed = 0;
    struct TCounted {
        ~TCounted() { ++freed; }
    };
    std::vector<TCounted *> list = { new TCounted, new TCounted, nullptr };
    FreeListObjects(list);
    EXPECT_EQ(freed, 2);
    EXPECT_TRUE(list.empty());
}

} // namespace
