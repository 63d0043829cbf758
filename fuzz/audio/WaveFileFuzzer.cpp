// The WAVE reader over any bytes: it loads or raises one of its own errors,
// and playback of what loaded stays inside the data chunk.

#include "devices/audio/WaveRender.h"
#include "foundation/Msg.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *aData, std::size_t aSize)
{
    const QByteArray bytes(reinterpret_cast<const char *>(aData), qsizetype(aSize));
    TWaveRenderFile wave;
    try {
        wave.LoadFromBytes(bytes);
    } catch (const Exception &) {
        return 0;
    }
    if (wave.DataStartPos() > wave.DataEndPos() || wave.DataEndPos() > aSize)
        std::abort();
    // Played on an endpoint of the file's own format, so the check passes
    // whenever the record is plausible.
    TWaveFormatEx format = wave.WaveFormat();
    try {
        wave.SetFormat(format);
    } catch (const Exception &) {
        std::abort(); // the file's own format always matches
    }
    if (format.nBlockAlign == 0 || format.nBlockAlign > 64)
        return 0;
    std::vector<std::uint8_t> block(size_t(format.nBlockAlign) * 7);
    for (int reads = 0; reads < 100000; ++reads) {
        if (wave.Read(block.data(), 7) == TWaveRender::crEndOfWave)
            break;
        if (wave.PlayPosition() > qsizetype(wave.DataEndPos()))
            std::abort();
    }
    return 0;
}
