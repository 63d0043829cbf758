// Sys.Evaluate's expressions as a definition writes them, read for the
// plain form of one variable against constants: whatever the text, the
// reading ends, and what it finds is that form.

#include "FuzzSupport.h"

#include "devices/system/PlainComparison.h"

#include <cmath>
#include <cstddef>
#include <cstdint>

using FuzzSupport::Check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *aData, std::size_t aSize)
{
    if (aSize == 0)
        return 0;
    const QChar separator = aData[0] & 1 ? QLatin1Char(',') : QLatin1Char('.');
    const QString term = QString::fromLatin1(reinterpret_cast<const char *>(aData + 1), qsizetype(aSize - 1));
    const std::optional<TPlainComparison> plain = ParsePlainComparison(term, separator);
    if (!plain)
        return 0;
    Check(!plain->Variable.isEmpty() && term.contains(plain->Variable));
    Check(plain->Low.has_value() || plain->High.has_value());
    Check(!plain->Low || !std::isnan(*plain->Low));
    Check(!plain->High || !std::isnan(*plain->High));
    Check(!plain->Comparison.isEmpty());
    return 0;
}
