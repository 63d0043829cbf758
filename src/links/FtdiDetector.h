#pragma once

// Finds the FTDI chip a definition names: "USB" and the location id in hex
// (USB0A21), "SN:" and (part of) the serial number, or "DS:" and (part of)
// the description, the last two optionally in double quotes. The device list
// is read once per definition: the detector goes with the loaded devices.

#include "links/FtdiD2xx.h"

#include <QString>

#include <cstdint>
#include <memory>

class TFtdiDetector
{
public:
    static TFtdiDetector *Instance();
    static void InstanceRelease();

    // True when the text names an attached chip; else ErrorText says why.
    bool Find(const QString &aIdentification);

    std::uint32_t UsbLocationId() const { return FdwUsbLocationId; }
    QString DeviceSerialNo() const { return FsDeviceSerialNo; }
    // "USB%.4x [%s]" of location id and identification, "USB3 [%s]" for a
    // chip that reports location 0.
    QString DeviceIndication() const { return FsDeviceIndication; }
    QString ErrorText() const { return FsErrorText; }

private:
    TFtdiDetector() = default;
    bool EnsureDeviceList();
    int Lookup(const QString &aIdentification, QString &sKey);

    std::unique_ptr<TFtdiD2xxDeviceList> fDeviceList;
    std::uint32_t FdwUsbLocationId = 0;
    QString FsDeviceSerialNo;
    QString FsDeviceIndication;
    QString FsErrorText;
};
