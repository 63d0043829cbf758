// The texts of Execute lines: the program's arguments as a Windows program
// reads its command line, and the items of ID file headers.

#include "FuzzSupport.h"

#include "devices/system/ExecuteArguments.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using FuzzSupport::Check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *aData, std::size_t aSize)
{
    const QString text = QString::fromLatin1(reinterpret_cast<const char *>(aData), qsizetype(aSize));
    const QStringList arguments = ExecuteArgs::SplitArguments(text);
    for (const QString &argument : arguments)
        Check(argument.size() <= text.size());
    (void)ExecuteArgs::JoinForLog(QStringLiteral("tool"), text);
    const QStringList items = ExecuteArgs::SplitItems(text, QStringLiteral("; \t"));
    for (const QString &item : items)
        Check(!item.isEmpty());
    return 0;
}
