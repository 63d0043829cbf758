/*
 * Checks the conversions between Windows-1252 bytes and Unicode text, first with the fixed code
 * page, then through the configurable system one. The system code page persists between calls, so
 * the test that switches it to UTF-8 sets it back at its end.
 */
#include "foundation/CodePage.h"

#include <gtest/gtest.h>

namespace {

TEST(CodePageTest, Windows1252RoundTripsEveryAssignedByte)
{
    QByteArray all;
    for (int b = 0; b < 256; ++b)
        all.append(char(b));
    const QString text = CodePage::Windows1252ToUnicode(all);
    ASSERT_EQ(text.size(), 256);
    bool lossless = false;
    EXPECT_EQ(CodePage::UnicodeToWindows1252(text, &lossless), all);
    EXPECT_TRUE(lossless);
}

TEST(CodePageTest, KnownCharacters)
{
    EXPECT_EQ(CodePage::Windows1252ToUnicode("\xA7"), QString(QChar(0x00A7))); // the value-log name mark
    EXPECT_EQ(CodePage::Windows1252ToUnicode("\x80"), QString(QChar(0x20AC)));
    EXPECT_EQ(CodePage::Windows1252ToUnicode("\x9F"), QString(QChar(0x0178)));
    // 0x81 has no assigned character in Windows-1252. It maps to the control code of the same
    // value, which is what lets all 256 byte values round-trip.
    EXPECT_EQ(CodePage::Windows1252ToUnicode("\x81"), QString(QChar(0x0081)));
    EXPECT_EQ(CodePage::UnicodeToWindows1252(QString(QChar(0x2122))), QByteArray("\x99"));
}

TEST(CodePageTest, UnmappableCharactersBecomeQuestionMarks)
{
    // Starts as true so that the check below proves the call cleared it.
    bool lossless = true;
    EXPECT_EQ(CodePage::UnicodeToWindows1252(QStringLiteral("a\u4E2Db"), &lossless), QByteArray("a?b"));
    EXPECT_FALSE(lossless);
}

TEST(CodePageTest, SystemCodePageIsConfigurable)
{
    EXPECT_EQ(CodePage::SystemCodePage(), QStringLiteral("windows-1252"));
    EXPECT_EQ(CodePage::ToUnicode("\x80"), QString(QChar(0x20AC)));
    ASSERT_TRUE(CodePage::SetSystemCodePage("UTF-8"));
    EXPECT_EQ(CodePage::ToUnicode("\xE2\x82\xAC"), QString(QChar(0x20AC)));
    EXPECT_EQ(CodePage::FromUnicode(QString(QChar(0x20AC))), QByteArray("\xE2\x82\xAC"));
    EXPECT_FALSE(CodePage::SetSystemCodePage("no-such-codec"));
    // A rejected name leaves the previous setting in force.
    EXPECT_EQ(CodePage::SystemCodePage(), QStringLiteral("UTF-8"));
    ASSERT_TRUE(CodePage::SetSystemCodePage("cp1252"));
    EXPECT_EQ(CodePage::FromUnicode(QString(QChar(0x20AC))), QByteArray("\x80"));
}

} // namespace
