// Files other programs and stations write to shared folders: the exit-code
// file beside a program, the serial-number ID file (also as a pool of the
// fleet database holds it) and the lease file beside it. The first byte
// picks the reader (and for ID files sorted mode, the number registered and
// whether a lease file follows the ID file after a NUL); the rest is the
// file. The files live in a scratch folder in memory where the system has
// one (/dev/shm), so locks, syncs and renames stay cheap.

#include "FuzzSupport.h"

#include "devices/system/ExitCodes.h"
#include "devices/system/IdFile.h"
#include "devices/system/IdFileStore.h"
#include "devices/system/IdLeases.h"

#include "foundation/CodePage.h"
#include "foundation/Msg.h"
#include "foundation/StringUtils.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <unordered_set>

namespace {

using FuzzSupport::Check;

QString gsFile;
QByteArray gsLeases;

void WriteFile(const QString &aName, const QByteArray &aBytes)
{
    QFile file(aName);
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

// An ID file moved into a pool of the fleet database and written back
// reads into the same pool again.
void PoolForm(const QStringList &aLines)
{
    QByteArray once;
    try {
        once = IdFile::PoolFile(IdFile::PoolContent(aLines, gsFile));
    } catch (const Exception &) {
        return;
    }
    const TIdPoolContent again = IdFile::PoolContent(TextLines(CodePage::ToUnicode(once)), gsFile);
    Check(IdFile::PoolFile(again) == once);
}

void IdFileOfStations(std::uint8_t aMode)
{
    QStringList lines;
    try {
        lines = IdFile::ReadLines(gsFile);
    } catch (const Exception &) {
        return;
    }
    PoolForm(lines);
    const IdFile::THeader header = IdFile::ReadHeader(lines);
    TRange ranges;
    for (const QString &text : header.fRanges)
        (void)ranges.Init(text);
    (void)ranges.BoundaryInfo();
    // What others hold a minute from now they hold now as well.
    const std::unordered_set<std::int64_t> held = IdFile::HeldByOthers(
        IdFile::ParseLeases(gsLeases), QStringLiteral("fuzz:0"), QDateTime::currentDateTimeUtc().addSecs(60));
    try {
        const std::int64_t next = IdFile::NextId(gsFile, (aMode & 2) != 0, ranges, 0, { QStringLiteral("fuzz:0"), 1 });
        Check(ranges.Count() == 0 || ranges.ValueInRange(next));
        Check(held.count(next) == 0);
        IdFile::Register(gsFile, (aMode & 4) ? QString::number(next) : lines.value(lines.size() / 2), 0);
    } catch (const Exception &) {
    }
}

// Whatever a lease file holds, what is written of it reads back the same.
void LeaseFile(const QByteArray &aBytes)
{
    const QByteArray once = IdFile::EncodeLeases(IdFile::ParseLeases(aBytes));
    Check(IdFile::EncodeLeases(IdFile::ParseLeases(once)) == once);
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
    QByteArray file(reinterpret_cast<const char *>(aData + 1), qsizetype(aSize - 1));
    gsLeases.clear();
    if ((aData[0] & 9) == 9) {
        const qsizetype nul = file.indexOf('\0');
        gsLeases = nul < 0 ? QByteArray() : file.mid(nul + 1);
        file.truncate(nul < 0 ? file.size() : nul);
        LeaseFile(gsLeases);
    }
    WriteFile(gsFile, file);
    WriteFile(IdFile::LeaseFileName(gsFile), gsLeases);
    if (aData[0] & 1)
        IdFileOfStations(aData[0]);
    else
        ExitCodes();
    return 0;
}
