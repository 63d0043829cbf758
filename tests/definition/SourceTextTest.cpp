/*
 * Tests the two text steps on literal input, without files or an interpreter: SplitDefinitionLines
 * turns raw bytes into decoded lines, and StripComments edits such a list in place. Tables of rows
 * cover the ordinary cases, and single tests cover the length limit and another code page. The
 * code page is shared by the whole process and the table rows rely on windows-1252, so the test
 * that changes it has to set it back.
 */
#include "definition/SourceText.h"

#include "RaisesCheck.h"
#include "foundation/CodePage.h"
#include "foundation/Msg.h"

#include <gtest/gtest.h>

namespace {

struct TSplitRow {
    const char *Name;
    QByteArray Bytes;
    QStringList Expected;
};

class SplitDefinitionLinesTest : public ::testing::TestWithParam<TSplitRow>
{
};

TEST_P(SplitDefinitionLinesTest, SplitsAtEveryLineEnd)
{
    EXPECT_EQ(SplitDefinitionLines(GetParam().Bytes, QStringLiteral("f.tvd")), GetParam().Expected);
}

// CR LF is one line end, but LF CR is two, so "c\n\r" gives "c" and an empty line. A line end at
// the very end starts no further line. A UTF-8 mark at the start switches the decoding and is
// removed; anywhere else its three bytes are ordinary characters.
INSTANTIATE_TEST_SUITE_P(Rows, SplitDefinitionLinesTest,
    ::testing::Values(TSplitRow { "crlf", "a\r\nb\r\nc", { "a", "b", "c" } },
        TSplitRow { "lf", "a\nb\n", { "a", "b" } }, TSplitRow { "cr", "a\rb\r\rc", { "a", "b", "", "c" } },
        TSplitRow { "mixed", "a\r\n\nb\rc\n\r", { "a", "", "b", "c", "" } }, TSplitRow { "empty", "", {} },
        TSplitRow { "windows1252", "Gr\xFC\xDF \x80", { QString::fromUtf8("Grüß €") } },
        TSplitRow { "utf8_bom", "\xEF\xBB\xBFGr\xC3\xBC\xC3\x9F\r\nx", { QString::fromUtf8("Grüß"), "x" } },
        TSplitRow { "bom_only_at_start", "x\xEF\xBB\xBF", { QString::fromUtf8("xï»¿") } }),
    [](const auto &aInfo) { return std::string(aInfo.param.Name); });

TEST(SplitDefinitionLines, RejectsALineOverOneMebibyteNamingFileAndLine)
{
    QByteArray bytes = "first\r\nsecond\r\n";
    bytes += QByteArray(MaxDefinitionLine + 1, 'x');
    ASSERT_TRUE(TestSupport::Raises([&] { SplitDefinitionLines(bytes, QStringLiteral("big.tvd")); },
        QStringLiteral("big.tvd, 3: Line longer than 1 MiB!")));
    // A line of exactly the limit is still accepted; only one more byte is too many.
    EXPECT_EQ(SplitDefinitionLines(QByteArray(MaxDefinitionLine, 'y'), QString()).front().size(), MaxDefinitionLine);
}

// A station set to another code page decodes the whole text first; line
// ends and the length limit are the same.
TEST(SplitDefinitionLines, OtherCodePageSplitsTheDecodedText)
{
    ASSERT_TRUE(CodePage::SetSystemCodePage(QStringLiteral("UTF-8")));
    EXPECT_EQ(SplitDefinitionLines("Gr\xC3\xBC\xC3\x9F\r\n\nb\rc\n\r", QStringLiteral("f.tvd")),
        QStringList({ QString::fromUtf8("Grüß"), "", "b", "c", "" }));
    // The error is kept and compared only after the code page is set back, so a failed comparison
    // cannot leave UTF-8 behind for the tests that follow.
    QString error;
    try {
        SplitDefinitionLines("a\n" + QByteArray(MaxDefinitionLine + 1, 'x') + "\n", QStringLiteral("big.tvd"));
    } catch (const Exception &e) {
        error = e.Message();
    }
    ASSERT_TRUE(CodePage::SetSystemCodePage(QStringLiteral("windows-1252")));
    EXPECT_EQ(error, QStringLiteral("big.tvd, 2: Line longer than 1 MiB!"));
}

struct TCommentRow {
    const char *Name;
    QStringList Lines;
    QStringList Expected;
};

class StripCommentsTest : public ::testing::TestWithParam<TCommentRow>
{
};

TEST_P(StripCommentsTest, RemovesCommentsKeepingEveryLine)
{
    QStringList lines = GetParam().Lines;
    // Works on the list itself. A line that was all comment becomes empty instead of being
    // removed, so an index still stands for the same line.
    StripComments(lines);
    EXPECT_EQ(lines, GetParam().Expected);
}

INSTANTIATE_TEST_SUITE_P(Rows, StripCommentsTest,
    ::testing::Values(TCommentRow { "line_comment", { "a // b", "// all" }, { "a", "" } },
        TCommentRow { "line_comment_inside_quotes", { "Dut.Send(\"http://x\")" }, { "Dut.Send(\"http:" } },
        TCommentRow { "block_in_line", { "a /* b */ c" }, { "a  c" } },
        TCommentRow { "block_over_three_lines", { "a /* one", "two", "three */ b", "c" }, { "a", "", "b", "c" } },
        TCommentRow { "block_start_inside_line_comment", { "a // x /* y", "b */ c" }, { "a", "b  c" } },
        TCommentRow { "line_comment_inside_block", { "/* a // b", "c */ d" }, { "", "d" } },
        TCommentRow { "stray_terminator_removed", { "a */ b" }, { "a  b" } },
        TCommentRow { "unclosed_block_runs_to_end", { "a /* b", "c", "d" }, { "a", "", "" } },
        TCommentRow { "slash_star_slash_opens", { "a /*/ b", "c */ d" }, { "a", "d" } },
        TCommentRow { "trims_blanks_and_controls", { " \t a \x01", "\tb\t" }, { "a", "b" } }),
    [](const auto &aInfo) { return std::string(aInfo.param.Name); });

} // namespace
