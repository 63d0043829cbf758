// A capture's bytes on their way from the server's fragments to the wave,
// without a server: fragments of any length, frames split between two of
// them, holes and a wave that asks to stop.

#include "RecordingWindow.h"
#include "WaveFiles.h"

#include "devices/audio/CaptureFeeder.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace WaveFiles;

namespace {

constexpr std::uint32_t ciPacketFrames = 480; // 10 ms at 48 kHz
const TWaveFormatEx cStereo = Pcm16(2, 48000);
const std::size_t ciPacketBytes = ciPacketFrames * cStereo.nBlockAlign;

// Keeps every block it is handed; asks to stop after fiStopAfter blocks.
class TBlockTap : public TWaveCapture
{
public:
    TBlockTap() { SetFormat(cStereo); }
    bool Write(const std::uint8_t *pData, std::uint32_t nFrameCount) override
    {
        fSizes.push_back(nFrameCount);
        const auto bytes = qsizetype(nFrameCount) * fFormat.nBlockAlign;
        if (pData)
            fBytes.append(reinterpret_cast<const char *>(pData), bytes);
        else
            fBytes.append(bytes, '\0');
        return fiStopAfter == 0 || fSizes.size() < fiStopAfter;
    }
    std::vector<std::uint32_t> fSizes;
    QByteArray fBytes;
    std::size_t fiStopAfter = 0;
};

// Fragment lengths in bytes; a negative length is a hole of that many bytes.
struct TFragments {
    const char *fsName;
    std::vector<int> fLengths;
};

void PrintTo(const TFragments &aRow, std::ostream *aStream)
{
    *aStream << aRow.fsName;
}

// Bytes that differ from their neighbours, so a lost, doubled or reordered
// byte shows.
QByteArray Pattern(std::size_t iOffset, std::size_t iBytes)
{
    QByteArray bytes(qsizetype(iBytes), '\0');
    for (std::size_t i = 0; i < iBytes; ++i)
        bytes[qsizetype(i)] = char(1 + (iOffset + i) % 251);
    return bytes;
}

const std::uint8_t *Data(const QByteArray &aBytes)
{
    return reinterpret_cast<const std::uint8_t *>(aBytes.constData());
}

class CaptureFeederFragments : public ::testing::TestWithParam<TFragments>
{
};

TEST_P(CaptureFeederFragments, ReachTheWaveInWholePacketsInTheirOrder)
{
    TBlockTap tap;
    TCaptureFeeder feeder(tap, cStereo, ciPacketFrames);
    QByteArray sent;
    for (const int length : GetParam().fLengths) {
        const auto bytes = std::size_t(std::abs(length));
        if (length < 0) {
            ASSERT_TRUE(feeder.Feed(nullptr, bytes));
            sent += QByteArray(qsizetype(bytes), '\0');
        } else {
            const QByteArray data = Pattern(std::size_t(sent.size()), bytes);
            ASSERT_TRUE(feeder.Feed(Data(data), bytes));
            sent += data;
        }
    }
    const auto whole = std::size_t(sent.size()) / ciPacketBytes;
    EXPECT_EQ(tap.fSizes, std::vector<std::uint32_t>(whole, ciPacketFrames));
    EXPECT_EQ(tap.fBytes, sent.left(qsizetype(whole * ciPacketBytes)));
}

INSTANTIATE_TEST_SUITE_P(Rows, CaptureFeederFragments,
    ::testing::Values(TFragments { "packet_sized", { 1920, 1920, 1920 } },
        // An idle sink renders far ahead, in pieces of the server's largest block.
        TFragments { "one_long_fragment", { 65536, 1920, 1920 } },
        TFragments { "frames_split_between_fragments", { 1, 3, 1917, 2, 4001, 1, 3756 } },
        TFragments { "holes_between_data", { 1000, -2000, 1920, -3840, -5, 3 } },
        TFragments { "many_short_fragments", std::vector<int>(100, 77) }),
    [](const ::testing::TestParamInfo<TFragments> &aInfo) { return std::string(aInfo.param.fsName); });

TEST(CaptureFeeder, AWaveAskingToStopGetsNoFurtherPacket)
{
    TBlockTap tap;
    tap.fiStopAfter = 2;
    TCaptureFeeder feeder(tap, cStereo, ciPacketFrames);
    const QByteArray data = Pattern(0, 5 * ciPacketBytes);
    EXPECT_FALSE(feeder.Feed(Data(data), std::size_t(data.size())));
    EXPECT_EQ(tap.fSizes.size(), 2u);
}

TEST(CaptureFeeder, AFlushHandsTheWholeFramesShortOfAPacket)
{
    TBlockTap tap;
    TCaptureFeeder feeder(tap, cStereo, ciPacketFrames);
    const QByteArray data = Pattern(0, ciPacketBytes + 1001);
    ASSERT_TRUE(feeder.Feed(Data(data), std::size_t(data.size())));
    feeder.Flush();
    feeder.Flush();
    EXPECT_EQ(tap.fSizes, std::vector<std::uint32_t>({ ciPacketFrames, 250 }));
    EXPECT_EQ(tap.fBytes, data.left(qsizetype(ciPacketBytes + 1000)));
}

// The average check reports its running average only when the frame count
// is a multiple of 200 at the end of a block: a block of a stray length
// would keep it silent for the rest of the capture, and an AutoError check
// would then never end.
TEST(CaptureFeeder, TheAverageIsStillReportedAfterALongSilentFragment)
{
    auto window = std::make_shared<TRecordingWindow>();
    TWaveCaptureAvg wave(window);
    wave.InitOffsets("0,0");
    wave.InitThresholds("0,0");
    wave.SetFormat(cStereo);
    TCaptureFeeder feeder(wave, cStereo, ciPacketFrames);
    const QByteArray silence(65536, '\0');
    ASSERT_TRUE(feeder.Feed(Data(silence), std::size_t(silence.size())));
    window->fPosts.clear();
    const QByteArray tone = Repeat({ 1000, -1000 }, int(ciPacketFrames));
    for (int fragment = 0; fragment < 20; ++fragment)
        ASSERT_TRUE(feeder.Feed(Data(tone), std::size_t(tone.size())));
    const auto averages = std::count_if(window->fPosts.begin(), window->fPosts.end(),
        [](const TRecordingWindow::TPost &aPost) { return std::get<0>(aPost) == cWmAudioWave1; });
    EXPECT_GE(averages, 2 * 3); // both channels, at least every 50 ms
}

} // namespace
