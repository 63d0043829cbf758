#include "devices/instrument/MS8218Frame.h"

#include "RaisesCheck.h"
#include "foundation/Msg.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace {

// Takes int because 0xA0 in a braced list of signed char would be a narrowing error, and a string
// literal would end at its first zero byte.
QByteArray Bytes(std::initializer_list<int> aBytes)
{
    QByteArray out;
    for (const int b : aBytes)
        out.append(char(b));
    return out;
}

// Bytes 3 to 7 are the digits (0, 1, 2, 3, 4 give 1234), the low half of byte 0 is the power of
// ten, byte 1 carries mode 2, and byte 2 holds the sign and auto range bits.
const QByteArray kBase = Bytes({ 0xA0, 0x02, 0x00, 0x00, 0x01, 0x02, 0x03, 0x04 });

// Writing to the copy detaches it, so kBase stays intact for the other rows. iIndex has to be 0 to
// 7.
QByteArray With(int iIndex, int iByte)
{
    QByteArray frame = kBase;
    frame[iIndex] = char(iByte);
    return frame;
}

struct TFrameRow {
    const char *Name;
    QByteArray Frame;
    double Factor;
    double Value;
    int ModeCode;
    QString Mode;
    bool Overload;
    bool AutoRange;
};

class MS8218FrameTest : public ::testing::TestWithParam<TFrameRow>
{
};

TEST_P(MS8218FrameTest, DecodesTheFrame)
{
    const TFrameRow &row = GetParam();
    const TMS8218Reading reading = MS8218::DecodeFrame(row.Frame, row.Factor);
    // Tolerates a few units in the last place, which a product such as 1234 * 0.001 may need.
    EXPECT_DOUBLE_EQ(reading.frValue, row.Value);
    EXPECT_EQ(reading.fiModeCode, row.ModeCode);
    EXPECT_EQ(reading.fsMode, row.Mode);
    EXPECT_EQ(reading.fbRangeOverload, row.Overload);
    EXPECT_EQ(reading.fbAutoRange, row.AutoRange);
}

// 0xA2 multiplies by 10^2, so 1234 becomes 123400. 0x22 is 0x20 (overload) plus mode 2, and 0xC0 |
// 10 still gives mode 10 because the two top bits are dropped. Row names become part of the test
// names, so they must be unique and free of spaces or punctuation.
INSTANTIATE_TEST_SUITE_P(Rows, MS8218FrameTest,
    ::testing::Values(TFrameRow { "VoltDc1234", kBase, 1.0, 1234, 2, "Volt DC", false, false },
        TFrameRow { "ExponentTwo", With(0, 0xA2), 1.0, 123400, 2, "Volt DC", false, false },
        TFrameRow { "ExponentFifteen", With(0, 0xAF), 1.0, 1234e15, 2, "Volt DC", false, false },
        TFrameRow { "Negative", With(2, 0x20), 1.0, -1234, 2, "Volt DC", false, false },
        TFrameRow { "Overload", With(1, 0x22), 1.0, 1234, 2, "Volt DC", true, false },
        TFrameRow { "AutoRange", With(2, 0x10), 1.0, 1234, 2, "Volt DC", false, true },
        TFrameRow { "ModeFactor", kBase, 0.001, 1.234, 2, "Volt DC", false, false },
        TFrameRow { "BytesBeyondTheEighthIgnored", kBase + Bytes({ 9, 9 }), 1.0, 1234, 2, "Volt DC", false, false },
        TFrameRow { "Ohm", With(1, 10), 1.0, 1234, 10, "Ohm", false, false },
        TFrameRow { "UpperBitsOfB1AboveOverloadIgnored", With(1, 0xC0 | 10), 1.0, 1234, 10, "Ohm", false, false }),
    [](const ::testing::TestParamInfo<TFrameRow> &aInfo) { return std::string(aInfo.param.Name); });

TEST(MS8218ModeTextTest, EveryCodeHasTheMetersText)
{
    // Codes without a text of their own, here 1, 22 and 31, yield a fallback text and do not
    // throw.
    const std::vector<std::pair<int, QString>> rows { { 0, "Volt AC" }, { 1, "unknown mode" }, { 2, "Volt DC" },
        { 3, "Volt DC+AC" }, { 7, "Frequenz" }, { 9, "Diode Test" }, { 11, "Ohm (Buzzer)" },
        { 12, QStringLiteral("Kapazit\u00e4t") }, { 14, "Mikroampere AC " }, { 19, "Ampere DC" },
        { 21, "Ampere DC+AC}" }, { 22, "unknown mode" }, { 31, "unknown mode" } };
    for (const auto &[code, text] : rows)
        EXPECT_EQ(MS8218::ModeText(code), text) << code;
}

TEST(MS8218FrameTest, ADigitByteAboveNineIsAConversionError)
{
    ASSERT_TRUE(TestSupport::Raises<EConvertError>(
        [&] { MS8218::DecodeFrame(With(5, 0x0A)); }, "'01:34' is not a valid integer value"));
    // A byte that would read as a hexadecimal digit or prefix is no digit either.
    EXPECT_THROW(MS8218::DecodeFrame(Bytes({ 0xA0, 2, 0, 0, 0x48, 1, 2, 3 })), EConvertError);
    EXPECT_THROW(MS8218::DecodeFrame(Bytes({ 0xA0, 2, 0, 0, 0xFF, 1, 2, 3 })), EConvertError);
}

// What the assembler hands on for a byte stream, frame by frame.
std::vector<QByteArray> Frames(const QByteArray &aStream)
{
    TMS8218FrameAssembler assembler;
    std::vector<QByteArray> frames;
    for (const char c : aStream) {
        QByteArray frame;
        if (assembler.Feed(std::uint8_t(c), frame))
            frames.push_back(frame);
    }
    return frames;
}

TEST(MS8218AssemblerTest, AFrameIsCompleteOnlyWhenTheNextStartByteArrives)
{
    EXPECT_TRUE(Frames(kBase).empty());
    EXPECT_EQ(Frames(kBase + Bytes({ 0xA1 })), std::vector<QByteArray> { kBase });
}

TEST(MS8218AssemblerTest, SevenBytesBeforeAStartByteAreDiscarded)
{
    EXPECT_TRUE(Frames(kBase.left(7) + Bytes({ 0xA0 })).empty());
    // The start byte of the full frame throws away the seven bytes collected before it; the last
    // 0xA0 then releases the full one.
    EXPECT_EQ(Frames(kBase.left(7) + kBase + Bytes({ 0xA0 })), std::vector<QByteArray> { kBase });
}

TEST(MS8218AssemblerTest, LongFramesAreCutToEightBytes)
{
    EXPECT_EQ(
        Frames(kBase + Bytes({ 1, 2, 3, 4, 5, 6, 7, 8, 9 }) + Bytes({ 0xA0 })), std::vector<QByteArray> { kBase });
}

TEST(MS8218AssemblerTest, BytesBeforeTheFirstStartByteBelongToNoFrame)
{
    // Joining the stream in the middle: the tail of a frame is no frame.
    EXPECT_EQ(Frames(Bytes({ 1, 2, 3, 4, 5, 6, 7, 8, 9 }) + kBase + kBase), std::vector<QByteArray> { kBase });
}

TEST(MS8218AssemblerTest, ResetDropsTheFrameBeingReceived)
{
    TMS8218FrameAssembler assembler;
    QByteArray frame;
    for (const char c : kBase)
        assembler.Feed(std::uint8_t(c), frame);
    assembler.Reset();
    // All eight bytes were in, so without Reset() this start byte would have completed kBase and
    // returned true.
    EXPECT_FALSE(assembler.Feed(0xA0, frame));
    EXPECT_EQ(assembler.Pending(), Bytes({ 0xA0 }));
}

} // namespace
