// Wave formats, the WAVE reader and writer, the sine source and the three
// analysers, without an audio server.

#include "RaisedText.h"
#include "RecordingWindow.h"
#include "TestSupport.h"
#include "WaveFiles.h"

#include "devices/audio/WaveCapture.h"
#include "devices/audio/WaveRender.h"
#include "foundation/Msg.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstring>
#include <tuple>

using namespace WaveFiles;

namespace {

// --- mix format adaptation

TEST(AdaptHwFormat, FloatBecomesSixteenBitPcm)
{
    // Stereo float with 4 bytes per sample: a frame is 8 bytes and a second 384000. The call
    // rewrites the record in place; channels and rate stay, while the derived fields follow the
    // new sample size: 2 x 2 = 4 bytes and 4 x 48000 = 192000.
    TWaveFormatEx format;
    format.wFormatTag = cWaveFormatIeeeFloat;
    format.nChannels = 2;
    format.nSamplesPerSec = 48000;
    format.wBitsPerSample = 32;
    format.nBlockAlign = 8;
    format.nAvgBytesPerSec = 384000;
    TWaveBase::AdaptHwFormat(&format);
    EXPECT_EQ(format.wFormatTag, cWaveFormatPcm);
    EXPECT_EQ(format.nChannels, 2);
    EXPECT_EQ(format.nSamplesPerSec, 48000u);
    EXPECT_EQ(format.wBitsPerSample, 16);
    EXPECT_EQ(format.nBlockAlign, 4);
    EXPECT_EQ(format.nAvgBytesPerSec, 192000u);
}

TEST(AdaptHwFormat, ExtensibleFloatKeepsItsTagWithThePcmSubFormat)
{
    // The frame size and the byte rate are not set here, so the values expected below must come
    // from the call: 6 channels x 2 bytes = 12, and 12 x 44100 = 529200.
    TWaveFormatExtensible format;
    format.Format.wFormatTag = cWaveFormatExtensible;
    format.Format.nChannels = 6;
    format.Format.nSamplesPerSec = 44100;
    format.Format.wBitsPerSample = 32;
    format.Format.cbSize = 22;
    format.wValidBitsPerSample = 32;
    format.dwChannelMask = 0x3F;
    format.SubFormat = cSubFormatIeeeFloat;
    // Only the inner Format is passed. On the extensible tag the function goes on to the fields
    // behind it, so the pointer must belong to a complete TWaveFormatExtensible.
    TWaveBase::AdaptHwFormat(&format.Format);
    EXPECT_EQ(format.Format.wFormatTag, cWaveFormatExtensible);
    EXPECT_EQ(format.SubFormat, cSubFormatPcm);
    EXPECT_EQ(format.wValidBitsPerSample, 16);
    EXPECT_EQ(format.dwChannelMask, 0x3Fu);
    EXPECT_EQ(format.Format.wBitsPerSample, 16);
    EXPECT_EQ(format.Format.nBlockAlign, 12);
    EXPECT_EQ(format.Format.nAvgBytesPerSec, 12u * 44100);
    // The identifiers sit where the record's byte offsets say.
    const auto *bytes = reinterpret_cast<const std::uint8_t *>(&format);
    // The plain record takes 18 bytes, followed by the valid bits at 18, the channel mask at 20
    // and the sub format at 24. Any padding between the fields would shift these positions.
    EXPECT_EQ(bytes[18], 16);
    EXPECT_EQ(std::memcmp(bytes + 24, cSubFormatPcm.data(), 16), 0);
}

TEST(AdaptHwFormat, RefusesEveryOtherFormat)
{
    // Plain PCM is refused as well, even when it already has 16 bits: only the two float forms are
    // adapted. An extensible format with another sub format gets a message of its own.
    TWaveFormatEx pcm = Pcm16(2, 48000);
    EXPECT_EQ(RaisedText([&] { TWaveBase::AdaptHwFormat(&pcm); }), "Device format 0x1 not supported!");
    TWaveFormatEx alaw = Pcm16(1, 8000);
    alaw.wFormatTag = 6;
    EXPECT_EQ(RaisedText([&] { TWaveBase::AdaptHwFormat(&alaw); }), "Device format 0x6 not supported!");
    TWaveFormatExtensible extensiblePcm;
    extensiblePcm.Format.wFormatTag = cWaveFormatExtensible;
    extensiblePcm.SubFormat = cSubFormatPcm;
    EXPECT_EQ(
        RaisedText([&] { TWaveBase::AdaptHwFormat(&extensiblePcm.Format); }), "Unsupported extensible wave format!");
}

// --- WAVE reader

struct TReadCase {
    // Becomes part of the test's name, so it must be unique and made of letters, digits and
    // underscores.
    const char *fsName;
    QByteArray fBytes;
    const char *fsError; // null: loads
    // Offset of the first sample byte in the file, 0 when there is no data chunk.
    std::uint32_t fiDataStart;
    // Offset just behind the last sample byte.
    std::uint32_t fiDataEnd;
};

// The positions follow from the layout. Fmt16 has 12 bytes of RIFF header, 8 + 16 of format chunk
// and 8 of data header, so the data starts at 44 and its 8 bytes end at 52. A format body of 18
// bytes moves this to 46 and 54, one of 40 bytes to 68 and 76.
std::vector<TReadCase> ReadCases()
{
    const TWaveFormatEx stereo = Pcm16(2, 48000);
    const QByteArray fmt16 = Chunk("fmt ", FormatBody(stereo));
    const QByteArray frames = Samples({ 1, -1, 2, -2 });
    const QByteArray data = Chunk("data", frames);
    QByteArray extensible = FormatBody(stereo, 40);
    // The low byte of cbSize: 22 bytes follow the first 18, which makes 40.
    extensible[16] = 22;
    // Both broken chunks are put together by hand, since Chunk would write their true size. Here
    // 100 bytes are announced and 8 follow; in the next one 64 are announced and 16 follow.
    QByteArray pastEnd = Riff(fmt16) + "data" + U32(100) + frames;
    QByteArray fmtPastEnd = Riff(QByteArray("fmt ") + U32(64) + FormatBody(stereo));
    // An unknown chunk is an error before the data but goes unnoticed after it, as the walk ends
    // at the data chunk. An empty file and one without data load without an error. The truncated
    // header passes its length of 10 because the literal contains zero bytes.
    return {
        { "Fmt16", Riff(fmt16 + data), nullptr, 44, 52 },
        { "Fmt18", Riff(Chunk("fmt ", FormatBody(stereo, 18)) + data), nullptr, 46, 54 },
        { "Fmt40TakesEighteenBytesAndSkipsTheRest", Riff(Chunk("fmt ", extensible) + data), nullptr, 68, 76 },
        { "ListBetweenFmtAndData", Riff(fmt16 + Chunk("LIST", "INFOISFT")) + data,
            "Wave Chunk \"LIST\" is not supported!", 0, 0 },
        { "OtherRiffType", Riff(fmt16 + data, "AVI "), "Invalid RIFF type \"AVI \" instead of \"WAVE\"!", 0, 0 },
        { "IdentifiersAreCaseSensitive", Riff(Chunk("FMT ", FormatBody(stereo)) + data),
            "Wave Chunk \"FMT \" is not supported!", 0, 0 },
        { "FmtSizePastTheEnd", fmtPastEnd, "Wave Chunk \"fmt \" exceeds the end of the file!", 0, 0 },
        { "DataSizePastTheEnd", pastEnd, "Wave Chunk \"data\" exceeds the end of the file!", 0, 0 },
        { "TruncatedRiffHeader", QByteArray("RIFF\0\0\0\0WA", 10), "Wave Chunk \"RIFF\" exceeds the end of the file!",
            0, 0 },
        { "NoDataChunk", Riff(fmt16), nullptr, 0, 36 },
        { "EmptyFile", QByteArray(), nullptr, 0, 0 },
        { "TrailingListAfterDataIsNotPlayed", Riff(fmt16 + data + Chunk("LIST", "INFOISFT")), nullptr, 44, 52 },
    };
}

class WaveFileRead : public testing::TestWithParam<TReadCase>
{
};

TEST_P(WaveFileRead, WalksTheChunks)
{
    const TReadCase &row = GetParam();
    TWaveRenderFile wave;
    // For an error row only the message counts; its two positions are not looked at.
    if (row.fsError) {
        EXPECT_EQ(RaisedText([&] { wave.LoadFromBytes(row.fBytes); }), row.fsError);
        return;
    }
    ASSERT_NO_THROW(wave.LoadFromBytes(row.fBytes));
    EXPECT_EQ(wave.DataStartPos(), row.fiDataStart);
    EXPECT_EQ(wave.DataEndPos(), row.fiDataEnd);
    if (row.fiDataStart == 0) {
        // Without a data chunk the first read reports the end.
        std::uint8_t frame[4];
        EXPECT_EQ(wave.Read(frame, 1), TWaveRender::crEndOfWave);
        return;
    }
    EXPECT_EQ(wave.WaveFormat().nChannels, 2);
    EXPECT_EQ(wave.WaveFormat().nSamplesPerSec, 48000u);
    // The format has to be agreed before the first Read.
    ASSERT_NO_THROW(wave.SetFormat(Pcm16(2, 48000)));
    std::int16_t samples[4] = {};
    // Two frames of 4 bytes use up all 8 data bytes, and the read still reports more frames. The
    // end is reported only by the next read, which finds nothing left.
    EXPECT_EQ(wave.Read(reinterpret_cast<std::uint8_t *>(samples), 2), TWaveRender::crMoreFrames);
    EXPECT_EQ(samples[0], 1);
    EXPECT_EQ(samples[3], -2);
    EXPECT_EQ(wave.Read(reinterpret_cast<std::uint8_t *>(samples), 1), TWaveRender::crEndOfWave);
}

INSTANTIATE_TEST_SUITE_P(Rows, WaveFileRead, testing::ValuesIn(ReadCases()),
    [](const testing::TestParamInfo<TReadCase> &aInfo) { return std::string(aInfo.param.fsName); });

TEST(WaveFilePlay, AShortTailStaysUnplayed)
{
    TWaveRenderFile wave;
    // Three mono frames read in pairs: the first read gets 10 and 20. The second finds one frame
    // where two are asked for and reports the end, so 30 is never played.
    wave.LoadFromBytes(Riff(Chunk("fmt ", FormatBody(Pcm16(1, 8000))) + Chunk("data", Samples({ 10, 20, 30 }))));
    wave.SetFormat(Pcm16(1, 8000));
    std::int16_t samples[2] = {};
    EXPECT_EQ(wave.Read(reinterpret_cast<std::uint8_t *>(samples), 2), TWaveRender::crMoreFrames);
    EXPECT_EQ(samples[1], 20);
    EXPECT_EQ(wave.Read(reinterpret_cast<std::uint8_t *>(samples), 2), TWaveRender::crEndOfWave);
}

TEST(WaveFilePlay, AMissingFileRaisesTheFileError)
{
    TWaveRenderFile wave;
    const QString text = RaisedText([&] { wave.Load("/nonexistent/tone.wav"); });
    // Only the start is compared, since the reason that follows the file name is not fixed here.
    EXPECT_TRUE(text.startsWith("Cannot open file \"/nonexistent/tone.wav\". ")) << text.toStdString();
}

// --- format check

struct TCheckCase {
    const char *fsName;
    // The format written into the file's header; the endpoint is the same for all rows.
    TWaveFormatEx fFile;
    // Null when the format must be accepted.
    const char *fsError;
};

std::vector<TCheckCase> CheckCases()
{
    // Starting from the endpoint's own format, each of these changes one property. The first two
    // rows of the table also fix the order of the comparison: 1 channel at 44100 Hz is reported
    // for its channels, and 2 channels at 44100 Hz for the rate although the byte rate differs as
    // well.
    TWaveFormatEx avg = Pcm16(2, 48000);
    avg.nAvgBytesPerSec = 1;
    TWaveFormatEx block = Pcm16(2, 48000);
    block.nBlockAlign = 8;
    TWaveFormatEx bits = Pcm16(2, 48000);
    bits.wBitsPerSample = 24;
    TWaveFormatEx tagAndSize = Pcm16(2, 48000);
    tagAndSize.wFormatTag = cWaveFormatExtensible;
    tagAndSize.cbSize = 22;
    return {
        { "ChannelsBeforeRate", Pcm16(1, 44100), "Different channel count HW=2 <> 1=Wave" },
        { "Rate", Pcm16(2, 44100), "Different samples rate HW=48000 <> 44100=Wave" },
        { "BytesPerSecond", avg, "Different buffer estimation HW=192000 <> 1=Wave" },
        { "FrameSize", block, "Different frame data size HW=4 <> 8=Wave" },
        { "Bits", bits, "Different bits rate HW=16 <> 24=Wave" },
        { "TagAndExtensionSizeAreNotCompared", tagAndSize, nullptr },
    };
}

class WaveFileFormatCheck : public testing::TestWithParam<TCheckCase>
{
};

TEST_P(WaveFileFormatCheck, ComparesWithTheEndpoint)
{
    const TCheckCase &row = GetParam();
    TWaveRenderFile wave;
    // The format body has 18 bytes so that cbSize gets into the file too; the last row depends on
    // that.
    wave.LoadFromBytes(Riff(Chunk("fmt ", FormatBody(row.fFile, 18)) + Chunk("data", Samples({ 0, 0 }))));
    const TWaveFormatEx endpoint = Pcm16(2, 48000);
    if (row.fsError)
        EXPECT_EQ(RaisedText([&] { wave.SetFormat(endpoint); }), row.fsError);
    else
        EXPECT_NO_THROW(wave.SetFormat(endpoint));
}

INSTANTIATE_TEST_SUITE_P(Rows, WaveFileFormatCheck, testing::ValuesIn(CheckCases()),
    [](const testing::TestParamInfo<TCheckCase> &aInfo) { return std::string(aInfo.param.fsName); });

// --- sine

std::vector<std::int16_t> SineFrames(TWaveRenderSynthesizer &aWave, std::uint32_t iFrames, std::int32_t &iResult)
{
    // One 16-bit value per channel and frame. SetFormat must have been called before, as the
    // buffer's size depends on the channel count.
    std::vector<std::int16_t> samples(size_t(iFrames) * aWave.WaveFormat().nChannels);
    // Read counts in frames, not in bytes or single samples.
    iResult = aWave.Read(reinterpret_cast<std::uint8_t *>(samples.data()), iFrames);
    return samples;
}

TEST(WaveRenderSynthesizer, SineOfAThousandHertzAtFortyEightKilohertz)
{
    // No frequency is set, so the default of 1000 Hz applies: 48000 / 1000 = 48 frames make one
    // period.
    TWaveRenderSynthesizer wave;
    wave.SetFormat(Pcm16(2, 48000));
    // This is 0.99 x 32768, a little below full scale.
    EXPECT_DOUBLE_EQ(wave.Amplitude(), 32440.32);
    std::int32_t result = -1;
    const std::vector<std::int16_t> samples = SineFrames(wave, 48, result);
    EXPECT_EQ(result, TWaveRender::crMoreFrames);
    EXPECT_EQ(samples[0], 0);
    // Channels are interleaved: in stereo, frame n is at 2n and 2n + 1.
    EXPECT_EQ(samples[1], 0);
    // Frame 12 is the crest, the same on every channel.
    EXPECT_EQ(samples[24], 32440);
    EXPECT_EQ(samples[25], 32440);
    // sin(pi/24) x 32440.32 = 4234.27; truncation goes toward zero on both sides.
    EXPECT_EQ(samples[2], 4234);
    // Frame 25 lies just past the half period, where the value is -4234.27. Rounding down would
    // give -4235, so this tells truncation from it. Frame 36 is the trough.
    EXPECT_EQ(samples[2 * 25], -4234);
    EXPECT_EQ(samples[2 * 36], -32440);
}

TEST(WaveRenderSynthesizer, PhaseRunsOnAcrossReads)
{
    TWaveRenderSynthesizer wave;
    wave.SetFormat(Pcm16(1, 48000));
    std::int32_t result = -1;
    // Twelve frames are a quarter of a period, so the next frame must be the crest. A phase that
    // restarted with each read would give 0 there.
    SineFrames(wave, 12, result);
    EXPECT_EQ(SineFrames(wave, 1, result)[0], 32440);
    EXPECT_EQ(wave.PlayedFrames(), 13u);
}

TEST(WaveRenderSynthesizer, WithoutDurationNeverEnds)
{
    TWaveRenderSynthesizer wave;
    wave.SetFormat(Pcm16(2, 48000));
    std::int32_t result = 0;
    // Twenty reads of one second each; the loop leaves early if an end is reported.
    for (int i = 0; i < 20 && result == TWaveRender::crMoreFrames; ++i)
        SineFrames(wave, 48000, result);
    EXPECT_EQ(result, TWaveRender::crMoreFrames);
    EXPECT_EQ(wave.PlayedMilliseconds(), 20000u);
}

TEST(WaveRenderSynthesizer, DurationIsCheckedAtTheStartOfEachRead)
{
    TWaveRenderSynthesizer wave;
    wave.SetFrequency(440);
    wave.SetDuration(300);
    wave.SetFormat(Pcm16(1, 44100));
    std::int32_t result = 0;
    std::uint64_t frames = 0;
    int reads = 0;
    // 441 frames are 10 ms: the thirty-first read reports the end.
    while (result == TWaveRender::crMoreFrames && reads < 100) {
        // The limit of 100 reads keeps a tone that never ends from hanging the test.
        SineFrames(wave, 441, result);
        if (result == TWaveRender::crMoreFrames)
            frames += 441;
        ++reads;
    }
    // 300 ms at 44100 Hz are 13230 frames, exactly 30 reads of 441. A read is never cut short, so
    // a duration that is no multiple of the read size would run on to the end of its last read.
    EXPECT_EQ(reads, 31);
    EXPECT_GE(frames, 300u * 44100 / 1000);
    // The end resets the counters: a further read starts the tone again.
    EXPECT_EQ(wave.PlayedFrames(), 0u);
    SineFrames(wave, 441, result);
    EXPECT_EQ(result, TWaveRender::crMoreFrames);
}

// --- recorder

TEST(WaveCaptureStream, WritesTheHeaderAndSizesAndSavesTheFile)
{
    QTemporaryDir dir;
    TWaveCaptureStream wave;
    EXPECT_EQ(wave.MaxSize(), 25000000u);
    wave.SetFileName(dir.filePath("take.wav"));
    TWaveFormatEx endpoint = Pcm16(2, 48000);
    // The endpoint's extensible tag must not get into the file: the expected header has the PCM
    // tag and a format body of 18 bytes.
    endpoint.wFormatTag = cWaveFormatExtensible;
    wave.SetFormat(endpoint);
    const QByteArray frames = Samples({ 100, -100, 200, -200 });
    EXPECT_TRUE(wave.Write(reinterpret_cast<const std::uint8_t *>(frames.constData()), 2));
    EXPECT_TRUE(wave.Write(nullptr, 1)); // a silent block
    wave.Complete();
    TWaveFormatEx header = Pcm16(2, 48000);
    // Three frames of 4 bytes make 12 data bytes. The RIFF size is the 46 header bytes plus these
    // 12, less the 8 of its own id and size: 50.
    const QByteArray expected = QByteArray("RIFF") + U32(46 + 12 - 8) + "WAVE" + "fmt " + U32(18)
        + QByteArray(reinterpret_cast<const char *>(&header), 18) + "data" + U32(12) + frames + QByteArray(4, '\0');
    // Compared as hex text, so that a failure shows readable bytes.
    EXPECT_EQ(wave.Data().toHex().toStdString(), expected.toHex().toStdString());
    EXPECT_EQ(TestSupport::ReadFile(dir.filePath("take.wav")), expected);
    // What the recorder writes, the player reads.
    TWaveRenderFile player;
    player.Load(dir.filePath("take.wav"));
    EXPECT_NO_THROW(player.SetFormat(Pcm16(2, 48000)));
    EXPECT_EQ(player.DataEndPos() - player.DataStartPos(), 12u);
}

TEST(WaveCaptureStream, StopsAtTheFirstBlockThatReachesTheLimit)
{
    TWaveCaptureStream wave;
    // The limit includes the 46 header bytes. The first 4-byte frame brings the size to 50 and
    // passes; the second reaches 54 and returns false, which tells the caller to stop.
    wave.SetMaxSize(46 + 8);
    wave.SetFormat(Pcm16(2, 48000));
    EXPECT_TRUE(wave.Write(nullptr, 1));
    EXPECT_FALSE(wave.Write(nullptr, 1));
    // A limit of 0 means no limit.
    wave.SetMaxSize(0);
    EXPECT_TRUE(wave.Write(nullptr, 1000));
}

TEST(WaveCaptureStream, AnEmptyRecordingFailsAndWritesNoFile)
{
    QTemporaryDir dir;
    TWaveCaptureStream wave;
    wave.SetFileName(dir.filePath("empty.wav"));
    wave.SetFormat(Pcm16(2, 48000));
    // With a format but no frames there is nothing to complete: the raise comes before the file is
    // created.
    EXPECT_EQ(RaisedText([&] { wave.Complete(); }), "Wave header update failed!");
    EXPECT_FALSE(QFile::exists(dir.filePath("empty.wav")));
}

TEST(WaveCaptureStream, AFileThatCannotBeWrittenRaises)
{
    TWaveCaptureStream wave;
    wave.SetFileName("/nonexistent/folder/take.wav");
    wave.SetFormat(Pcm16(1, 8000));
    // One frame is needed to get past the check for an empty recording, so that Complete reaches
    // the file.
    wave.Write(nullptr, 1);
    EXPECT_TRUE(RaisedText([&] { wave.Complete(); }).startsWith("Cannot create file \"/nonexistent/folder/take.wav\""));
}

// --- analysers

TEST(WaveCaptureAnalyser, OnlySixteenBitSamples)
{
    // The number in brackets is the sample size that was refused. No window is needed, as
    // SetFormat raises before anything could be posted.
    TWaveFormatEx eightBit = Pcm16(1, 8000);
    eightBit.wBitsPerSample = 8;
    TWaveCaptureRms rms(nullptr);
    EXPECT_EQ(RaisedText([&] { rms.SetFormat(eightBit); }), "Only 16 bits per sample are supported! (8)");
    TWaveCapturePeak peak(nullptr);
    EXPECT_EQ(RaisedText([&] { peak.SetFormat(eightBit); }), "Only 16 bits per sample are supported! (8)");
}

bool WriteBytes(TWaveCapture &aWave, const QByteArray &aBytes)
{
    // Turns a byte count into frames. The format must be set first, and the bytes should be whole
    // frames, since a remainder is dropped by the division.
    return aWave.Write(reinterpret_cast<const std::uint8_t *>(aBytes.constData()),
        std::uint32_t(aBytes.size() / aWave.WaveFormat().nBlockAlign));
}

TEST(WaveCaptureRms, PostsOneValuePerChannelForEveryWindow)
{
    // Shared with the analyser, so the test can read the posts while the analyser still writes to
    // it.
    auto window = std::make_shared<TRecordingWindow>();
    TWaveCaptureRms wave(window);
    wave.SetMeasureTime(400);
    wave.SetFormat(Pcm16(2, 48000));
    // 400 ms at 48000 Hz are 19200 samples for each channel.
    EXPECT_EQ(wave.AccuSamples(), 19200);
    // A full-scale square wave, in blocks as a stream hands them.
    const QByteArray high = Repeat({ 32767, -32767 }, 240);
    const QByteArray low = Repeat({ -32767, 32767 }, 240);
    // 79 blocks of 240 frames are 18960, one block short of the window, so nothing may have been
    // posted yet.
    for (int block = 0; block < 79; ++block)
        EXPECT_TRUE(WriteBytes(wave, block % 2 ? low : high));
    EXPECT_TRUE(window->fPosts.empty());
    WriteBytes(wave, low);
    ASSERT_EQ(window->fPosts.size(), 2u); // 80 blocks of 240 frames: one window
    // Swapping the sign changes no square, so the RMS of this wave equals its amplitude. The
    // second element is the channel.
    EXPECT_EQ(window->fPosts[0], TRecordingWindow::TPost(cWmAudioWave1, 0, 32767));
    EXPECT_EQ(window->fPosts[1], TRecordingWindow::TPost(cWmAudioWave1, 1, 32767));
    EXPECT_EQ(wave.RmsValues(), TChannelValue({ 32767, 32767 }));
    // Windows run back to back; a partial window is not reported.
    for (int block = 0; block < 160 + 79; ++block)
        WriteBytes(wave, high);
    // The 239 further blocks hold two full windows and 79 blocks of a third: 2 x 2 new posts on
    // top of the first 2.
    EXPECT_EQ(window->fPosts.size(), 6u);
}

TEST(WaveCaptureRms, RoundsHalfwayValuesToEven)
{
    auto window = std::make_shared<TRecordingWindow>();
    TWaveCaptureRms wave(window);
    // 4 ms at 1000 Hz make a window of four frames, which the single block below fills.
    wave.SetMeasureTime(4);
    wave.SetFormat(Pcm16(2, 1000));
    // Mean squares 25/4 and 49/4: RMS 2.5 and 3.5.
    WriteBytes(wave, Samples({ 5, 7, 0, 0, 0, 0, 0, 0 }));
    ASSERT_EQ(window->fPosts.size(), 2u);
    // Channel 0 is the one that decides: 2.5 becomes 2, where rounding halves up would give 3. For
    // 3.5 both ways give 4.
    EXPECT_EQ(std::get<2>(window->fPosts[0]), 2);
    EXPECT_EQ(std::get<2>(window->fPosts[1]), 4);
}

TEST(WaveCaptureAvg, AveragesMagnitudesAboveTheThreshold)
{
    auto window = std::make_shared<TRecordingWindow>();
    TWaveCaptureAvg wave(window);
    // One entry per channel, given before SetFormat, which checks their number.
    wave.InitOffsets("0");
    wave.InitThresholds("100");
    wave.SetFormat(Pcm16(1, 48000));
    WriteBytes(wave, Samples({ 50, -150, 300 }));
    EXPECT_EQ(wave.PeakValues(), TChannelValue({ 300 }));
    // The 50 stays below the threshold and adds nothing to the sum, yet it is counted: 150 + 300 =
    // 450 over 3 samples gives 150.
    EXPECT_EQ(wave.SampleAccu(), TUInt64Array({ 450 }));
    EXPECT_EQ(wave.SampleCounts(), TUInt64Array({ 3 }));
    EXPECT_EQ(wave.Averages(), TChannelValue({ 150 }));
    // The new peak after the block; no average at a count of 3.
    ASSERT_EQ(window->fPosts.size(), 1u);
    EXPECT_EQ(window->fPosts[0], TRecordingWindow::TPost(cWmAudioWave3, 0, 300));
}

TEST(WaveCaptureAvg, ReportsTheAverageAtCountsThatAreMultiplesOfTwoHundred)
{
    auto window = std::make_shared<TRecordingWindow>();
    TWaveCaptureAvg wave(window);
    wave.InitOffsets("100,0");
    wave.InitThresholds("0,0");
    wave.SetFormat(Pcm16(2, 48000));
    WriteBytes(wave, Repeat({ 150, -20 }, 199));
    // The first block has posted its peaks. The 200th frame has the same values and sets no new
    // peak, so the posts that follow are the averages alone.
    window->fPosts.clear();
    WriteBytes(wave, Repeat({ 150, -20 }, 1));
    ASSERT_EQ(window->fPosts.size(), 2u);
    // The offset is taken off before the magnitude.
    EXPECT_EQ(window->fPosts[0], TRecordingWindow::TPost(cWmAudioWave1, 0, 50));
    EXPECT_EQ(window->fPosts[1], TRecordingWindow::TPost(cWmAudioWave1, 1, 20));
}

TEST(WaveCaptureAvg, AFullAccumulatorStartsAgain)
{
    auto window = std::make_shared<TRecordingWindow>();
    TWaveCaptureAvg wave(window);
    wave.InitOffsets("0");
    wave.InitThresholds("0");
    wave.SetFormat(Pcm16(1, 48000));
    // 600 + 600 = 1200 passes this limit. Sum and count then start from zero, the second 600 is
    // not carried over, and the 10 that follows stands alone.
    wave.SetMaxSampleAccu(1000);
    WriteBytes(wave, Samples({ 600, 600, 10 }));
    // The restart is posted while the block is being processed, so it comes before the peak that
    // is reported at its end.
    EXPECT_EQ(window->fPosts[0], TRecordingWindow::TPost(cWmAudioWave4, 0, 0));
    EXPECT_EQ(wave.SampleAccu(), TUInt64Array({ 10 }));
    EXPECT_EQ(wave.SampleCounts(), TUInt64Array({ 1 }));
    EXPECT_EQ(wave.Averages(), TChannelValue({ 10 }));
}

TEST(WaveCaptureAvg, CountsMustMatchTheChannels)
{
    TWaveCaptureAvg wave(nullptr);
    // The thresholds match the two channels here, so only the offsets can fail. Correcting them
    // brings the threshold check to light.
    wave.InitOffsets("0,0,0,0");
    wave.InitThresholds("0,0");
    EXPECT_EQ(RaisedText([&] { wave.SetFormat(Pcm16(2, 48000)); }),
        "Definied offset count 4 differs from hardware channel count 2!");
    wave.InitOffsets("0,0");
    wave.InitThresholds("5");
    EXPECT_EQ(RaisedText([&] { wave.SetFormat(Pcm16(2, 48000)); }),
        "Definied threshold count 1 differs from hardware channel count 2!");
    // Text that is no number is refused while parsing, before any format is known.
    EXPECT_EQ(RaisedText([&] { wave.InitOffsets("1,x"); }), "'x' is not a valid integer value");
}

TEST(WaveCapturePeak, ReportsStepsAtOnceAndExtremesAfterTheBlock)
{
    auto window = std::make_shared<TRecordingWindow>();
    TWaveCapturePeak wave(window);
    wave.SetFormat(Pcm16(1, 48000));
    // Steps are magnitudes between neighbouring samples: 0 to 1000 gives 1000, and 1000 to -1000
    // gives 2000. Lowest and highest value follow once each after the block, the lowest first.
    WriteBytes(wave, Samples({ 0, 1000, -1000 }));
    const std::vector<TRecordingWindow::TPost> expected {
        { cWmAudioWave4, 0, 1000 },
        { cWmAudioWave4, 0, 2000 },
        { cWmAudioWave2, 0, -1000 },
        { cWmAudioWave3, 0, 1000 },
    };
    EXPECT_EQ(window->fPosts, expected);
    // The step is measured across blocks: -1000 to 1500.
    window->fPosts.clear();
    WriteBytes(wave, Samples({ 1500 }));
    // 1500 is a new highest value but no new lowest, so that message is absent.
    const std::vector<TRecordingWindow::TPost> next { { cWmAudioWave4, 0, 2500 }, { cWmAudioWave3, 0, 1500 } };
    EXPECT_EQ(window->fPosts, next);
    // Holds the largest step so far, not the latest one in addition to the others.
    EXPECT_EQ(wave.SampleDeltas(), TChannelValue({ 2500 }));
}

TEST(WaveCapturePeak, ASilentBlockCountsAsZeros)
{
    TWaveCapturePeak wave(nullptr);
    wave.SetFormat(Pcm16(2, 48000));
    WriteBytes(wave, Samples({ 10, -10 }));
    // A null buffer stands for three frames of zeros and is not skipped. Channel 0 gets its
    // minimum of 0 and channel 1 its maximum of 0 from them.
    wave.Write(nullptr, 3);
    EXPECT_EQ(wave.MinValues(), TChannelValue({ 0, -10 }));
    EXPECT_EQ(wave.MaxValues(), TChannelValue({ 10, 0 }));
    EXPECT_EQ(wave.SampleDeltas(), TChannelValue({ 10, 10 }));
}

} // namespace
