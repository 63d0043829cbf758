#include "devices/ports/PortLogText.h"

#include <array>

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

constexpr bool NeedsEscape(unsigned iCode)
{
    return iCode < 0x20 || iCode == 0x5C || (iCode >= 0x80 && iCode <= 0x9F);
}

constexpr std::array<bool, 256> MakeEscapeTable()
{
    std::array<bool, 256> table {};
    for (unsigned i = 0; i < 256; ++i)
        table[i] = NeedsEscape(i);
    return table;
}

constexpr std::array<bool, 256> kEscaped = MakeEscapeTable();

void AppendEscaped(QChar *&aOut, unsigned iCode)
{
    *aOut++ = QLatin1Char('\\');
    *aOut++ = QLatin1Char(kHexDigits[iCode >> 4]);
    *aOut++ = QLatin1Char(kHexDigits[iCode & 15]);
}

// Escaped text needs at most three characters per byte: written in place,
// then cut to what was used.
template <class TChars, class TCodeOf> QString EscapeChars(const TChars &aChars, TCodeOf aCodeOf)
{
    QString out(aChars.size() * 3, Qt::Uninitialized);
    QChar *begin = out.data();
    QChar *at = begin;
    for (const auto c : aChars) {
        const unsigned code = aCodeOf(c);
        if (code < 256 && kEscaped[code])
            AppendEscaped(at, code);
        else
            *at++ = QChar(char16_t(code));
    }
    out.truncate(at - begin);
    return out;
}

} // namespace

namespace PortLogText {

QString Escape(const QByteArray &aBytes)
{
    return EscapeChars(aBytes, [](char c) { return unsigned(static_cast<unsigned char>(c)); });
}

QString Escape(const QString &aText)
{
    return EscapeChars(aText, [](QChar c) { return unsigned(c.unicode()); });
}

QString Stream(const QByteArray &aBytes)
{
    const qsizetype n = aBytes.size();
    QString out(n * 3 + 4 + n * 3, Qt::Uninitialized);
    QChar *begin = out.data();
    QChar *at = begin;
    *at++ = QLatin1Char('"');
    for (const char c : aBytes) {
        const auto code = unsigned(static_cast<unsigned char>(c));
        if (kEscaped[code])
            AppendEscaped(at, code);
        else
            *at++ = QLatin1Char(c);
    }
    *at++ = QLatin1Char('"');
    *at++ = QLatin1Char(';');
    *at++ = QLatin1Char(' ');
    for (const char c : aBytes) {
        const auto code = unsigned(static_cast<unsigned char>(c));
        *at++ = QLatin1Char(' ');
        *at++ = QLatin1Char(kHexDigits[code >> 4]);
        *at++ = QLatin1Char(kHexDigits[code & 15]);
    }
    out.truncate(at - begin);
    return out;
}

} // namespace PortLogText
