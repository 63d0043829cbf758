#include "devices/ports/PortLogText.h"

#include "foundation/StringUtils.h"

#include <gtest/gtest.h>

namespace {

// The traffic logs escape by table; the result must be the display escaping
// every other part of the system writes, for every byte value.
TEST(PortLogText, EscapesEveryByteAsTheDisplayEscaping)
{
    for (int b = 0; b < 256; ++b) {
        SCOPED_TRACE(b);
        const QByteArray bytes(1, char(b));
        EXPECT_EQ(PortLogText::Escape(bytes), EscapeText(bytes));
        EXPECT_EQ(PortLogText::Escape(QString(QChar(char16_t(b)))), EscapeText(QString(QChar(char16_t(b)))));
    }
}

TEST(PortLogText, TextKeepsCharactersAboveLatin1)
{
    const QString text = QStringLiteral("\u20AC\\\r\u2192x\u0085");
    EXPECT_EQ(PortLogText::Escape(text), QStringLiteral("\u20AC\\5C\\0D\u2192x\\85"));
    EXPECT_EQ(PortLogText::Escape(text), EscapeText(text));
}

TEST(PortLogText, StreamShowsEscapedTextAndHexBytes)
{
    const struct {
        const char *Name;
        QByteArray Bytes;
        const char *Text;
    } rows[] = {
        { "Framed",
            QByteArray("\x02"
                       "AB\x03"),
            "\"\\02AB\\03\";  02 41 42 03" },
        { "Empty", QByteArray(), "\"\"; " },
        { "HighBytes", QByteArray("\x80\x9F\xA0\xFF\\", 5), "\"\\80\\9F\xC2\xA0\xC3\xBF\\5C\";  80 9F A0 FF 5C" },
        { "Nul", QByteArray("\0A", 2), "\"\\00A\";  00 41" },
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.Name);
        EXPECT_EQ(PortLogText::Stream(row.Bytes), QString::fromUtf8(row.Text));
    }
}

} // namespace
