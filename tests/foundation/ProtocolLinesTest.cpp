/*
 * Checks how a message becomes protocol lines: a time stamp and level in front of the first line,
 * a "> " in front of each further one. The time is passed in, so the expected texts are fixed.
 * Long messages are cut to a bounded size, and levels that do not belong in a protocol raise an
 * error.
 */
#include "foundation/ProtocolLines.h"
#include "RaisesCheck.h"
#include "foundation/StringUtils.h"

#include <gtest/gtest.h>

namespace {

TEST(ProtocolLinesTest, PrefixAndTimeStamp)
{
    const QTime at(9, 5, 7, 42);
    const struct {
        TMsgTypeId type;
        const char *line;
    } rows[] = {
        { eDebug, "09:05:07.042 Debug: x" },
        { eTrace, "09:05:07.042 Trace: x" },
        { eInfo, "09:05:07.042 Info: x" },
        { eWarning, "09:05:07.042 Warning: x" },
        { eError, "09:05:07.042 Error: x" },
        { eFatal, "09:05:07.042 Fatal: x" },
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.line);
        EXPECT_EQ(ProtocolLines::Format(row.type, "x", at), QStringList { QString::fromLatin1(row.line) });
    }
}

TEST(ProtocolLinesTest, CodedErrorGivesAContinuationLine)
{
    const EMsg error("Undefined variable \"X\"!", 0x0A130B, 0);
    // The CR LF inside the error's message counts as one line end, so no empty line comes between.
    // A lone LF or a lone CR divides the text as well, as the next check shows.
    EXPECT_EQ(ProtocolLines::Format(eFatal, error.Message(), QTime(23, 59, 59, 999)),
        (QStringList { "23:59:59.999 Fatal: Undefined variable \"X\"!", "> ID: 0A130B:0" }));
    EXPECT_EQ(
        ProtocolLines::Format(eInfo, "a\nb\rc", QTime(0, 0)), (QStringList { "00:00:00.000 Info: a", "> b", "> c" }));
}

// A message of megabytes (a peer's reply quoted whole) gives a line of a
// few kilobytes that tells how long it was, however many line ends it held.
TEST(ProtocolLinesTest, AHugeMessageIsCutToABoundedLine)
{
    const QString text
        = QStringLiteral("Invalid response: \"") + QString(10 * 1024 * 1024, QLatin1Char('A')) + QStringLiteral("\"");
    const QStringList lines = ProtocolLines::Format(eError, text, QTime(0, 0));
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("00:00:00.000 Error: Invalid response: \"AAAA")));
    // The length given is that of the whole message: 10485760 letters, 19 characters in front of
    // them and the closing quote make 10485780.
    EXPECT_TRUE(lines[0].endsWith(QStringLiteral("A\u2026 (10485780 bytes)"))) << lines[0].right(40).toStdString();
    // The 64 characters of room are for the time stamp, the level and the note about the length.
    EXPECT_LE(lines[0].size(), MaxShownText + 64);

    const QStringList many = ProtocolLines::Format(eInfo, QStringLiteral("x\n").repeated(1 << 20), QTime(0, 0));
    // Each "x" with its line end uses two characters of the permitted text, so the limit on the
    // text also limits the lines to about half that number.
    EXPECT_LE(many.size(), MaxShownText / 2 + 1);
    EXPECT_TRUE(many.last().endsWith(QStringLiteral("\u2026 (2097152 bytes)"))) << many.last().toStdString();
}

TEST(ProtocolLinesTest, HintsAndUnknownLevelsNeverEnterTheProtocol)
{
    // Besides the two named levels, 8 and 200 lie above the highest level, fatal with 7. The
    // refused level is expected along with the error.
    for (int level : { int(eNone), int(eHint), 8, 200 }) {
        SCOPED_TRACE(level);
        EXPECT_TRUE(TestSupport::RaisesMsg(
            [&] { ProtocolLines::Format(TMsgTypeId(level), "x", QTime(0, 0)); }, 0x01010A, level));
    }
}

// The time of day the zone gives: between two readings of Qt's clock.
TEST(ProtocolLinesTest, CurrentTimeIsTheLocalTimeOfDay)
{
    const QTime before = QTime::currentTime();
    const QTime now = ProtocolLines::CurrentTime();
    const QTime after = QTime::currentTime();
    // QTime holds no date, so across midnight the later reading is the smaller one and the
    // comparisons below would fail for a correct clock.
    if (after < before)
        GTEST_SKIP() << "midnight came in between";
    EXPECT_LE(before, now);
    EXPECT_LE(now, after);
}

} // namespace
