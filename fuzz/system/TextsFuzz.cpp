// Texts of Execute lines and the end of a shared value log. The first byte
// picks the reader: the argument and item splitters, or the backward tail
// scan of a value log (in the encoding its leading bytes name, read in
// chunks of 1 to 64 bytes, which must find what one read of the whole file
// finds).

#include "devices/system/ExecuteArguments.h"
#include "devices/system/ValueLog.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

void Check(bool bCondition)
{
    if (!bCondition)
        std::abort();
}

void Arguments(const QString &aText)
{
    const QStringList arguments = ExecuteArgs::SplitArguments(aText);
    for (const QString &argument : arguments)
        Check(argument.size() <= aText.size());
    (void)ExecuteArgs::JoinForLog(QStringLiteral("tool"), aText);
    const QStringList items = ExecuteArgs::SplitItems(aText, QStringLiteral("; \t"));
    for (const QString &item : items)
        Check(!item.isEmpty());
}

void Tail(const QByteArray &aFile, qint64 iChunk)
{
    const TValueLogEncoding encoding = TValueLogEncoding::FromLeadingBytes(aFile);
    auto read = [&aFile](qint64 aOffset, qint64 aLength) {
        Check(aOffset >= 0 && aLength >= 0 && aOffset + aLength <= aFile.size());
        return aFile.mid(aOffset, aLength);
    };
    const TValueLogTail whole = ScanValueLogTail(read, aFile.size(), encoding);
    const TValueLogTail chunked = ScanValueLogTail(read, aFile.size(), encoding, iChunk);
    Check(whole.fbEndsWithLineEnd == chunked.fbEndsWithLineEnd);
    Check(whole.fbEndsWithCarriageReturn == chunked.fbEndsWithCarriageReturn);
    Check(whole.fiTornUnitBytes == chunked.fiTornUnitBytes);
    Check(whole.fbHasHeader == chunked.fbHasHeader);
    Check(whole.fsLastHeader == chunked.fsLastHeader);
    Check(whole.fiTornUnitBytes >= 0 && whole.fiTornUnitBytes < 2);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *aData, std::size_t aSize)
{
    if (aSize == 0)
        return 0;
    const QByteArray rest(reinterpret_cast<const char *>(aData + 1), qsizetype(aSize - 1));
    if (aData[0] & 1)
        Tail(rest, 1 + (aData[0] >> 2));
    else
        Arguments(QString::fromLatin1(rest));
    return 0;
}
