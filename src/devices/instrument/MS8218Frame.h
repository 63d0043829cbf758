#pragma once

// The frames an MS8218 multimeter sends without being asked, and their
// decoding. Pure functions over bytes: no port, no thread, no log.
//
// B0: 0xA in the upper nibble marks the start, the lower nibble is the
// decimal exponent; B1: mode code (bits 4-0), range overload (bit 5);
// B2: auto range (bit 4), negative sign (bit 5); B3..B7: the five display
// digits, most significant first, each as its value 0 to 9.

#include <QByteArray>
#include <QString>

#include <cstdint>

struct TMS8218Reading {
    int fiModeCode = 0;
    QString fsMode;
    bool fbAutoRange = false;
    bool fbRangeOverload = false;
    double frValue = 0.0;
};

namespace MS8218 {

constexpr int kFrameSize = 8;

inline bool IsStartByte(std::uint8_t b)
{
    return (b & 0xF0) == 0xA0;
}

// The text of a mode code as the operator sees it; "unknown mode" for codes
// without one.
QString ModeText(int iModeCode);

// Decodes B0..B7 of aFrame; bytes beyond the eighth are ignored. Raises
// EConvertError for a frame shorter than eight bytes or a digit byte above
// 9. The value is digits x 10^exponent x rModeFactor, negated by the sign bit.
TMS8218Reading DecodeFrame(const QByteArray &aFrame, double rModeFactor = 1.0);

} // namespace MS8218

// Cuts the byte stream into frames. A frame is complete only when the start
// byte of the next one arrives; shorter frames are dropped.
class TMS8218FrameAssembler
{
public:
    // True when b completes the frame before it, which is then in aFrame.
    bool Feed(std::uint8_t b, QByteArray &aFrame);
    void Reset() { fRxBuffer.clear(); }
    QByteArray Pending() const { return fRxBuffer; }

private:
    QByteArray fRxBuffer;
};
