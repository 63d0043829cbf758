#pragma once

// Wave sources for render streams: a WAVE file held in memory and a sine
// generator. They live on the stream's worker thread from SetFormat on.

#include "devices/audio/WaveFormat.h"
#include "foundation/MemoryStream.h"

#include <QString>

#include <cstdint>

class TWaveRender : public TWaveBase
{
public:
    // Results of Read.
    static constexpr std::int32_t crMoreFrames = 0;
    static constexpr std::int32_t crEndOfWave = 2;

    // Fills nFrameCount frames at pData: crMoreFrames when they were
    // delivered, crEndOfWave at the end of the wave (pData is then not
    // played).
    virtual std::int32_t Read(std::uint8_t *pData, std::uint32_t nFrameCount) = 0;
};

class TWaveRenderFile : public TWaveRender
{
public:
    // Reads the whole file and walks its chunks: "RIFF" of form "WAVE",
    // "fmt ", then "data". Raises the chunk messages, or the file error.
    void Load(const QString &sFileName);
    // The same walk over bytes already in memory (the file's content).
    void LoadFromBytes(const QByteArray &aBytes);

    // Compares the endpoint's adapted format with the file's, channel count
    // first; the first difference raises.
    void SetFormat(const TWaveFormatEx &aFormat) override;
    // Plays from the data chunk's first sample to its end.
    std::int32_t Read(std::uint8_t *pData, std::uint32_t nFrameCount) override;

    std::uint32_t DataStartPos() const { return fnDataStartPos; }
    std::uint32_t DataEndPos() const { return fnDataEndPos; }
    qsizetype PlayPosition() const { return fData.Position; }

private:
    TMemoryStream fData;
    std::uint32_t fnDataStartPos = 0;
    // One past the data chunk's last byte; playback never runs into the
    // chunks that may follow it.
    std::uint32_t fnDataEndPos = 0;
};

class TWaveRenderSynthesizer : public TWaveRender
{
public:
    void SetFormat(const TWaveFormatEx &aFormat) override;
    std::int32_t Read(std::uint8_t *pData, std::uint32_t nFrameCount) override;

    std::uint32_t Frequency() const { return FdwFrequency; }
    void SetFrequency(std::uint32_t iFrequency) { FdwFrequency = iFrequency; }
    // Milliseconds; 0 plays until the stream is stopped.
    std::uint32_t Duration() const { return FdwDuration; }
    void SetDuration(std::uint32_t iDuration) { FdwDuration = iDuration; }

    double Amplitude() const { return ffApplitude; }
    std::uint64_t PlayedMilliseconds() const { return fdwMilliseconds; }
    std::uint64_t PlayedFrames() const { return fdwPlayedFrames; }

private:
    double ffApplitude = 0.0;
    std::int32_t fiBytePerSample = 0;
    // 64-bit: a 32-bit frame count overflows after about 12 hours at 48 kHz.
    std::uint64_t fdwMilliseconds = 0;
    std::uint64_t fdwPlayedFrames = 0;
    std::uint32_t FdwFrequency = 1000;
    std::uint32_t FdwDuration = 0;
};
