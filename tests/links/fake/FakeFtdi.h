#pragma once

// A simulated FTDI bus in place of the driver's function table: a few chips
// with serial numbers, descriptions and locations, each one answering what
// the host writes (or looping it back), with faults to inject. Tests of the
// FTDI port and of the multimeter link install it with TFakeFtdiScope; all
// code above the table runs as on a station.

#include "links/FtdiFunctions.h"

#include <QByteArray>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

// The table calls a fault can be injected into.
enum EFakeFtdiCall {
    fcOpenEx,
    fcResetDevice,
    fcSetBaudRate,
    fcSetDataCharacteristics,
    fcSetFlowControl,
    fcGetStatus,
    fcGetQueueStatus,
    fcRead,
    fcWrite,
    fcSetDtr,
    fcClrDtr,
    fcSetRts,
    fcClrRts,
    fcSetBitMode,
    fcClose,
};

class TFakeFtdiBus;

// One chip. Its state may be read and fed from any thread.
class TFakeFtdiChip
{
public:
    TFakeFtdiChip(const QByteArray &aSerial, const QByteArray &aDescription, std::uint32_t dwLocId);

    TFtdiDeviceInfo Info() const;

    // What the chip sends for the bytes the host writes (called on the
    // writing thread); none set: the chip stays silent.
    void SetAnswer(std::function<QByteArray(const QByteArray &aWritten)> aAnswer);
    // Every written byte comes back.
    void SetLoopback();
    // Bytes the chip sends to the host without being asked (a meter's frames).
    void Feed(const QByteArray &aBytes);

    // Everything the host has written since the last clear.
    QByteArray Written() const;
    void ClearWritten();
    // Bytes sent to the host and not yet read.
    int Pending() const;

    bool IsOpen() const;
    int OpenCount() const;
    int ResetCount() const;
    bool Dtr() const;
    bool Rts() const;
    std::uint8_t BitMask() const;
    std::uint8_t BitMode() const;
    int BitModeCalls() const;
    std::uint32_t BaudRate() const;
    std::uint8_t WordLength() const;
    std::uint8_t StopBits() const;
    std::uint8_t Parity() const;
    std::uint16_t FlowControl() const;
    std::uint8_t XOn() const;
    std::uint8_t XOff() const;

    // The call fails with aStatus from now on (ftOk ends the fault).
    void FailCall(EFakeFtdiCall eCall, TFtStatus aStatus);
    // A write takes at most this many bytes (-1: all).
    void SetWriteLimit(int iBytes);
    // The next status call reports a modem-status change.
    void ChangeModemStatus();

private:
    friend class TFakeFtdiBus;
    TFtStatus Fault(EFakeFtdiCall eCall) const;

    mutable std::recursive_mutex fMutex;
    TFtdiDeviceInfo fInfo;
    std::function<QByteArray(const QByteArray &)> fAnswer;
    QByteArray fToHost;
    QByteArray fWritten;
    std::map<EFakeFtdiCall, TFtStatus> fFaults;
    bool fbOpen = false;
    int fiOpenCount = 0;
    int fiResets = 0;
    bool fbDtr = false;
    bool fbRts = false;
    std::uint8_t fbyBitMask = 0;
    std::uint8_t fbyBitMode = 0;
    int fiBitModeCalls = 0;
    std::uint32_t fdwBaudRate = 0;
    std::uint8_t fbyWordLength = 0;
    std::uint8_t fbyStopBits = 0;
    std::uint8_t fbyParity = 0;
    std::uint16_t fwFlowControl = 0;
    std::uint8_t fbyXOn = 0;
    std::uint8_t fbyXOff = 0;
    int fiWriteLimit = -1;
    bool fbModemChanged = false;
};

class TFakeFtdiBus : public TFtdiFunctions
{
public:
    // A chip on the bus, listed in the order added.
    std::shared_ptr<TFakeFtdiChip> AddDevice(
        const QByteArray &aSerial, const QByteArray &aDescription, std::uint32_t dwLocId);

    // The version the library reports (0x00MMmmuu), or a failing status.
    void SetVersion(std::uint32_t dwVersion) { fdwVersion = dwVersion; }
    void FailVersion(TFtStatus aStatus) { fVersionStatus = aStatus; }
    // Enumeration fails with aStatus (ftOk: works).
    void FailEnumeration(TFtStatus aStatus) { fEnumStatus = aStatus; }
    int EnumerationCount() const { return Locked(fiEnumerations); }

    // Every status call sleeps this long outside the bus's lock, as a USB
    // transfer takes time: a poll thread still inside one when the handle
    // is closed shows up as a call on a closed handle.
    void SetStatusDelay(int iMilliSeconds) { fiStatusDelay = iMilliSeconds; }
    // The next status call stays inside for this long; StatusHeld() turns
    // true once a thread is in it.
    void HoldNextStatusCall(int iMilliSeconds)
    {
        fbStatusHeld = false;
        fiHoldNext = iMilliSeconds;
    }
    bool StatusHeld() const { return fbStatusHeld; }
    int StatusCalls() const { return Locked(fiStatusCalls); }
    // Calls made with a handle after it was closed.
    int CallsOnClosedHandles() const { return Locked(fiClosedCalls); }
    // Handles open now.
    int OpenHandles() const;

    TFtStatus GetLibraryVersion(std::uint32_t &aVersion) override;
    TFtStatus CreateDeviceInfoList(std::uint32_t &aCount) override;
    TFtStatus GetDeviceInfoList(TFtdiDeviceInfo *aList, std::uint32_t &aCount) override;
    TFtStatus OpenEx(const QByteArray &aArg, std::uint32_t aFlags, TFtHandle &aHandle) override;
    TFtStatus ResetDevice(TFtHandle aHandle) override;
    TFtStatus SetBaudRate(TFtHandle aHandle, std::uint32_t aBaudRate) override;
    TFtStatus SetDataCharacteristics(
        TFtHandle aHandle, std::uint8_t aWordLength, std::uint8_t aStopBits, std::uint8_t aParity) override;
    TFtStatus SetFlowControl(
        TFtHandle aHandle, std::uint16_t aFlowControl, std::uint8_t aXOn, std::uint8_t aXOff) override;
    TFtStatus GetStatus(
        TFtHandle aHandle, std::uint32_t &aRxBytes, std::uint32_t &aTxBytes, std::uint32_t &aEvents) override;
    TFtStatus GetQueueStatus(TFtHandle aHandle, std::uint32_t &aRxBytes) override;
    TFtStatus Read(TFtHandle aHandle, char *aBuffer, std::uint32_t aToRead, std::uint32_t &aRead) override;
    TFtStatus Write(TFtHandle aHandle, const char *aBuffer, std::uint32_t aToWrite, std::uint32_t &aWritten) override;
    TFtStatus SetDtr(TFtHandle aHandle) override;
    TFtStatus ClrDtr(TFtHandle aHandle) override;
    TFtStatus SetRts(TFtHandle aHandle) override;
    TFtStatus ClrRts(TFtHandle aHandle) override;
    TFtStatus SetBitMode(TFtHandle aHandle, std::uint8_t aMask, std::uint8_t aMode) override;
    TFtStatus Close(TFtHandle aHandle) override;

private:
    int Locked(const int &aCounter) const
    {
        std::lock_guard lock(fMutex);
        return aCounter;
    }
    // The chip behind an open handle, or null (counted when it was closed).
    std::shared_ptr<TFakeFtdiChip> Chip(TFtHandle aHandle);
    template <class TBody> TFtStatus OnChip(TFtHandle aHandle, EFakeFtdiCall eCall, TBody &&aBody);

    mutable std::mutex fMutex;
    std::vector<std::shared_ptr<TFakeFtdiChip>> fChips;
    std::vector<TFtdiDeviceInfo> fListed;
    std::map<TFtHandle, std::shared_ptr<TFakeFtdiChip>> fOpen;
    TFtHandle fhNext = 0x100;
    std::uint32_t fdwVersion = 0x010500;
    TFtStatus fVersionStatus = ftOk;
    TFtStatus fEnumStatus = ftOk;
    int fiEnumerations = 0;
    std::atomic<int> fiStatusDelay = 0;
    std::atomic<int> fiHoldNext = 0;
    std::atomic<bool> fbStatusHeld = false;
    int fiStatusCalls = 0;
    int fiClosedCalls = 0;
};

// Installs a fake bus as the process's FTDI table for the scope's life.
class TFakeFtdiScope
{
public:
    TFakeFtdiScope();
    ~TFakeFtdiScope();
    TFakeFtdiBus &Bus() { return *fBus; }
    std::shared_ptr<TFakeFtdiBus> fBus;
};
