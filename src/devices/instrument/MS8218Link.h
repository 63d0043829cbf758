#pragma once

// The byte link to an MS8218 multimeter: a COM port or an FTDI adapter. It
// assembles the received bytes into frames and keeps the last decoded one.
// A link belongs to the instrument's reading thread: it is made, opened,
// read, reset and closed there only.

#include "MS8218Frame.h"
#include "foundation/Msg.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

class TFtdiRs232;
class TSerial;

class TMS8218Base
{
public:
    // A problem of the link for the log: level, coded id (UUMMPP), text.
    using TMsgEvent = std::function<void(TMsgTypeId aLevel, std::uint32_t aId, const QString &aText)>;

    virtual ~TMS8218Base() = default;

    virtual bool IsOpen() const = 0;
    // aPortNo: the COM number, or the FTDI adapter's location id.
    virtual bool Open(std::uint32_t aPortNo) = 0;
    virtual void Close() = 0;
    // Feeds every byte received so far to the decoder. A frame whose digits
    // cannot be read raises EConvertError; the bytes after it stay for the
    // next call.
    virtual void ReadRxData() = 0;

    // Forgets the last reading and the frame being received.
    void Reset();
    // One received byte; raises EConvertError for a frame with a digit byte
    // above 9.
    void Decode(std::uint8_t b);

    double ModeFactor = 1.0;
    TMsgEvent OnMsg;

    bool Valid() const { return FbValid; }
    const TMS8218Reading &Reading() const { return FReading; }
    int ModeCode() const { return FReading.fiModeCode; }
    QString ModeAsText() const { return FReading.fsMode; }
    bool AutoRange() const { return FReading.fbAutoRange; }
    bool RangeOverload() const { return FReading.fbRangeOverload; }
    double Value() const { return FReading.frValue; }
    // Frames decoded since the link was made; tells a new reading from the
    // same one read twice.
    std::uint64_t FrameCount() const { return FiFrames; }

protected:
    void Error(std::uint32_t aId, const QString &aText) const;

private:
    TMS8218FrameAssembler FAssembler;
    TMS8218Reading FReading;
    bool FbValid = false;
    std::uint64_t FiFrames = 0;
};

// 2400 baud, even parity checked, 8 data bits, no flow control, on COM1 to
// COM9 as the settings map them to device paths.
class TMS8218Rs232 : public TMS8218Base
{
public:
    TMS8218Rs232();
    ~TMS8218Rs232() override;

    // The meter link opens COM1 to this only.
    static constexpr std::uint32_t kLastCom = 9;

    bool IsOpen() const override;
    bool Open(std::uint32_t aPortNo) override;
    void Close() override;
    void ReadRxData() override;

    TSerial *Serial() const { return fSerial.get(); }

private:
    std::unique_ptr<TSerial> fSerial;
};

// The meter behind an FTDI USB-serial adapter: 2400 baud, even parity, 8 data
// bits, opened by its location id. RTS and DTR power the meter's interface
// while the link is open.
class TMS8218Ftdi : public TMS8218Base
{
public:
    TMS8218Ftdi();
    ~TMS8218Ftdi() override;

    bool IsOpen() const override;
    // aPortNo: the adapter's location id.
    bool Open(std::uint32_t aPortNo) override;
    void Close() override;
    void ReadRxData() override;

    // Null when the driver is not available.
    TFtdiRs232 *Ftdi() const { return fFtdi.get(); }

private:
    std::unique_ptr<TFtdiRs232> fFtdi;
};
