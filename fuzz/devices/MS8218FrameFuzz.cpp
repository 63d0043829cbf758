// Any byte stream from a meter cable: the assembler hands on 8-byte frames
// that begin with a start byte, and each one decodes or raises its one
// conversion error.

#include "devices/instrument/MS8218Frame.h"
#include "foundation/Msg.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

void DecodeOrRefuse(const QByteArray &aFrame)
{
    try {
        const TMS8218Reading reading = MS8218::DecodeFrame(aFrame);
        if (!std::isfinite(reading.frValue) || reading.fiModeCode < 0 || reading.fiModeCode > 31
            || reading.fsMode.isEmpty())
            std::abort();
    } catch (const EConvertError &e) {
        if (!e.Message().endsWith(QStringLiteral("is not a valid integer value"))
            && !e.Message().startsWith("Frame of"))
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *aData, std::size_t aSize)
{
    TMS8218FrameAssembler assembler;
    for (std::size_t i = 0; i < aSize; ++i) {
        QByteArray frame;
        if (!assembler.Feed(aData[i], frame))
            continue;
        if (frame.size() != MS8218::kFrameSize || !MS8218::IsStartByte(std::uint8_t(frame.at(0))))
            std::abort();
        DecodeOrRefuse(frame);
    }
    if (assembler.Pending().size() > MS8218::kFrameSize)
        std::abort();
    DecodeOrRefuse(QByteArray(reinterpret_cast<const char *>(aData), qsizetype(aSize)));
    return 0;
}
