/*
 * Checks the text the port log makes from a byte stream: a quoted part with control bytes and the
 * backslash escaped in hex, then the bytes as hex pairs.
 */
#include "devices/ports/PortLogText.h"

#include "foundation/StringUtils.h"

#include <gtest/gtest.h>

namespace {

TEST(PortLogText, StreamShowsEscapedTextAndHexBytes)
{
    // Splitting the Framed literal stops \x02 from taking AB as further hex digits.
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
