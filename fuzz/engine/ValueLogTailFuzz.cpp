// The end of a shared value log, scanned backwards before a station
// appends: in the encoding its leading bytes name, read in chunks of 1 to
// 64 bytes (the first byte of the input picks the size), which must find
// what one read of the whole file finds.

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
    return 0;
}
