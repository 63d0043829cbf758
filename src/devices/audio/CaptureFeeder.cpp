#include "devices/audio/CaptureFeeder.h"

#include <algorithm>

TCaptureFeeder::TCaptureFeeder(TWaveCapture &aWave, const TWaveFormatEx &aFormat, std::uint32_t iPacketFrames)
    : FWave(aWave)
    , FiPacketFrames(std::max<std::uint32_t>(1, iPacketFrames))
    , FiFrameBytes(std::max<std::size_t>(1, aFormat.nBlockAlign))
    , FiPacketBytes(FiPacketFrames * FiFrameBytes)
{
    FPending.reserve(FiPacketBytes);
}

bool TCaptureFeeder::Feed(const std::uint8_t *pData, std::size_t iBytes)
{
    std::size_t used = 0;
    if (!FPending.empty()) {
        used = std::min(iBytes, FiPacketBytes - FPending.size());
        Keep(pData, used);
        if (FPending.size() < FiPacketBytes)
            return true;
        const bool more = Packet(FPending.data());
        FPending.clear();
        if (!more)
            return false;
    }
    // Whole packets straight from the fragment, without a copy.
    for (; iBytes - used >= FiPacketBytes; used += FiPacketBytes)
        if (!Packet(pData ? pData + used : nullptr))
            return false;
    Keep(pData ? pData + used : nullptr, iBytes - used);
    return true;
}

void TCaptureFeeder::Flush()
{
    const auto frames = std::uint32_t(FPending.size() / FiFrameBytes);
    if (frames > 0)
        FWave.Write(FPending.data(), frames);
    FPending.clear();
}

void TCaptureFeeder::Keep(const std::uint8_t *pData, std::size_t iBytes)
{
    if (pData)
        FPending.insert(FPending.end(), pData, pData + iBytes);
    else
        FPending.insert(FPending.end(), iBytes, 0);
}

bool TCaptureFeeder::Packet(const std::uint8_t *pData)
{
    return FWave.Write(pData, FiPacketFrames);
}
