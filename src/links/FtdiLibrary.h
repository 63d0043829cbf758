#pragma once

// The FTDI function table over libftdi1 (libftdi1.so.2), loaded at run time
// so that Tevrin starts on stations without it.

#include "links/FtdiFunctions.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

class TFtdiLibrary
{
public:
    static QString LibraryName() { return QStringLiteral("libftdi1.so.2"); }
    // The binding, made on first use and kept until shutdown; null when the
    // library or one of its calls is missing.
    static std::shared_ptr<TFtdiFunctions> Functions();
    // A binding to the library of that name; null when it cannot be loaded
    // or lacks a call. Each binding loads the library once more.
    static std::shared_ptr<TFtdiFunctions> Bind(const QString &aLibraryName);

    // The location id of a USB device: the bus number followed by one hex
    // digit per port of its port path (bus 10, ports 2 and 1: 0xA21).
    static std::uint32_t LocationId(int iBus, const std::vector<int> &aPortPath);
};
