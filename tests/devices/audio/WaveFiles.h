#pragma once

// WAVE files built byte by byte, so each test shows the layout it reads.

#include "devices/audio/WaveFormat.h"

#include <QByteArray>

#include <cstdint>
#include <initializer_list>

namespace WaveFiles {

inline QByteArray U32(std::uint32_t iValue)
{
    QByteArray bytes(4, '\0');
    for (int b = 0; b < 4; ++b)
        bytes[b] = char(std::uint8_t(iValue >> (8 * b)));
    return bytes;
}

inline QByteArray Chunk(const char *aId, const QByteArray &aBody)
{
    return QByteArray(aId, 4) + U32(std::uint32_t(aBody.size())) + aBody;
}

inline TWaveFormatEx Pcm16(std::uint16_t iChannels, std::uint32_t iRate)
{
    TWaveFormatEx format;
    format.wFormatTag = cWaveFormatPcm;
    format.nChannels = iChannels;
    format.nSamplesPerSec = iRate;
    format.wBitsPerSample = 16;
    format.nBlockAlign = std::uint16_t(iChannels * 2);
    format.nAvgBytesPerSec = format.nBlockAlign * iRate;
    return format;
}

// The 16 bytes of a plain "fmt " chunk (without cbSize).
inline QByteArray FormatBody(const TWaveFormatEx &aFormat, int iBytes = 16)
{
    QByteArray body(reinterpret_cast<const char *>(&aFormat), sizeof(TWaveFormatEx));
    body.resize(iBytes, '\0');
    return body;
}

inline QByteArray Samples(std::initializer_list<std::int16_t> aSamples)
{
    QByteArray bytes;
    for (std::int16_t s : aSamples) {
        bytes.append(char(std::uint16_t(s) & 0xFF));
        bytes.append(char(std::uint16_t(s) >> 8));
    }
    return bytes;
}

// iTimes copies of one frame of samples.
inline QByteArray Repeat(std::initializer_list<std::int16_t> aFrame, int iTimes)
{
    return Samples(aFrame).repeated(iTimes);
}

// "RIFF" size "WAVE" followed by the chunks.
inline QByteArray Riff(const QByteArray &aChunks, const char *aForm = "WAVE")
{
    return QByteArray("RIFF") + U32(std::uint32_t(aChunks.size() + 4)) + QByteArray(aForm, 4) + aChunks;
}

} // namespace WaveFiles
