/*
 * Supplies playback blocks from a WAVE image in memory or from a computed sine. For a file,
 * loading walks the chunks, records the format and leaves the stream position on the first sample;
 * SetFormat then checks the device against that format, and Read advances the same position. The
 * synthesizer instead adopts the device's format and derives samples from a running frame count.
 * Both signal the end through Read's result.
 */
#include "devices/audio/WaveRender.h"

#include "foundation/Msg.h"

#include <QFile>

#include <cmath>
#include <cstring>
#include <numbers>

namespace {

// Chunk identifiers compare byte for byte, the blank in "fmt " included.
bool IsId(const char *aId, const char *aExpected)
{
    return std::memcmp(aId, aExpected, 4) == 0;
}

// The length is given because a chunk identifier has no terminating zero.
QString IdText(const char *aId)
{
    return QString::fromLatin1(aId, 4);
}

// Reads over the file's bytes; a field that would run past the end raises
// the error naming its chunk, so no read ever leaves the buffer.
class TChunkReader
{
public:
    // Works on the caller's stream by reference, so every read moves the position that playback
    // later starts from.
    explicit TChunkReader(TMemoryStream &aData)
        : FData(aData)
    {
    }

    qsizetype Remaining() const { return FData.Size() - FData.Position; }
    const char *Here() const { return FData.Data.constData() + FData.Position; }

    void Need(qsizetype iBytes, const char *aChunk) const
    {
        if (iBytes > Remaining())
            throw Exception(QStringLiteral("Wave Chunk \"%s\" exceeds the end of the file!"), { IdText(aChunk) });
    }
    void Read(void *pTarget, qsizetype iBytes, const char *aChunk)
    {
        Need(iBytes, aChunk);
        std::memcpy(pTarget, Here(), size_t(iBytes));
        FData.Position += iBytes;
    }
    // Built from single bytes, low byte first, so the result does not depend on the host's byte
    // order.
    std::uint32_t ReadU32(const char *aChunk)
    {
        std::uint8_t bytes[4];
        Read(bytes, 4, aChunk);
        return std::uint32_t(bytes[0]) | (std::uint32_t(bytes[1]) << 8) | (std::uint32_t(bytes[2]) << 16)
            | (std::uint32_t(bytes[3]) << 24);
    }
    // Does not check the range itself; call Need for the same size first.
    void Skip(qsizetype iBytes) { FData.Position += iBytes; }

private:
    TMemoryStream &FData;
};

} // namespace

void TWaveRenderFile::Load(const QString &sFileName)
{
    QFile file(sFileName);
    if (!file.open(QIODevice::ReadOnly))
        throw Exception(QStringLiteral("Cannot open file \"%s\". %s"), { sFileName, file.errorString() });
    LoadFromBytes(file.readAll());
}

void TWaveRenderFile::LoadFromBytes(const QByteArray &aBytes)
{
    fData.Data = aBytes;
    fData.Position = 0;
    fFormat = TWaveFormatEx();
    fnDataStartPos = 0;
    fnDataEndPos = 0;
    TChunkReader reader(fData);
    // A tag needs content after it, so four or fewer left-over bytes end the walk without an
    // error.
    while (fData.Position < fData.Size() - 4) {
        char id[4];
        reader.Read(id, 4, "RIFF");
        if (IsId(id, "RIFF")) {
            // The stated RIFF size is read past and not used; the limits come from the bytes
            // really present.
            reader.ReadU32("RIFF");
            char form[4];
            reader.Read(form, 4, "RIFF");
            if (!IsId(form, "WAVE"))
                throw Exception(
                    QStringLiteral("Invalid RIFF type \"%s\" instead of \"%s\"!"), { IdText(form), "WAVE" });
        } else if (IsId(id, "fmt ")) {
            const std::uint32_t size = reader.ReadU32(id);
            reader.Need(qsizetype(size), id);
            // The record holds 18 bytes; a longer chunk (an extensible
            // header) is skipped as a whole.
            std::memcpy(&fFormat, reader.Here(), std::min<size_t>(size, sizeof(fFormat)));
            reader.Skip(qsizetype(size));
        } else {
            if (!IsId(id, "data"))
                throw Exception(QStringLiteral("Wave Chunk \"%s\" is not supported!"), { IdText(id) });
            const std::uint32_t size = reader.ReadU32(id);
            reader.Need(qsizetype(size), id);
            // The walk stops here with the position on the first sample, so a format chunk placed
            // after the data is not read.
            fnDataStartPos = std::uint32_t(fData.Position);
            fnDataEndPos = fnDataStartPos + size;
            return;
        }
    }
    // No data chunk: the first Read reports the end.
    fData.Position = fData.Size();
    fnDataEndPos = std::uint32_t(fData.Size());
}

// Keeps the file's own format and adopts nothing from the device. The format tag is not compared,
// as an adapted extensible format keeps a tag of its own.
void TWaveRenderFile::SetFormat(const TWaveFormatEx &aFormat)
{
    struct TField {
        std::uint32_t fiHw, fiWave;
        const char *fsMessage;
    };
    const TField fields[] = {
        { aFormat.nChannels, fFormat.nChannels, "Different channel count HW=%d <> %d=Wave" },
        { aFormat.nSamplesPerSec, fFormat.nSamplesPerSec, "Different samples rate HW=%d <> %d=Wave" },
        { aFormat.nAvgBytesPerSec, fFormat.nAvgBytesPerSec, "Different buffer estimation HW=%d <> %d=Wave" },
        { aFormat.nBlockAlign, fFormat.nBlockAlign, "Different frame data size HW=%d <> %d=Wave" },
        { aFormat.wBitsPerSample, fFormat.wBitsPerSample, "Different bits rate HW=%d <> %d=Wave" },
    };
    for (const TField &field : fields)
        if (field.fiHw != field.fiWave)
            throw Exception(QString::fromLatin1(field.fsMessage),
                { static_cast<long long>(field.fiHw), static_cast<long long>(field.fiWave) });
}

// A block is delivered whole or not at all. If 480 frames of 4 bytes are asked for, 1920 bytes
// must remain before the data end; otherwise the position stays put and the end is reported.
std::int32_t TWaveRenderFile::Read(std::uint8_t *pData, std::uint32_t nFrameCount)
{
    const qint64 bytes = qint64(nFrameCount) * fFormat.nBlockAlign;
    // A file without a format record has no frames to play.
    if (fFormat.nBlockAlign == 0 || fData.Position + bytes > qint64(fnDataEndPos))
        return crEndOfWave;
    std::memcpy(pData, fData.Data.constData() + fData.Position, size_t(bytes));
    fData.Position += bytes;
    return crMoreFrames;
}

void TWaveRenderSynthesizer::SetFormat(const TWaveFormatEx &aFormat)
{
    fFormat = aFormat;
    // One percent below full scale: 16 bits give 32768 * 0.99 = 32440.32, so the peaks stay inside
    // the signed range.
    ffApplitude = std::ldexp(1.0, aFormat.wBitsPerSample - 1) * 0.99;
    fiBytePerSample = aFormat.wBitsPerSample / 8;
}

std::int32_t TWaveRenderSynthesizer::Read(std::uint8_t *pData, std::uint32_t nFrameCount)
{
    // Checked before a block is made, so the last block is played in full. With a duration of 25
    // ms and 10 ms blocks, three are delivered and the fourth call ends. Clearing both counters
    // lets the next call start the tone afresh.
    if (FdwDuration > 0 && fdwMilliseconds >= FdwDuration) {
        fdwMilliseconds = 0;
        fdwPlayedFrames = 0;
        return crEndOfWave;
    }
    const size_t byteCount = size_t(nFrameCount) * fFormat.nBlockAlign;
    std::vector<std::uint8_t> scratch;
    scratch.reserve(byteCount);
    const long double twoPiF = 2.0L * std::numbers::pi_v<long double> * FdwFrequency;
    for (std::uint32_t k = 0; k < nFrameCount; ++k) {
        // The phase comes from the absolute frame number, so the wave continues smoothly across
        // blocks and rounding errors do not add up. At 1000 Hz and 48000 frames a second, frame 12
        // is a quarter period and yields 32440.
        const long double phase = twoPiF * static_cast<long double>(fdwPlayedFrames + k) / fFormat.nSamplesPerSec;
        const auto value = static_cast<std::int64_t>(std::trunc(std::sin(phase) * ffApplitude));
        // Every channel gets the same value, low byte first.
        for (unsigned channel = 0; channel < fFormat.nChannels; ++channel)
            for (int b = 0; b < fiBytePerSample; ++b)
                scratch.push_back(std::uint8_t(std::uint64_t(value) >> (8 * b)));
    }
    // Catches a format whose block align does not equal channels times bytes per sample, before
    // anything is copied to pData.
    if (scratch.size() != byteCount)
        throw Exception(QStringLiteral("TWaveSynthesizer.Read: ms.Size <> nByteCount"));
    std::memcpy(pData, scratch.data(), byteCount);
    fdwMilliseconds = std::uint64_t(double(nFrameCount) * 1000.0 / fFormat.nSamplesPerSec + double(fdwMilliseconds));
    // Advanced after the loop, which adds k to the count at the block's start.
    fdwPlayedFrames += nFrameCount;
    return crMoreFrames;
}
