// Format and FormatDateTime with formats a definition supplies, and the
// number readers. The first byte picks the arguments and separators; the
// rest is the format (and the number text). A bad directive may only raise
// EConvertError; nothing may reach printf unchecked.

#include "foundation/Format.h"
#include "foundation/Msg.h"

#include <QDateTime>

#include <cstddef>
#include <cstdint>
#include <limits>

namespace {

TFormatArgs Arguments(std::uint8_t aMode)
{
    switch (aMode % 6) {
    case 0:
        return { 42, -7, 3.25, QStringLiteral("text") };
    case 1:
        return { std::numeric_limits<long long>::min(), std::numeric_limits<unsigned long long>::max() };
    case 2:
        return { std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::infinity(), 1e308, -0.0 };
    case 3:
        return { QString(), QStringLiteral("%s%d"), static_cast<const void *>(nullptr) };
    case 4:
        return { std::numeric_limits<int>::min(), 0u, 5e-324 };
    default:
        return {};
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *aData, std::size_t aSize)
{
    if (aSize == 0)
        return 0;
    const std::uint8_t mode = aData[0];
    const QString text = QString::fromLatin1(reinterpret_cast<const char *>(aData + 1), qsizetype(aSize - 1));
    TFormatSettings &settings = TFormatSettings::Current();
    static const TFormatSettings initial = settings;
    settings = initial;
    if (mode & 0x40) {
        settings.DecimalSeparator = u',';
        settings.ThousandSeparator = u'.';
        settings.DateSeparator = u'.';
        settings.ShortDateFormat = QStringLiteral("dd/mm/yyyy");
        settings.LongTimeFormat = QStringLiteral("hh:nn:ss ampm");
    }
    try {
        (void)Format(text, Arguments(mode));
    } catch (const Exception &) {
    }
    const QDateTime when
        = (mode & 0x80) ? QDateTime(QDate(1, 1, 1), QTime(0, 0)) : QDateTime(QDate(2024, 2, 29), QTime(13, 5, 9, 7));
    try {
        (void)IsValidDateTimeFormat(text);
        (void)FormatDateTime(text, when);
    } catch (const Exception &) {
    }
    std::int64_t integer = 0;
    (void)TryStrToInt64(text, integer);
    int small = 0;
    (void)TryStrToInt(text, small);
    double real = 0;
    if (TryStrToFloat(text, real))
        (void)FloatToStrG(real, 1 + mode % 17);
    return 0;
}
