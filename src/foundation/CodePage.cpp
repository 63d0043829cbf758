#include "CodePage.h"

#include <QStringDecoder>
#include <QStringEncoder>

#include <array>
#include <optional>

namespace {

// Bytes 0x80-0x9F of windows-1252; 0 marks the five unassigned codes, which
// map to the C1 control of the same value as the platform's converter does.
constexpr std::array<char16_t, 32> kHighTable = {
    0x20AC,
    0,
    0x201A,
    0x0192,
    0x201E,
    0x2026,
    0x2020,
    0x2021,
    0x02C6,
    0x2030,
    0x0160,
    0x2039,
    0x0152,
    0,
    0x017D,
    0,
    0,
    0x2018,
    0x2019,
    0x201C,
    0x201D,
    0x2022,
    0x2013,
    0x2014,
    0x02DC,
    0x2122,
    0x0161,
    0x203A,
    0x0153,
    0,
    0x017E,
    0x0178,
};

char16_t ByteToChar(unsigned char b)
{
    if (b < 0x80 || b > 0x9F)
        return b;
    const char16_t c = kHighTable[b - 0x80];
    return c == 0 ? b : c;
}

// -1 when the character has no windows-1252 byte.
int CharToByte(char16_t c)
{
    // These ranges have equal codes in windows-1252 and Unicode. Character 0 also leaves here, so
    // it cannot match a 0 entry in the table.
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF))
        return c;
    for (int i = 0; i < 32; ++i)
        if (kHighTable[i] == c || (kHighTable[i] == 0 && c == 0x80 + i))
            return 0x80 + i;
    return -1;
}

bool IsWindows1252(const QString &aName)
{
    const QString n = aName.trimmed().toLower();
    return n == QLatin1String("windows-1252") || n == QLatin1String("cp1252") || n == QLatin1String("1252");
}

// The defaults describe windows-1252; fEncoding counts only while fbOwnTable is false.
struct TCodePage {
    QString fsName = QStringLiteral("windows-1252");
    bool fbOwnTable = true;
    QStringConverter::Encoding fEncoding = QStringConverter::Latin1;
};

TCodePage &Current()
{
    static TCodePage cp;
    return cp;
}

} // namespace

namespace CodePage {

bool SetSystemCodePage(const QString &aName)
{
    if (IsWindows1252(aName)) {
        Current() = TCodePage();
        return true;
    }
    const std::optional<QStringConverter::Encoding> enc
        = QStringConverter::encodingForName(aName.toLatin1().constData());
    if (!enc)
        return false;
    Current() = TCodePage { aName.trimmed(), false, *enc };
    return true;
}

QString SystemCodePage()
{
    return Current().fsName;
}

QString Windows1252ToUnicode(const QByteArray &aBytes)
{
    QString out(aBytes.size(), Qt::Uninitialized);
    QChar *d = out.data();
    for (qsizetype i = 0; i < aBytes.size(); ++i)
        d[i] = QChar(ByteToChar(static_cast<unsigned char>(aBytes[i])));
    return out;
}

QByteArray UnicodeToWindows1252(const QString &aText, bool *aLossless)
{
    // One byte per UTF-16 unit, so a character outside the basic plane becomes two question marks.
    QByteArray out(aText.size(), Qt::Uninitialized);
    bool lossless = true;
    for (qsizetype i = 0; i < aText.size(); ++i) {
        const int b = CharToByte(aText[i].unicode());
        if (b < 0)
            lossless = false;
        out[i] = char(b < 0 ? '?' : b);
    }
    if (aLossless != nullptr)
        *aLossless = lossless;
    return out;
}

QString ToUnicode(const QByteArray &aBytes)
{
    if (Current().fbOwnTable)
        return Windows1252ToUnicode(aBytes);
    QStringDecoder decoder(Current().fEncoding);
    return decoder.decode(aBytes);
}

QByteArray FromUnicode(const QString &aText, bool *aLossless)
{
    if (Current().fbOwnTable)
        return UnicodeToWindows1252(aText, aLossless);
    // Flag::Default writes no byte-order mark, so encoded pieces can be appended to existing text.
    // A new encoder per call carries no state over.
    QStringEncoder encoder(Current().fEncoding, QStringConverter::Flag::Default);
    QByteArray out = encoder.encode(aText);
    if (aLossless != nullptr)
        *aLossless = !encoder.hasError();
    return out;
}

} // namespace CodePage
