#include "MS8218Link.h"

#include "links/FtdiD2xx.h"
#include "links/Serial.h"

// The frame counter is left alone, so callers can go on comparing it with an earlier count.
void TMS8218Base::Reset()
{
    FbValid = false;
    FAssembler.Reset();
}

void TMS8218Base::Decode(std::uint8_t b)
{
    QByteArray frame;
    if (!FAssembler.Feed(b, frame))
        return;
    // A digit byte above 9 raises here, before the flag and the counter change; the exception
    // leaves ReadRxData and is left to its caller.
    FReading = MS8218::DecodeFrame(frame, ModeFactor);
    FbValid = true;
    ++FiFrames;
}

void TMS8218Base::Error(std::uint32_t aId, const QString &aText) const
{
    if (OnMsg)
        OnMsg(eError, aId, aText);
}

// --- COM port ---------------------------------------------------------------

TMS8218Rs232::TMS8218Rs232()
    : fSerial(std::make_unique<TSerial>())
{
    fSerial->NotifyErrors = neEvent;
    fSerial->OnError = [this](void *) {
        Error(0x320100, Format(QStringLiteral("Serial port error event number %d!"), { fSerial->ErrorCode() }));
    };
    // The same speed, parity and data bits as in the FTDI link, since the same meter is at the
    // other end.
    fSerial->SetBaudrate(2400);
    fSerial->SetParity(paEven);
    fSerial->SetCheckParity(true);
    fSerial->SetDataBits(d8bit);
    fSerial->SetFlowMode(fcNone);
}

TMS8218Rs232::~TMS8218Rs232()
{
    // The handler captures this, so it is removed before the serial object is freed.
    fSerial->OnError = nullptr;
}

bool TMS8218Rs232::IsOpen() const
{
    return fSerial->Active();
}

bool TMS8218Rs232::Open(std::uint32_t aPortNo)
{
    Reset();
    if (aPortNo == 0) {
        Close();
        return false;
    }
    if (aPortNo > kLastCom) {
        Error(0x32021E, Format(QStringLiteral("Error in serial port %d init"), { int(aPortNo) }));
        return false;
    }
    if (fSerial->Active() && fSerial->Port() == aPortNo)
        return false;
    fSerial->SetPort(std::uint8_t(aPortNo));
    fSerial->SetActive(true);
    if (fSerial->Active()) {
        // A COM port's driver keeps nothing from before the open; a pty
        // would hand over every frame sent since the last close.
        fSerial->PurgeRx();
        return true;
    }
    Error(0x320214, Format(QStringLiteral("Cannot open COM%d"), { int(aPortNo) }));
    return false;
}

void TMS8218Rs232::Close()
{
    fSerial->SetActive(false);
    if (fSerial->Active())
        Error(0x32020A, Format(QStringLiteral("Cannot close COM%d"), { int(fSerial->Port()) }));
}

void TMS8218Rs232::ReadRxData()
{
    std::uint8_t b = 0;
    // Empties the port in one go and checks before each byte that it is still open.
    while (fSerial->Active() && fSerial->ReadByte(b) == 1)
        Decode(b);
}

// --- FTDI adapter -----------------------------------------------------------

TMS8218Ftdi::TMS8218Ftdi()
{
    // Without the driver library fFtdi stays null; IsOpen and Open then return false, and Close
    // and ReadRxData do nothing.
    if (!TFtdiD2xxBase::Available())
        return;
    fFtdi = std::make_unique<TFtdiRs232>();
    fFtdi->SetBaudrate(2400);
    fFtdi->SetParity(epEven);
    fFtdi->SetDataBits(ed8bit);
    fFtdi->SetStopBits(es1bit);
    fFtdi->SetFlowControl(efNone);
}

TMS8218Ftdi::~TMS8218Ftdi() = default;

bool TMS8218Ftdi::IsOpen() const
{
    return fFtdi && fFtdi->IsOpen();
}

bool TMS8218Ftdi::Open(std::uint32_t aPortNo)
{
    Reset();
    // The port number is a USB location here, not a COM number.
    if (!fFtdi || !fFtdi->Open(TFtdiD2xxBase::LocationIdToText(aPortNo), ftOpenByLocation))
        return false;
    fFtdi->SetSignal(emRTS, true);
    fFtdi->SetSignal(emDTR, true);
    return true;
}

void TMS8218Ftdi::Close()
{
    if (!IsOpen())
        return;
    // Both signals are dropped while the adapter is still open, the reverse of Open.
    fFtdi->SetSignal(emRTS, false);
    fFtdi->SetSignal(emDTR, false);
    fFtdi->Close();
}

void TMS8218Ftdi::ReadRxData()
{
    if (!IsOpen())
        return;
    // A short read still hands over the bytes that came.
    QByteArray bytes;
    fFtdi->ReadWaiting(bytes);
    for (const char c : bytes)
        Decode(std::uint8_t(c));
}
