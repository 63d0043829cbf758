/*
 * Builds the log text of a byte block, its escaped form first and then its hex dump.
 */
#include "devices/ports/PortLogText.h"

#include "foundation/StringUtils.h"

namespace PortLogText {

QString Stream(const QByteArray &aBytes)
{
    static constexpr char kHexDigits[] = "0123456789ABCDEF";
    QString out;
    // Per byte, three characters for hex and three for escaping; the 4 covers quotes, semicolon
    // and space.
    out.reserve(aBytes.size() * 6 + 4);
    out += QLatin1Char('"');
    out += EscapeText(aBytes);
    out += QLatin1String("\"; ");
    for (const char c : aBytes) {
        const auto code = unsigned(static_cast<unsigned char>(c));
        out += QLatin1Char(' ');
        out += QLatin1Char(kHexDigits[code >> 4]);
        out += QLatin1Char(kHexDigits[code & 15]);
    }
    return out;
}

} // namespace PortLogText
