#include "devices/ports/PortLogText.h"

#include "foundation/StringUtils.h"

namespace PortLogText {

QString Stream(const QByteArray &aBytes)
{
    QString out;
    Append(out, aBytes);
    return out;
}

void Append(QString &aLine, QByteArrayView aBytes)
{
    static constexpr char kHexDigits[] = "0123456789ABCDEF";
    aLine.reserve(aLine.size() + aBytes.size() * 6 + 4);
    aLine += QLatin1Char('"');
    aLine += EscapeText(QByteArray::fromRawData(aBytes.data(), aBytes.size()));
    aLine += QLatin1String("\"; ");
    for (const char c : aBytes) {
        const auto code = unsigned(static_cast<unsigned char>(c));
        aLine += QLatin1Char(' ');
        aLine += QLatin1Char(kHexDigits[code >> 4]);
        aLine += QLatin1Char(kHexDigits[code & 15]);
    }
}

} // namespace PortLogText
