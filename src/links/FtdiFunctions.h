#pragma once

// The FTDI driver calls the FTDI port and the multimeter link rely on, as one
// table of our own. Stations reach the chips through libftdi1, loaded at run
// time (FtdiLibrary.cpp); tests put a simulated bus in its place. Nothing
// above this table knows which one it talks to.
//
// Every call returns a status, ftOk (0) on success. Calls may come from any
// thread (the poll thread asks the status while the main thread writes, the
// meter's reading thread reads): an implementation serialises the calls on
// one handle, and a handle that is closed or unknown gives ftInvalidHandle.

#include <QByteArray>

#include <cstdint>

using TFtHandle = std::uintptr_t; // 0: no device
using TFtStatus = int;

inline constexpr TFtStatus ftOk = 0;
inline constexpr TFtStatus ftInvalidHandle = 1;
inline constexpr TFtStatus ftDeviceNotFound = 2;
inline constexpr TFtStatus ftDeviceNotOpened = 3;
inline constexpr TFtStatus ftIoError = 4;
inline constexpr TFtStatus ftInsufficientResources = 5;
inline constexpr TFtStatus ftInvalidParameter = 6;
inline constexpr TFtStatus ftInvalidBaudRate = 7;
inline constexpr TFtStatus ftFailedToWriteDevice = 10;
inline constexpr TFtStatus ftNotSupported = 17;
inline constexpr TFtStatus ftOtherError = 18;

// OpenEx: what the argument names.
inline constexpr std::uint32_t ftOpenBySerialNumber = 1;
inline constexpr std::uint32_t ftOpenByDescription = 2;
inline constexpr std::uint32_t ftOpenByLocation = 4;

// GetStatus: the events since the last call.
inline constexpr std::uint32_t ftEventRxChar = 1;
inline constexpr std::uint32_t ftEventModemStatus = 2;

// SetBitMode modes.
inline constexpr std::uint8_t ftBitModeReset = 0x00;
inline constexpr std::uint8_t ftBitModeCbus = 0x20;

// Device-list flags.
inline constexpr std::uint32_t ftFlagOpened = 1;
inline constexpr std::uint32_t ftFlagHighSpeed = 2;

// One attached chip as the device list reports it. Serial number and
// description are the USB string descriptors, cut to fit, zero-terminated.
// LocId: the USB bus number followed by one hex digit per port of the
// device's port path (bus 10, hub port 2, port 1: 0x0A21).
struct TFtdiDeviceInfo {
    std::uint32_t Flags = 0;
    std::uint32_t DeviceType = 0;
    std::uint32_t Id = 0; // vendor id << 16 | product id
    std::uint32_t LocId = 0;
    char SerialNumber[16] = {};
    char Description[64] = {};
    std::uint32_t DeviceHandle = 0;
};

class TFtdiFunctions
{
public:
    virtual ~TFtdiFunctions() = default;

    // The library version as 0x00MMmmuu (major, minor, micro).
    virtual TFtStatus GetLibraryVersion(std::uint32_t &aVersion) = 0;
    // Enumerates the attached chips; the records stay until the next call.
    virtual TFtStatus CreateDeviceInfoList(std::uint32_t &aCount) = 0;
    // Copies at most aCount records of the last enumeration; aCount becomes
    // the number copied.
    virtual TFtStatus GetDeviceInfoList(TFtdiDeviceInfo *aList, std::uint32_t &aCount) = 0;
    // aArg: the exact serial number, description, or the location id as
    // hexadecimal text, as aFlags says.
    virtual TFtStatus OpenEx(const QByteArray &aArg, std::uint32_t aFlags, TFtHandle &aHandle) = 0;
    virtual TFtStatus ResetDevice(TFtHandle aHandle) = 0;
    virtual TFtStatus SetBaudRate(TFtHandle aHandle, std::uint32_t aBaudRate) = 0;
    // aWordLength 7 or 8; aStopBits 0 (one) or 2 (two); aParity 0 none,
    // 1 odd, 2 even, 3 mark, 4 space.
    virtual TFtStatus SetDataCharacteristics(
        TFtHandle aHandle, std::uint8_t aWordLength, std::uint8_t aStopBits, std::uint8_t aParity)
        = 0;
    // aFlowControl 0x0000 none, 0x0100 RTS/CTS, 0x0200 DTR/DSR, 0x0400
    // XON/XOFF with the two bytes.
    virtual TFtStatus SetFlowControl(
        TFtHandle aHandle, std::uint16_t aFlowControl, std::uint8_t aXOn, std::uint8_t aXOff)
        = 0;
    // Bytes waiting to be read and to be sent, and the ftEvent... bits.
    virtual TFtStatus GetStatus(
        TFtHandle aHandle, std::uint32_t &aRxBytes, std::uint32_t &aTxBytes, std::uint32_t &aEvents)
        = 0;
    virtual TFtStatus GetQueueStatus(TFtHandle aHandle, std::uint32_t &aRxBytes) = 0;
    // Reads at most aToRead bytes without waiting for more than are there.
    virtual TFtStatus Read(TFtHandle aHandle, char *aBuffer, std::uint32_t aToRead, std::uint32_t &aRead) = 0;
    virtual TFtStatus Write(TFtHandle aHandle, const char *aBuffer, std::uint32_t aToWrite, std::uint32_t &aWritten)
        = 0;
    virtual TFtStatus SetDtr(TFtHandle aHandle) = 0;
    virtual TFtStatus ClrDtr(TFtHandle aHandle) = 0;
    virtual TFtStatus SetRts(TFtHandle aHandle) = 0;
    virtual TFtStatus ClrRts(TFtHandle aHandle) = 0;
    virtual TFtStatus SetBitMode(TFtHandle aHandle, std::uint8_t aMask, std::uint8_t aMode) = 0;
    virtual TFtStatus Close(TFtHandle aHandle) = 0;
};
