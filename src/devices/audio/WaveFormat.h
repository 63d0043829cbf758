#pragma once

// The wave format header every wave object holds, the rule that turns an
// endpoint's mix format into the 16-bit PCM all wave objects use, and the
// receiver the analysers post their values to.

#include <QString>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#pragma pack(push, 1)
// The 18-byte wave format header, little-endian, as stored in a WAVE file's
// "fmt " chunk.
struct TWaveFormatEx {
    std::uint16_t wFormatTag = 0;
    std::uint16_t nChannels = 0;
    std::uint32_t nSamplesPerSec = 0;
    std::uint32_t nAvgBytesPerSec = 0;
    std::uint16_t nBlockAlign = 0;
    std::uint16_t wBitsPerSample = 0;
    std::uint16_t cbSize = 0;
};

// The extensible form: 22 more bytes after the header.
struct TWaveFormatExtensible {
    TWaveFormatEx Format;
    std::uint16_t wValidBitsPerSample = 0; // byte offset 18
    std::uint32_t dwChannelMask = 0;
    std::array<std::uint8_t, 16> SubFormat {}; // byte offset 24
};
#pragma pack(pop)
static_assert(sizeof(TWaveFormatEx) == 18);
static_assert(sizeof(TWaveFormatExtensible) == 40);

constexpr std::uint16_t cWaveFormatPcm = 1;
constexpr std::uint16_t cWaveFormatIeeeFloat = 3;
constexpr std::uint16_t cWaveFormatExtensible = 0xFFFE;

// Sub-format identifiers of the extensible form, in their byte layout.
extern const std::array<std::uint8_t, 16> cSubFormatPcm; // 00000001-0000-0010-8000-00aa00389b71
extern const std::array<std::uint8_t, 16> cSubFormatIeeeFloat; // 00000003-0000-0010-8000-00aa00389b71

// Per-channel values, sized to nChannels by SetFormat.
using TChannelValue = std::vector<std::int32_t>;
using TChannelAccu = std::vector<double>;
using TUInt64Array = std::vector<std::uint64_t>;

// Message numbers of the analysers' value reports (source = channel).
constexpr std::uint32_t cWmAudioWave1 = 1925; // RMS; average
constexpr std::uint32_t cWmAudioWave2 = 1926; // new minimum sample
constexpr std::uint32_t cWmAudioWave3 = 1927; // new peak; new maximum sample
constexpr std::uint32_t cWmAudioWave4 = 1928; // accumulator reset; new largest step

// Where analysers post their values: a message number, a channel and a
// value, all copies. Post is called on the stream's worker thread and never
// waits; the capture owner's window hands each message to the main thread.
class TAudioMsgWindow
{
public:
    virtual ~TAudioMsgWindow() = default;
    virtual void Post(std::uint32_t iMsg, std::uint32_t iSource, std::int32_t iValue) = 0;
};
using TAudioMsgWindowPtr = std::shared_ptr<TAudioMsgWindow>;

class TWaveBase
{
public:
    virtual ~TWaveBase() = default;

    // Called once per stream with the adapted format, before the first Read
    // or Write; may raise, which fails the stream.
    virtual void SetFormat(const TWaveFormatEx &aFormat) = 0;

    // Rewrites the endpoint's mix format in place into 16-bit PCM: IEEE
    // float becomes PCM; extensible float keeps its tag with the PCM
    // sub-format and 16 valid bits (pWaveFormat must then point to a whole
    // TWaveFormatExtensible). Raises "Unsupported extensible wave format!" or
    // "Device format 0x%x not supported!".
    static void AdaptHwFormat(TWaveFormatEx *pWaveFormat);

    const TWaveFormatEx &WaveFormat() const { return fFormat; }

protected:
    TWaveFormatEx fFormat;
};
