#include "MS8218Frame.h"

#include "foundation/Msg.h"

#include <array>
#include <cmath>

namespace {

// Index = mode code; the texts are the meter's own, as shown to operators.
const std::array<const char *, 22> kModeTexts = { "Volt AC", nullptr, "Volt DC", "Volt DC+AC", "Millivolt DC",
    "Millivolt AC", "Millivolt DC+AC", "Frequenz", "Pulsweite", "Diode Test", "Ohm", "Ohm (Buzzer)", "Kapazit\u00e4t",
    "Mikroampere DC", "Mikroampere AC ", "Mikroampere DC+AC", "Milliampere DC", "Milliampere AC", "Milliampere DC+AC",
    "Ampere DC", "Ampere AC", "Ampere DC+AC}" };

// The five display digits as one number; a byte that is no digit makes the
// digit text unreadable, as a conversion of that text would report it.
std::int64_t DisplayDigits(const QByteArray &aFrame)
{
    std::int64_t digits = 0;
    bool valid = true;
    QString text;
    for (int i = 3; i < MS8218::kFrameSize; ++i) {
        const auto b = std::uint8_t(aFrame.at(i));
        text += QChar(0x30 + b);
        valid = valid && b <= 9;
        digits = digits * 10 + b;
    }
    if (!valid)
        throw EConvertError(QStringLiteral("'%1' is not a valid integer value").arg(text));
    return digits;
}

} // namespace

QString MS8218::ModeText(int iModeCode)
{
    if (iModeCode < 0 || iModeCode >= int(kModeTexts.size()) || kModeTexts[std::size_t(iModeCode)] == nullptr)
        return QStringLiteral("unknown mode");
    return QString::fromUtf8(kModeTexts[std::size_t(iModeCode)]);
}

TMS8218Reading MS8218::DecodeFrame(const QByteArray &aFrame, double rModeFactor)
{
    if (aFrame.size() < kFrameSize)
        throw EConvertError(QStringLiteral("Frame of %1 bytes is too short").arg(aFrame.size()));
    const auto b0 = std::uint8_t(aFrame.at(0));
    const auto b1 = std::uint8_t(aFrame.at(1));
    const auto b2 = std::uint8_t(aFrame.at(2));
    TMS8218Reading reading;
    reading.frValue = double(DisplayDigits(aFrame)) * std::pow(10.0, b0 & 0x0F) * rModeFactor;
    if (b2 & 0x20)
        reading.frValue = -reading.frValue;
    reading.fiModeCode = b1 & 0x1F;
    reading.fsMode = ModeText(reading.fiModeCode);
    reading.fbAutoRange = (b2 & 0x10) != 0;
    reading.fbRangeOverload = (b1 & 0x20) != 0;
    return reading;
}

bool TMS8218FrameAssembler::Feed(std::uint8_t b, QByteArray &aFrame)
{
    bool complete = false;
    if (MS8218::IsStartByte(b)) {
        complete = fRxBuffer.size() >= MS8218::kFrameSize;
        if (complete)
            aFrame = fRxBuffer.left(MS8218::kFrameSize);
        fRxBuffer.clear();
    }
    // Bytes before the first start byte belong to no frame, and bytes beyond
    // a frame's eighth are never decoded: the buffer stays small whatever
    // arrives.
    if (!fRxBuffer.isEmpty() || MS8218::IsStartByte(b)) {
        if (fRxBuffer.size() < MS8218::kFrameSize)
            fRxBuffer.append(char(b));
    }
    return complete;
}
