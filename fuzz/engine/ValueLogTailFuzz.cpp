// The end of a shared value log, scanned backwards before a station
// appends: in the encoding its leading bytes name, read in chunks of 1 to
// 64 bytes (the first byte of the input picks the size), which must find
// what one read of the whole file finds. A scan from a line start further
// on (the first byte picks it too) finds the same header when it lies
// there, and none when it lies before.

#include "FuzzSupport.h"

#include "engine/ValueLog.h"

#include "foundation/Msg.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using FuzzSupport::Check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *aData, std::size_t aSize)
{
    if (aSize == 0)
        return 0;
    const QByteArray file(reinterpret_cast<const char *>(aData + 1), qsizetype(aSize - 1));
    const qint64 chunk = 1 + aData[0] % 64;
    const TValueLogEncoding encoding = TValueLogEncoding::FromLeadingBytes(file);
    auto read = [&file](qint64 aOffset, qint64 aLength) {
        Check(aOffset >= 0 && aLength >= 0 && aOffset + aLength <= file.size());
        return file.mid(aOffset, aLength);
    };
    const TValueLogTail whole = ScanValueLogTail(read, file.size(), encoding);
    const TValueLogTail chunked = ScanValueLogTail(read, file.size(), encoding, chunk);
    Check(whole.fbEndsWithLineEnd == chunked.fbEndsWithLineEnd);
    Check(whole.fbEndsWithCarriageReturn == chunked.fbEndsWithCarriageReturn);
    Check(whole.fiTornUnitBytes == chunked.fiTornUnitBytes);
    Check(whole.fbHasHeader == chunked.fbHasHeader);
    Check(whole.fsLastHeader == chunked.fsLastHeader);
    Check(whole.fiTornUnitBytes >= 0 && whole.fiTornUnitBytes < 2);
    Check(whole.fiHeaderAt == chunked.fiHeaderAt);
    Check(whole.fbHasHeader == (whole.fiHeaderAt >= 0));
    Check(!whole.fbHasHeader || file.mid(whole.fiHeaderAt, whole.fsLastHeader.size()) == whole.fsLastHeader);

    // The first line start at or after a point picked by the first byte.
    const int unit = encoding.UnitSize();
    const qint64 bom = qMin<qint64>(encoding.BomSize(), file.size());
    const QByteArray cr = encoding.Encode(QStringLiteral("\r"));
    const QByteArray lf = encoding.Encode(QStringLiteral("\n"));
    qint64 from = bom + ((file.size() - bom) * aData[0] / 256) / unit * unit;
    while (from > bom && from + unit <= file.size()) {
        const QByteArray before = file.mid(from - unit, unit);
        if (before == cr || before == lf)
            break;
        from += unit;
    }
    if (from + unit > file.size())
        return 0;
    const TValueLogTail tail = ScanValueLogTail(read, file.size(), encoding, chunk, from);
    const bool after = whole.fbHasHeader && whole.fiHeaderAt >= from;
    Check(tail.fbHasHeader == after);
    Check(!after || (tail.fiHeaderAt == whole.fiHeaderAt && tail.fsLastHeader == whole.fsLastHeader));
    Check(tail.fbEndsWithLineEnd == whole.fbEndsWithLineEnd);
    return 0;
}
