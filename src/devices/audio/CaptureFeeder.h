#pragma once

// Hands a capture stream's bytes to the capture's wave in packets of one
// length, however the server split them. The analysers count on that as on
// an endpoint's fixed period: the average check reports its running average
// only when the frame count is a multiple of 200 at the end of a packet, so
// a single packet of a stray length would keep it silent for the rest of
// the capture, and an AutoError check would never end.

#include "devices/audio/WaveCapture.h"

#include <cstddef>
#include <cstdint>
#include <vector>

class TCaptureFeeder
{
public:
    TCaptureFeeder(TWaveCapture &aWave, const TWaveFormatEx &aFormat, std::uint32_t iPacketFrames);

    // False once the wave asks to stop. A null pData is a hole: silence.
    // Bytes short of a packet wait for the next fragment.
    bool Feed(const std::uint8_t *pData, std::size_t iBytes);
    // At a stop: the whole frames short of a packet, as one shorter block,
    // so a recording keeps everything up to the stop.
    void Flush();

private:
    void Keep(const std::uint8_t *pData, std::size_t iBytes);
    bool Packet(const std::uint8_t *pData);

    TWaveCapture &FWave;
    std::uint32_t FiPacketFrames;
    std::size_t FiFrameBytes;
    std::size_t FiPacketBytes;
    std::vector<std::uint8_t> FPending;
};
