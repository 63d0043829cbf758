// Files other programs and stations write to shared folders: the exit-code
// file beside a program and the serial-number ID file. The first byte picks
// the reader (and for ID files sorted mode and the number registered); the
// rest is the file. The files live in a scratch folder in memory where the
// system has one (/dev/shm), so locks, syncs and renames stay cheap.

#include "FuzzSupport.h"

#include "devices/system/ExitCodes.h"
#include "devices/system/IdFile.h"
#include "devices/system/IdFileStore.h"

#include "foundation/Msg.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>

namespace {

using FuzzSupport::Check;

QString gsFile;

void WriteFile(const QByteArray &aBytes)
{
    QFile file(gsFile);
    Check(file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(aBytes) == aBytes.size());
}

void ExitCodes()
{
    TExitInfoList list;
    if (!list.Init(gsFile))
        return;
    for (const std::int32_t code : { 0, 1, -1, 255, std::numeric_limits<std::int32_t>::min() }) {
        const TExitInfo *info = list.GetInfo(code);
        Check(info == nullptr || info->FnCode == code || info == list.Default());
    }
}

void IdFileOfStations(std::uint8_t aMode)
{
    QStringList lines;
    try {
        lines = IdFile::ReadLines(gsFile);
    } catch (const Exception &) {
        return;
    }
    const IdFile::THeader header = IdFile::ReadHeader(lines);
    TRange ranges;
    for (const QString &text : header.fRanges)
        (void)ranges.Init(text);
    (void)ranges.BoundaryInfo();
    try {
        const std::int64_t next = IdFile::NextId(gsFile, (aMode & 2) != 0, ranges, 0);
        Check(ranges.Count() == 0 || ranges.ValueInRange(next));
        IdFile::Register(gsFile, (aMode & 4) ? QString::number(next) : lines.value(lines.size() / 2), 0);
    } catch (const Exception &) {
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *aArgc, char ***aArgv)
{
    static QCoreApplication app(*aArgc, *aArgv);
    gsFile = QDir(FuzzSupport::ScratchFolder()).filePath(QStringLiteral("shared.txt"));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *aData, std::size_t aSize)
{
    if (aSize == 0)
        return 0;
    WriteFile(QByteArray(reinterpret_cast<const char *>(aData + 1), qsizetype(aSize - 1)));
    if (aData[0] & 1)
        IdFileOfStations(aData[0]);
    else
        ExitCodes();
    return 0;
}
