/*
 * Turns captured audio blocks into either an in-memory WAVE image or running per-channel figures.
 * SetFormat must come first: it adopts the format and resets the per-stream state that Write then
 * builds up block by block. The recorder puts a header with empty size fields before the samples,
 * and Complete patches those fields before saving. The analysers read samples through one shared
 * 16-bit accessor, keep their totals across blocks, and post results through a window that may be
 * absent.
 */
#include "devices/audio/WaveCapture.h"

#include "foundation/Format.h"
#include "foundation/Msg.h"

#include <QSaveFile>
#include <QStringList>

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

// The bytes before the first sample: 12 for RIFF, size and WAVE, 26 for the format chunk (8 + 18),
// and 8 for the data tag and its size.
constexpr qsizetype ciHeaderSize = 46;

// Overwrites four existing bytes, low byte first, so iOffset + 4 must not exceed the array's size.
// The value 1920 (0x780) is stored as 80 07 00 00.
void PutU32(QByteArray &aData, qsizetype iOffset, std::uint32_t iValue)
{
    for (int b = 0; b < 4; ++b)
        aData[iOffset + b] = char(std::uint8_t(iValue >> (8 * b)));
}

// Grows the array first, because PutU32 writes in place and does not extend it.
void AppendU32(QByteArray &aData, std::uint32_t iValue)
{
    aData.append(4, '\0');
    PutU32(aData, aData.size() - 4, iValue);
}

// The values keep the order of the text, so the position in the list is the channel number. An
// empty text still splits into one empty part.
TChannelValue ParseIntegers(const QString &aCsv)
{
    TChannelValue values;
    for (const QString &part : aCsv.split(QLatin1Char(',')))
        values.push_back(StrToInt(part));
    return values;
}

} // namespace

void TWaveCapture::SetFormat(const TWaveFormatEx &aFormat)
{
    fFormat = aFormat;
    // An adapted extensible format still carries its own tag here. Copying just the 18-byte header
    // makes plain PCM the matching tag.
    fFormat.wFormatTag = cWaveFormatPcm;
}

// --- recorder

void TWaveCaptureStream::SetFormat(const TWaveFormatEx &aFormat)
{
    TWaveCapture::SetFormat(aFormat);
    // Drops samples of an earlier stream, so the header starts at offset 0 and the fixed header
    // size holds.
    FData.Clear();
    QByteArray &data = FData.Data;
    data.append("RIFF");
    // This offset is 4. The zero appended next holds the place until Complete knows the length.
    fiFileSizePosition = std::int32_t(data.size());
    AppendU32(data, 0);
    data.append("WAVE");
    data.append("fmt ");
    AppendU32(data, sizeof(TWaveFormatEx));
    data.append(reinterpret_cast<const char *>(&fFormat), sizeof(TWaveFormatEx));
    data.append("data");
    // This offset is 42, the last four header bytes. Samples follow directly after them.
    fiDataSizePosition = std::int32_t(data.size());
    AppendU32(data, 0);
    FData.Position = data.size();
}

// The block is appended whole before the limit is tested, so the data can end up larger than the
// limit by part of a block. The header counts towards the limit, and a limit of 0 means none. At
// 48 kHz stereo, 192000 bytes a second, the default limit is reached after about 130 seconds.
bool TWaveCaptureStream::Write(const std::uint8_t *pData, std::uint32_t nFrameCount)
{
    const qsizetype bytes = qsizetype(nFrameCount) * fFormat.nBlockAlign;
    if (pData)
        FData.Data.append(reinterpret_cast<const char *>(pData), bytes);
    else
        FData.Data.append(bytes, '\0');
    FData.Position = FData.Data.size();
    return FnMaxSize == 0 || FData.Data.size() < qsizetype(FnMaxSize);
}

void TWaveCaptureStream::Complete()
{
    QByteArray &data = FData.Data;
    if (data.size() <= ciHeaderSize)
        throw Exception(QStringLiteral("Wave header update failed!"));
    // The RIFF size leaves out its own tag and size field. With 1920 sample bytes the array holds
    // 1966, so this field becomes 1958 and the data size 1920.
    PutU32(data, fiFileSizePosition, std::uint32_t(data.size() - 8));
    PutU32(data, fiDataSizePosition, std::uint32_t(data.size() - ciHeaderSize));
    if (FsFileName.isEmpty())
        return;
    // Written whole or not at all: a half-written recording is never left.
    QSaveFile file(FsFileName);
    // The target name changes hands at commit, so a failed open or write leaves an earlier file of
    // that name as it was.
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size() || !file.commit())
        throw Exception(QStringLiteral("Cannot create file \"%s\". %s"), { FsFileName, file.errorString() });
}

// --- analysers

TWaveCaptureAnalyser::TWaveCaptureAnalyser(TAudioMsgWindowPtr aWindowHandle)
    : fWindowHandle(std::move(aWindowHandle))
{
}

// The base call comes first because the check reads the adopted format. Sample relies on this
// width when it reads two bytes per channel.
void TWaveCaptureAnalyser::SetFormat(const TWaveFormatEx &aFormat)
{
    TWaveCapture::SetFormat(aFormat);
    if (fFormat.wBitsPerSample != 16)
        throw Exception(QStringLiteral("Only 16 bits per sample are supported! (%d)"), { int(fFormat.wBitsPerSample) });
}

void TWaveCaptureAnalyser::PostMsg(std::uint32_t iMsg, std::uint32_t iSource, std::int32_t iValue) const
{
    if (fWindowHandle)
        fWindowHandle->Post(iMsg, iSource, iValue);
}

// A silent block yields zeros, so the analysers count it like real audio. Channels are
// interleaved: with a block align of 4, frame 2 of channel 1 starts at byte 10. The final cast
// restores the sign, so bytes 00 80 give -32768.
std::int16_t TWaveCaptureAnalyser::Sample(const std::uint8_t *pData, std::uint32_t iFrame, std::uint32_t iChannel) const
{
    if (!pData)
        return 0;
    const std::uint8_t *p = pData + size_t(iFrame) * fFormat.nBlockAlign + size_t(iChannel) * 2;
    return std::int16_t(std::uint16_t(p[0]) | (std::uint16_t(p[1]) << 8));
}

void TWaveCaptureRms::SetFormat(const TWaveFormatEx &aFormat)
{
    TWaveCaptureAnalyser::SetFormat(aFormat);
    // The product is formed in 64 bits, since at 48 kHz it would pass 32 bits for times above
    // about 89 seconds. 48000 Hz and 1000 ms give 48000 frames. A new measuring time takes effect
    // at the next SetFormat.
    fiAccuSamples = std::int32_t(std::uint64_t(fFormat.nSamplesPerSec) * FnMeasureTime / 1000);
    fiRmsAccuCounter = 0;
    fRmsAccu.assign(fFormat.nChannels, 0.0);
    FRmsValues.assign(fFormat.nChannels, 0);
}

// The frame counter and the sums outlive the call, so a window may span several blocks and one
// block may end several windows. For a two-frame window with samples 3 and 4 the result is sqrt(25
// / 2) = 3.54, rounded to 4.
bool TWaveCaptureRms::Write(const std::uint8_t *pData, std::uint32_t nFrameCount)
{
    const std::uint32_t channels = fFormat.nChannels;
    for (std::uint32_t frame = 0; frame < nFrameCount; ++frame) {
        ++fiRmsAccuCounter;
        const bool windowEnds = fiRmsAccuCounter >= fiAccuSamples;
        for (std::uint32_t c = 0; c < channels; ++c) {
            const double s = Sample(pData, frame, c);
            fRmsAccu[c] += s * s;
            if (windowEnds) {
                // Round to nearest with ties to even, the default rounding mode.
                FRmsValues[c] = std::int32_t(std::nearbyint(std::sqrt(fRmsAccu[c] / fiRmsAccuCounter)));
                PostMsg(cWmAudioWave1, c, FRmsValues[c]);
                fRmsAccu[c] = 0.0;
            }
        }
        // Cleared after the channel loop, because every channel divides by the same count.
        if (windowEnds)
            fiRmsAccuCounter = 0;
    }
    return true;
}

// Must be called before SetFormat, which compares the number of values with the channel count. The
// same holds for the thresholds.
void TWaveCaptureAvg::InitOffsets(const QString &aCsv)
{
    fOffsets = ParseIntegers(aCsv);
}

void TWaveCaptureAvg::InitThresholds(const QString &aCsv)
{
    fThresholds = ParseIntegers(aCsv);
}

void TWaveCaptureAvg::SetFormat(const TWaveFormatEx &aFormat)
{
    TWaveCaptureAnalyser::SetFormat(aFormat);
    // Restores the default limit, so a lower one has to be set after this call.
    fMaxSampleAccu = 0xFFFFFFFFFFFF7FFFull;
    const int channels = fFormat.nChannels;
    if (int(fOffsets.size()) != channels)
        throw Exception(QStringLiteral("Definied offset count %d differs from hardware channel count %d!"),
            { int(fOffsets.size()), channels });
    if (int(fThresholds.size()) != channels)
        throw Exception(QStringLiteral("Definied threshold count %d differs from hardware channel count %d!"),
            { int(fThresholds.size()), channels });
    FSampleAccu.assign(channels, 0);
    FSampleCounts.assign(channels, 0);
    FPeakValues.assign(channels, 0);
    fPeakUpdates.assign(channels, 0);
    FAverages.assign(channels, 0);
}

bool TWaveCaptureAvg::Write(const std::uint8_t *pData, std::uint32_t nFrameCount)
{
    const std::uint32_t channels = fFormat.nChannels;
    for (std::uint32_t frame = 0; frame < nFrameCount; ++frame) {
        for (std::uint32_t c = 0; c < channels; ++c) {
            // The offset is removed before the sign, so sample -20 with offset 10 has magnitude
            // 30.
            const std::int32_t m = std::abs(std::int32_t(Sample(pData, frame, c)) - fOffsets[c]);
            if (m > FPeakValues[c]) {
                FPeakValues[c] = m;
                ++fPeakUpdates[c];
            }
            // Magnitudes at or below the threshold add nothing but are still counted, which pulls
            // the average down. With threshold 5, magnitudes 3 and 9 give 9 / 2 = 4. The peak
            // above ignores the threshold.
            if (m > fThresholds[c])
                FSampleAccu[c] += std::uint64_t(std::uint32_t(m));
            FSampleCounts[c] += 1;
            FAverages[c] = std::int32_t(std::uint32_t(FSampleAccu[c] / FSampleCounts[c]));
            // Tested after the average is stored, so that value survives the reset, and the next
            // sample raises the count to 1 before it divides.
            if (FSampleAccu[c] > fMaxSampleAccu) {
                FSampleAccu[c] = 0;
                FSampleCounts[c] = 0;
                PostMsg(cWmAudioWave4, c, 0);
            }
        }
    }
    if (!HasWindow())
        return true;
    for (std::uint32_t c = 0; c < channels; ++c) {
        // However often the peak rose within the block, one message with its latest value goes
        // out.
        if (fPeakUpdates[c] > 0) {
            fPeakUpdates[c] = 0;
            PostMsg(cWmAudioWave3, c, FPeakValues[c]);
        }
        // The count is looked at just once per block: with 480-frame blocks and no reset it
        // matches at 2400, every fifth block. A count of 0 after a reset matches too.
        if (FSampleCounts[c] % 200 == 0)
            PostMsg(cWmAudioWave1, c, FAverages[c]);
    }
    return true;
}

void TWaveCapturePeak::SetFormat(const TWaveFormatEx &aFormat)
{
    TWaveCaptureAnalyser::SetFormat(aFormat);
    const int channels = fFormat.nChannels;
    fLastValues.assign(channels, 0);
    // The extremes start at the opposite ends of the range, so the first sample sets both. A step
    // of -1 marks a channel that has no previous sample yet.
    fMinValues.assign(channels, 2147483647);
    fMaxValues.assign(channels, -2147483647 - 1);
    fSampleDeltas.assign(channels, -1);
    fMinUpdates.assign(channels, 0);
    fMaxUpdates.assign(channels, 0);
    fSampleDeltaUpdates.assign(channels, 0);
}

bool TWaveCapturePeak::Write(const std::uint8_t *pData, std::uint32_t nFrameCount)
{
    const std::uint32_t channels = fFormat.nChannels;
    for (std::uint32_t frame = 0; frame < nFrameCount; ++frame) {
        for (std::uint32_t c = 0; c < channels; ++c) {
            const std::int32_t s = Sample(pData, frame, c);
            // The first sample has nothing to be compared with, so it only opens the measurement
            // with a step of 0.
            if (fSampleDeltas[c] < 0) {
                fSampleDeltas[c] = 0;
            } else {
                // The last sample is kept between calls, so a jump across a block boundary counts.
                // Samples 100, 150, 90 give steps 50 and 60, and both are posted as new maxima.
                const std::int32_t d = std::abs(fLastValues[c] - s);
                if (d > fSampleDeltas[c]) {
                    fSampleDeltas[c] = d;
                    ++fSampleDeltaUpdates[c];
                    PostMsg(cWmAudioWave4, c, d);
                }
            }
            fLastValues[c] = s;
            if (s < fMinValues[c]) {
                fMinValues[c] = s;
                ++fMinUpdates[c];
            }
            if (s > fMaxValues[c]) {
                fMaxValues[c] = s;
                ++fMaxUpdates[c];
            }
        }
    }
    if (!HasWindow())
        return true;
    // Minimum and maximum are reported once per block with their final values, unlike the steps,
    // which are posted inside the loop.
    for (std::uint32_t c = 0; c < channels; ++c) {
        if (fMinUpdates[c] > 0) {
            fMinUpdates[c] = 0;
            PostMsg(cWmAudioWave2, c, fMinValues[c]);
        }
        if (fMaxUpdates[c] > 0) {
            fMaxUpdates[c] = 0;
            PostMsg(cWmAudioWave3, c, fMaxValues[c]);
        }
    }
    return true;
}
