/*
 * Rewrites a device's float mix format into 16-bit PCM in place, choosing by format tag and then
 * recomputing the sizes that depend on the sample width.
 */
#include "devices/audio/WaveFormat.h"

#include "foundation/Msg.h"

#include <cstring>

const std::array<std::uint8_t, 16> cSubFormatPcm { 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00,
    0xAA, 0x00, 0x38, 0x9B, 0x71 };
const std::array<std::uint8_t, 16> cSubFormatIeeeFloat { 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00,
    0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71 };

void TWaveBase::AdaptHwFormat(TWaveFormatEx *pWaveFormat)
{
    if (pWaveFormat->wFormatTag == cWaveFormatIeeeFloat) {
        pWaveFormat->wFormatTag = cWaveFormatPcm;
    } else if (pWaveFormat->wFormatTag == cWaveFormatExtensible) {
        auto *extensible = reinterpret_cast<TWaveFormatExtensible *>(pWaveFormat);
        // Only the float sub-format passes; an extensible format that is already PCM raises too.
        // Nothing has been changed at that point.
        if (std::memcmp(extensible->SubFormat.data(), cSubFormatIeeeFloat.data(), cSubFormatIeeeFloat.size()) != 0)
            throw Exception(QStringLiteral("Unsupported extensible wave format!"));
        extensible->SubFormat = cSubFormatPcm;
        extensible->wValidBitsPerSample = 16;
    } else {
        throw Exception(QStringLiteral("Device format 0x%x not supported!"), { unsigned(pWaveFormat->wFormatTag) });
    }
    pWaveFormat->wBitsPerSample = 16;
    // The byte rate below uses this new value, so the order matters. Two channels at 48000 Hz give
    // 4 bytes per frame and 192000 per second.
    pWaveFormat->nBlockAlign = std::uint16_t(pWaveFormat->nChannels * 16 / 8);
    pWaveFormat->nAvgBytesPerSec = pWaveFormat->nBlockAlign * pWaveFormat->nSamplesPerSec;
}
