#pragma once

// The FTDI driver layer over the function table: the device list, an opened
// chip, and the chip as a UART with its poll thread. The FTDI port and the
// multimeter link both stand on it.

#include "foundation/Msg.h"
#include "links/FtdiFunctions.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class QObject;

class TFtdiD2xxBase
{
public:
    // The process's table: the one tests installed, else the libftdi1
    // binding (loaded on first use and kept until shutdown); null when the
    // library cannot be loaded.
    static std::shared_ptr<TFtdiFunctions> Functions();
    // Installs a table in place of the library (tests); null goes back to
    // the library. Objects made before keep the table they were made with.
    static void SetFunctions(std::shared_ptr<TFtdiFunctions> aFunctions);
    // The table exists and reports libftdi1 1.0 or newer.
    static bool Available();
    static constexpr std::uint32_t cdwMinimumVersion = 0x010000;

    // "0A21" for 0xA21: at least four upper-case hex digits.
    static QString LocationIdToText(std::uint32_t dwLocationId);
    // The text as a hexadecimal number; -1 when it is not one.
    static std::int64_t TextToLocationId(const QString &aText);

    TFtStatus LastError() const { return FiLastError; }

protected:
    // Records a failing status; true for success.
    bool Check(TFtStatus aStatus);

    std::atomic<TFtStatus> FiLastError = ftOk;
};

enum EDeviceInfoField { eiSerialNr, eiDescription };

class TFtdiD2xxDeviceList : public TFtdiD2xxBase
{
public:
    // Binds the table; raises "File \"%s\" not found!" without one.
    TFtdiD2xxDeviceList();

    // The number of devices, or -1 when the driver cannot count them. A
    // failure empties the list.
    int Load();
    int Count() const { return int(fRecords.size()); }
    // Raises "Invalid list index %d (%d)!" outside 0 ... Count - 1.
    const TFtdiDeviceInfo &Item(int iIndex) const;
    // The first record at the location given as hexadecimal text, or -1.
    int Find(const QString &aLocation) const;
    // The first record whose field contains aText (case-sensitive), or -1.
    int Search(int eField, const QString &aText) const;

private:
    std::shared_ptr<TFtdiFunctions> fFunctions;
    std::vector<TFtdiDeviceInfo> fRecords;
};

// One opened chip. Reading and writing may happen on another thread than
// opening and closing (the meter's reading thread).
class TFtdiD2xx : public TFtdiD2xxBase
{
public:
    // Binds the table; raises "File \"%s\" not found!" without one.
    TFtdiD2xx();
    virtual ~TFtdiD2xx();

    bool IsOpen() const { return fhDevice != 0; }
    TFtHandle Handle() const { return fhDevice; }
    // Raises "Device closing failed!" when the driver refuses.
    virtual void Close();

    // Reads every byte waiting into aBytes (replacing its content): the
    // count, 0 when none waits, -1 when the queue status fails, -2 when the
    // read fails, -3 when fewer bytes came than were announced.
    int ReadWaiting(QByteArray &aBytes);
    // True when every byte was written.
    bool WriteStream(const QByteArray &aStream);
    bool SetBitMode(std::uint8_t byMask, std::uint8_t byMode);

protected:
    // Opens and keeps the handle; false (status in LastError) on failure.
    bool OpenHandle(const QByteArray &aArg, std::uint32_t dwFlags);
    void CloseHandle();

    std::shared_ptr<TFtdiFunctions> fFunctions;
    std::atomic<TFtHandle> fhDevice = 0;
};

enum EDataBits { ed7bit = 7, ed8bit = 8 };
enum EStopBits { es1bit = 0, es2bit = 2 };
enum EParity { epNone = 0, epOdd = 1, epEven = 2, epMark = 3, epSpace = 4 };
enum EFlowControl { efNone = 0x0000, efRtsCts = 0x0100, efDtrDsr = 0x0200, efXonXoff = 0x0400 };
enum EModemSignal { emDTR, emRTS };
// The step OpenEx failed at; eoOpened is success.
enum EDeviceOpenSteps {
    eoOpened = 0,
    eoSetFlowMode = 1,
    eoSetDataBits = 2,
    eoSetBaudrate = 3,
    eoResetDevice = 4,
    eoOpenDevice = 5,
    eoOpening = 6,
};

// The chip as a UART. While open, a poll thread asks the driver for the
// status at least every 50 ms and hands received bytes, modem-status changes
// and a failing status to the thread that made this object, by queued
// invocation. Close stops and joins the thread before the handle goes; after
// Close or destruction nothing calls back.
class TFtdiRs232 : public TFtdiD2xx
{
public:
    TFtdiRs232();
    ~TFtdiRs232() override;

    std::uint32_t Baudrate() const { return FdwBaudrate; }
    void SetBaudrate(std::uint32_t dwBaudrate) { FdwBaudrate = dwBaudrate; }
    EDataBits DataBits() const { return FeDataBits; }
    void SetDataBits(EDataBits eDataBits) { FeDataBits = eDataBits; }
    EStopBits StopBits() const { return FeStopBits; }
    void SetStopBits(EStopBits eStopBits) { FeStopBits = eStopBits; }
    EParity Parity() const { return FeParity; }
    void SetParity(EParity eParity) { FeParity = eParity; }
    EFlowControl FlowControl() const { return FeFlowControl; }
    void SetFlowControl(EFlowControl eFlowControl) { FeFlowControl = eFlowControl; }
    std::uint8_t XOnByte() const { return FbyXOnByte; }
    std::uint8_t XOffByte() const { return FbyXOffByte; }
    void SetXOnXOff(std::uint8_t byXOn, std::uint8_t byXOff)
    {
        FbyXOnByte = byXOn;
        FbyXOffByte = byXOff;
    }

    // Opens by serial number (ftOpenBySerialNumber) or by location
    // (ftOpenByLocation, aDeviceId the hexadecimal location), applies the
    // line settings and starts the poll thread. A failing step closes again
    // and is the result; the driver status is in LastError.
    EDeviceOpenSteps OpenEx(const QString &aDeviceId, std::uint32_t dwFlags);
    bool Open(const QString &aDeviceId, std::uint32_t dwFlags) { return OpenEx(aDeviceId, dwFlags) == eoOpened; }
    void Close() override;
    bool SetSignal(EModemSignal eSignal, bool bState);

    // The driver status that closed the device from the poll thread.
    TFtStatus ErrorCode() const { return FiErrorCode; }

    // Main thread (the thread that made this object), sender = this.
    TNotifyEvent OnRxData;
    TNotifyEvent OnModemSignal;
    TNotifyEvent OnError;

private:
    void StartPolling();
    void StopPolling();
    void Poll(std::uint64_t iSession);
    // Runs aCall on the owner's thread unless the session has ended by then.
    void Post(std::uint64_t iSession, std::function<void()> aCall);
    void RxPending(std::uint64_t iSession);
    void StatusFailed(std::uint64_t iSession, TFtStatus iStatus);

    std::uint32_t FdwBaudrate = 9600;
    EDataBits FeDataBits = ed8bit;
    EStopBits FeStopBits = es1bit;
    EParity FeParity = epNone;
    EFlowControl FeFlowControl = efNone;
    std::uint8_t FbyXOnByte = 17;
    std::uint8_t FbyXOffByte = 19;
    TFtStatus FiErrorCode = ftOk;

    std::unique_ptr<QObject> fContext; // receiver of the queued calls
    std::thread fPollThread;
    std::mutex fPollMutex;
    std::condition_variable fPollWake;
    bool fbStopPolling = false;
    std::atomic<bool> fbRxPosted = false;
    std::atomic<std::uint64_t> fiSession = 0;
};
