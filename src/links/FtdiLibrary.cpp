/*
 * Runs the FTDI function table on libftdi1, which is opened at run time instead of linked.
 * TFtdiLibrary::Bind loads the library, fills a table of function pointers and hands it to a
 * TLibFtdiFunctions, the implementation callers see through TFtdiFunctions. OpenEx gives a chip
 * its own libftdi context and a handle; later calls go through OnChip, which finds the chip by
 * handle and locks it while the call runs. Bytes received wait in a buffer per chip: GetStatus and
 * GetQueueStatus fill and count it, Read empties it. Failures reported by libftdi go to the debug
 * log and come back as ft... status values.
 */
#include "FtdiLibrary.h"

#include "foundation/Msg.h"

#include <ftdi.h>
#include <libusb.h>

#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>

namespace {

// Each entry point has the type the header declares; nothing links them.
#define TEVRIN_FTDI_CALLS(X)                                                                                           \
    X(ftdi_new)                                                                                                        \
    X(ftdi_free)                                                                                                       \
    X(ftdi_get_library_version)                                                                                        \
    X(ftdi_get_error_string)                                                                                           \
    X(ftdi_usb_find_all)                                                                                               \
    X(ftdi_list_free)                                                                                                  \
    X(ftdi_usb_get_strings)                                                                                            \
    X(ftdi_usb_open_dev)                                                                                               \
    X(ftdi_usb_close)                                                                                                  \
    X(ftdi_usb_reset)                                                                                                  \
    X(ftdi_set_baudrate)                                                                                               \
    X(ftdi_set_line_property)                                                                                          \
    X(ftdi_setflowctrl)                                                                                                \
    X(ftdi_poll_modem_status)                                                                                          \
    X(ftdi_read_data)                                                                                                  \
    X(ftdi_write_data)                                                                                                 \
    X(ftdi_setdtr)                                                                                                     \
    X(ftdi_setrts)                                                                                                     \
    X(ftdi_set_bitmode)                                                                                                \
    X(libusb_get_bus_number)                                                                                           \
    X(libusb_get_port_numbers)                                                                                         \
    X(libusb_get_device_descriptor)

// A pointer per entry point, null until Bind resolves it. The names in the list above are
// required: if one is missing, Bind gives up. A call that may be absent belongs outside the list,
// as a separate field that is tested before use.
struct TEntryPoints {
#define TEVRIN_FTDI_FIELD(Name) decltype(&::Name) Name = nullptr;
    TEVRIN_FTDI_CALLS(TEVRIN_FTDI_FIELD)
#undef TEVRIN_FTDI_FIELD
    // Newer than 1.0: without it XON/XOFF flow control is not offered.
    decltype(&::ftdi_setflowctrl_xonxoff) ftdi_setflowctrl_xonxoff = nullptr;
};

// One open chip: its libftdi context and the bytes read from it that the
// caller has not taken yet (libftdi has no receive-queue query).
struct TOpenChip {
    // Held for the whole of a call on this chip, so the context, the buffer and the modem state
    // need no other protection.
    std::mutex fMutex;
    // Owned by this record; null once Close has freed it, which is how a call that was still
    // waiting for the lock notices.
    ftdi_context *fContext = nullptr;
    // Oldest byte first: Pull appends at the end, Read takes from the front.
    QByteArray fRx;
    // The modem lines as the last successful GetStatus saw them, already masked with cwModemLines.
    std::uint16_t fwModem = 0;
    // False until the first successful GetStatus, which has nothing to compare with and so reports
    // no modem change.
    bool fbModemKnown = false;
};

// Masks the polled status word, so that its other bits, which change with the traffic, do not pass
// for a modem line change.
constexpr std::uint16_t cwModemLines = 0xF0; // CTS, DSR, RI, RLSD
// The most one Pull can add to the buffer; what exceeds it waits for the next Pull.
constexpr int ciReadChunk = 4096;

// D2XX device types from the chip's release number.
std::uint32_t DeviceType(const libusb_device_descriptor &aDesc)
{
    // Release 0x200 is shared by two types, told apart by the serial number descriptor: without
    // one the chip counts as the same type as release 0x400. Releases not listed give 3.
    switch (aDesc.bcdDevice) {
    case 0x200:
        return aDesc.iSerialNumber == 0 ? 0 : 1;
    case 0x400:
        return 0;
    case 0x500:
        return 4;
    case 0x600:
        return 5;
    case 0x700:
        return 6;
    case 0x800:
        return 7;
    case 0x900:
        return 8;
    case 0x1000:
        return 9;
    default:
        return 3;
    }
}

// Uses two levels of locks: fMutex for the tables of this object and one mutex per open chip for
// its USB traffic. They are not held together, so a slow transfer on one chip does not hold up
// calls on another, and the two cannot deadlock.
class TLibFtdiFunctions : public TFtdiFunctions
{
public:
    explicit TLibFtdiFunctions(const TEntryPoints &aCalls)
        : f(aCalls)
    {
    }
    ~TLibFtdiFunctions() override;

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
    TFtStatus SetDtr(TFtHandle aHandle) override { return Line(aHandle, f.ftdi_setdtr, 1); }
    TFtStatus ClrDtr(TFtHandle aHandle) override { return Line(aHandle, f.ftdi_setdtr, 0); }
    TFtStatus SetRts(TFtHandle aHandle) override { return Line(aHandle, f.ftdi_setrts, 1); }
    TFtStatus ClrRts(TFtHandle aHandle) override { return Line(aHandle, f.ftdi_setrts, 0); }
    TFtStatus SetBitMode(TFtHandle aHandle, std::uint8_t aMask, std::uint8_t aMode) override;
    TFtStatus Close(TFtHandle aHandle) override;

private:
    TFtdiDeviceInfo Describe(ftdi_context *aContext, libusb_device *aDevice, bool bStrings = true);
    template <class TBody> TFtStatus OnChip(TFtHandle aHandle, TBody &&aBody);
    // Moves what the chip has sent into fRx; false when the transfer fails.
    bool Pull(TOpenChip &aChip);
    // Shared body of the four DTR and RTS calls above; aSet is the libftdi setter, iState 1 to set
    // the line and 0 to clear it.
    TFtStatus Line(TFtHandle aHandle, int (*aSet)(ftdi_context *, int), int iState);
    TFtStatus Failed(ftdi_context *aContext, const char *sCall, TFtStatus aStatus);

    // A copy of the resolved pointers, valid as long as the library stays loaded.
    TEntryPoints f;
    // Guards fListed, fOpen and fhNext; released before USB work on an open chip begins.
    std::mutex fMutex;
    std::vector<TFtdiDeviceInfo> fListed;
    // Shared pointers, because a call in progress must keep its chip record alive while Close
    // takes it out of the map.
    std::map<TFtHandle, std::shared_ptr<TOpenChip>> fOpen;
    // Starts at 1, since 0 means no device, and counts up without reusing numbers: a stale handle
    // is then unknown instead of reaching a chip opened later.
    TFtHandle fhNext = 1;
};

// Closes the chips still open. It takes no lock, so no other thread may be inside a call when the
// last reference to the table goes.
TLibFtdiFunctions::~TLibFtdiFunctions()
{
    for (auto &[handle, chip] : fOpen) {
        f.ftdi_usb_close(chip->fContext);
        f.ftdi_free(chip->fContext);
    }
}

// Logs libftdi's own message and passes aStatus through, so a caller can log and return in one
// expression. The text is read from the context: call this before ftdi_free, and before another
// libftdi call replaces the message.
TFtStatus TLibFtdiFunctions::Failed(ftdi_context *aContext, const char *sCall, TFtStatus aStatus)
{
    TMsg::Debug(QStringLiteral("libftdi %s: %s"),
        { QString::fromLatin1(sCall), QString::fromLocal8Bit(f.ftdi_get_error_string(aContext)) });
    return aStatus;
}

TFtStatus TLibFtdiFunctions::GetLibraryVersion(std::uint32_t &aVersion)
{
    const ftdi_version_info info = f.ftdi_get_library_version();
    if (info.major < 0 || info.minor < 0 || info.micro < 0)
        return ftOtherError;
    // One byte each for minor and micro: major 1, minor 2, micro 3 gives 0x00010203.
    aVersion
        = std::uint32_t(info.major) << 16 | std::uint32_t(info.minor & 0xFF) << 8 | std::uint32_t(info.micro & 0xFF);
    return ftOk;
}

// Builds the record for one attached device. Location, ids and type come from libusb without
// opening the device; the strings need it opened, which bStrings false avoids. What cannot be read
// stays zero or empty, and the record is still returned.
TFtdiDeviceInfo TLibFtdiFunctions::Describe(ftdi_context *aContext, libusb_device *aDevice, bool bStrings)
{
    TFtdiDeviceInfo info;
    std::uint8_t ports[8] = {};
    const int depth = f.libusb_get_port_numbers(aDevice, ports, int(sizeof ports));
    // A negative depth is a libusb error code; it becomes an empty path, which leaves the bus
    // number alone as the location.
    std::vector<int> path(ports, ports + std::max(depth, 0));
    info.LocId = TFtdiLibrary::LocationId(f.libusb_get_bus_number(aDevice), path);
    libusb_device_descriptor desc {};
    if (f.libusb_get_device_descriptor(aDevice, &desc) == 0) {
        info.Id = std::uint32_t(desc.idVendor) << 16 | desc.idProduct;
        info.DeviceType = DeviceType(desc);
    }
    // A chip the station may not open (no udev rule) is listed without its
    // strings, so only its location finds it; the reason goes to the debug
    // log.
    if (bStrings
        && f.ftdi_usb_get_strings(aContext, aDevice, nullptr, 0, info.Description, int(sizeof info.Description),
               info.SerialNumber, int(sizeof info.SerialNumber))
            < 0)
        Failed(aContext, "ftdi_usb_get_strings", ftOtherError);
    return info;
}

// Takes a new inventory in a temporary context of its own. The list is built in a local vector and
// swapped in under the lock at the end, so readers see the old list or the new one, not a part. On
// failure aCount is 0 and the previous list stays.
TFtStatus TLibFtdiFunctions::CreateDeviceInfoList(std::uint32_t &aCount)
{
    aCount = 0;
    std::vector<TFtdiDeviceInfo> listed;
    ftdi_context *context = f.ftdi_new();
    if (!context)
        return ftInsufficientResources;
    ftdi_device_list *devices = nullptr;
    // Vendor and product 0 make libftdi search for its own default FTDI ids.
    const int found = f.ftdi_usb_find_all(context, &devices, 0, 0);
    if (found < 0) {
        const TFtStatus status = Failed(context, "ftdi_usb_find_all", ftIoError);
        f.ftdi_free(context);
        return status;
    }
    for (ftdi_device_list *item = devices; item; item = item->next)
        listed.push_back(Describe(context, item->dev));
    // The device list goes before the context, because its devices belong to the libusb session
    // that ftdi_free ends.
    f.ftdi_list_free(&devices);
    f.ftdi_free(context);
    std::lock_guard lock(fMutex);
    fListed = std::move(listed);
    aCount = std::uint32_t(fListed.size());
    return ftOk;
}

TFtStatus TLibFtdiFunctions::GetDeviceInfoList(TFtdiDeviceInfo *aList, std::uint32_t &aCount)
{
    std::lock_guard lock(fMutex);
    // aCount comes in as the room in aList and goes out as the number copied: with three chips
    // listed and room for two, two are copied and the status is still ftOk.
    aCount = std::min(aCount, std::uint32_t(fListed.size()));
    std::copy_n(fListed.begin(), aCount, aList);
    return ftOk;
}

// Searches the bus afresh, independent of the last CreateDeviceInfoList. The context that did the
// search becomes the chip's own when the opening succeeds and is freed otherwise. aHandle stays 0
// unless the result is ftOk.
TFtStatus TLibFtdiFunctions::OpenEx(const QByteArray &aArg, std::uint32_t aFlags, TFtHandle &aHandle)
{
    aHandle = 0;
    ftdi_context *context = f.ftdi_new();
    if (!context)
        return ftInsufficientResources;
    ftdi_device_list *devices = nullptr;
    if (f.ftdi_usb_find_all(context, &devices, 0, 0) < 0) {
        const TFtStatus status = Failed(context, "ftdi_usb_find_all", ftIoError);
        f.ftdi_free(context);
        return status;
    }
    bool ok = false;
    // Parsed whatever the flag says; ok matters just for a location, where text that is not
    // hexadecimal then matches no chip.
    const std::uint32_t location = aArg.toUInt(&ok, 16);
    TFtStatus status = ftDeviceNotFound;
    // Ends at the first match, opened or not: a matching chip that refuses to open gives
    // ftDeviceNotOpened, and later chips with the same description are not tried.
    for (ftdi_device_list *item = devices; item && status == ftDeviceNotFound; item = item->next) {
        // Reading the strings opens the chip for a moment: not by location.
        const TFtdiDeviceInfo info = Describe(context, item->dev, aFlags != ftOpenByLocation);
        const bool matches = (aFlags == ftOpenBySerialNumber && aArg == info.SerialNumber)
            || (aFlags == ftOpenByDescription && aArg == info.Description)
            || (aFlags == ftOpenByLocation && ok && location == info.LocId);
        if (matches)
            status = f.ftdi_usb_open_dev(context, item->dev) == 0
                ? ftOk
                : Failed(context, "ftdi_usb_open_dev", ftDeviceNotOpened);
    }
    // Can go although the chip is open, as libusb holds its own reference to an opened device.
    f.ftdi_list_free(&devices);
    if (status != ftOk) {
        f.ftdi_free(context);
        return status;
    }
    auto chip = std::make_shared<TOpenChip>();
    chip->fContext = context;
    std::lock_guard lock(fMutex);
    aHandle = fhNext++;
    fOpen[aHandle] = std::move(chip);
    return ftOk;
}

// One call on an open chip, serialised with every other call on it.
template <class TBody> TFtStatus TLibFtdiFunctions::OnChip(TFtHandle aHandle, TBody &&aBody)
{
    // Copied under fMutex, then used without it. The copy keeps the record valid if Close erases
    // the entry in the meantime.
    std::shared_ptr<TOpenChip> chip;
    {
        std::lock_guard lock(fMutex);
        const auto it = fOpen.find(aHandle);
        if (it != fOpen.end())
            chip = it->second;
    }
    if (!chip)
        return ftInvalidHandle;
    std::lock_guard chipLock(chip->fMutex);
    // Close may have won the lock between the lookup and here. The record still exists then, but
    // its context is null and must not reach libftdi.
    return chip->fContext ? aBody(*chip) : ftInvalidHandle;
}

TFtStatus TLibFtdiFunctions::ResetDevice(TFtHandle aHandle)
{
    return OnChip(aHandle, [this](TOpenChip &aChip) {
        // Bytes buffered before the reset are dropped, even when the reset itself fails, so a
        // later Read does not return them as new data.
        aChip.fRx.clear();
        return f.ftdi_usb_reset(aChip.fContext) == 0 ? ftOk : Failed(aChip.fContext, "ftdi_usb_reset", ftIoError);
    });
}

TFtStatus TLibFtdiFunctions::SetBaudRate(TFtHandle aHandle, std::uint32_t aBaudRate)
{
    return OnChip(aHandle, [this, aBaudRate](TOpenChip &aChip) {
        const int result = f.ftdi_set_baudrate(aChip.fContext, int(aBaudRate));
        if (result == 0)
            return ftOk;
        // libftdi returns -1 when it cannot produce the rate; other failures come from the USB
        // transfer.
        return Failed(aChip.fContext, "ftdi_set_baudrate", result == -1 ? ftInvalidBaudRate : ftIoError);
    });
}

TFtStatus TLibFtdiFunctions::SetDataCharacteristics(
    TFtHandle aHandle, std::uint8_t aWordLength, std::uint8_t aStopBits, std::uint8_t aParity)
{
    // Checked before the handle is looked up, so a bad argument gives ftInvalidParameter even on a
    // closed handle. The limit on parity also keeps the cast below within libftdi's enumeration,
    // whose values 0 to 4 are in the same order.
    if ((aWordLength != 7 && aWordLength != 8) || aStopBits > 2 || aParity > 4)
        return ftInvalidParameter;
    const ftdi_bits_type bits = aWordLength == 7 ? BITS_7 : BITS_8;
    const ftdi_stopbits_type stop = aStopBits == 0 ? STOP_BIT_1 : aStopBits == 1 ? STOP_BIT_15 : STOP_BIT_2;
    return OnChip(aHandle, [this, bits, stop, aParity](TOpenChip &aChip) {
        return f.ftdi_set_line_property(aChip.fContext, bits, stop, ftdi_parity_type(aParity)) == 0
            ? ftOk
            : Failed(aChip.fContext, "ftdi_set_line_property", ftIoError);
    });
}

TFtStatus TLibFtdiFunctions::SetFlowControl(
    TFtHandle aHandle, std::uint16_t aFlowControl, std::uint8_t aXOn, std::uint8_t aXOff)
{
    // The SIO_ constants have the same values as the codes of this interface (0x0000, 0x0100,
    // 0x0200, 0x0400), so the code passes to libftdi unchanged.
    if (aFlowControl != SIO_DISABLE_FLOW_CTRL && aFlowControl != SIO_RTS_CTS_HS && aFlowControl != SIO_DTR_DSR_HS
        && aFlowControl != SIO_XON_XOFF_HS)
        return ftInvalidParameter;
    // The pointer is null with a library that lacks the call; this test keeps the lambda below
    // from calling it.
    if (aFlowControl == SIO_XON_XOFF_HS && !f.ftdi_setflowctrl_xonxoff)
        return ftNotSupported;
    return OnChip(aHandle, [this, aFlowControl, aXOn, aXOff](TOpenChip &aChip) {
        const int result = aFlowControl == SIO_XON_XOFF_HS ? f.ftdi_setflowctrl_xonxoff(aChip.fContext, aXOn, aXOff)
                                                           : f.ftdi_setflowctrl(aChip.fContext, aFlowControl);
        return result == 0 ? ftOk : Failed(aChip.fContext, "ftdi_setflowctrl", ftIoError);
    });
}

// Runs inside OnChip, with the chip locked. Finding nothing to read counts as success and leaves
// the buffer as it was; after a failure the bytes buffered earlier are still there.
bool TLibFtdiFunctions::Pull(TOpenChip &aChip)
{
    unsigned char buffer[ciReadChunk];
    const int n = f.ftdi_read_data(aChip.fContext, buffer, ciReadChunk);
    if (n < 0) {
        Failed(aChip.fContext, "ftdi_read_data", ftIoError);
        return false;
    }
    aChip.fRx.append(reinterpret_cast<const char *>(buffer), n);
    return true;
}

// Counts the waiting bytes by fetching them into the buffer first, as the count is the buffer's
// size. aTxBytes stays 0: writes go straight to libftdi and this table keeps no send queue.
TFtStatus TLibFtdiFunctions::GetStatus(
    TFtHandle aHandle, std::uint32_t &aRxBytes, std::uint32_t &aTxBytes, std::uint32_t &aEvents)
{
    aRxBytes = aTxBytes = aEvents = 0;
    return OnChip(aHandle, [this, &aRxBytes, &aEvents](TOpenChip &aChip) {
        unsigned short modem = 0;
        if (!Pull(aChip))
            return ftIoError;
        if (f.ftdi_poll_modem_status(aChip.fContext, &modem) < 0)
            return Failed(aChip.fContext, "ftdi_poll_modem_status", ftIoError);
        const std::uint16_t lines = modem & cwModemLines;
        if (aChip.fbModemKnown && lines != aChip.fwModem)
            aEvents |= ftEventModemStatus;
        aChip.fwModem = lines;
        aChip.fbModemKnown = true;
        aRxBytes = std::uint32_t(aChip.fRx.size());
        // Set as long as bytes wait in the buffer, including those an earlier call already
        // reported.
        if (aRxBytes > 0)
            aEvents |= ftEventRxChar;
        return ftOk;
    });
}

// The byte count of GetStatus without the modem poll, so a modem change is still there for the
// next GetStatus to report.
TFtStatus TLibFtdiFunctions::GetQueueStatus(TFtHandle aHandle, std::uint32_t &aRxBytes)
{
    aRxBytes = 0;
    return OnChip(aHandle, [this, &aRxBytes](TOpenChip &aChip) {
        if (!Pull(aChip))
            return ftIoError;
        aRxBytes = std::uint32_t(aChip.fRx.size());
        return ftOk;
    });
}

TFtStatus TLibFtdiFunctions::Read(TFtHandle aHandle, char *aBuffer, std::uint32_t aToRead, std::uint32_t &aRead)
{
    aRead = 0;
    return OnChip(aHandle, [this, aBuffer, aToRead, &aRead](TOpenChip &aChip) {
        // Goes to the chip once at most, and not at all when the buffer covers the request. With 4
        // bytes buffered, 10 wanted and 3 arriving, it returns 7 and ftOk, so callers must look at
        // aRead. If the transfer fails, the 4 stay buffered for a later call.
        if (std::uint32_t(aChip.fRx.size()) < aToRead && !Pull(aChip))
            return ftIoError;
        aRead = std::min(aToRead, std::uint32_t(aChip.fRx.size()));
        std::memcpy(aBuffer, aChip.fRx.constData(), aRead);
        aChip.fRx.remove(0, qsizetype(aRead));
        return ftOk;
    });
}

TFtStatus TLibFtdiFunctions::Write(
    TFtHandle aHandle, const char *aBuffer, std::uint32_t aToWrite, std::uint32_t &aWritten)
{
    aWritten = 0;
    return OnChip(aHandle, [this, aBuffer, aToWrite, &aWritten](TOpenChip &aChip) {
        const int n
            = f.ftdi_write_data(aChip.fContext, reinterpret_cast<const unsigned char *>(aBuffer), int(aToWrite));
        if (n < 0)
            return Failed(aChip.fContext, "ftdi_write_data", ftIoError);
        // The count libftdi reports, which callers should compare with aToWrite; after a failure
        // aWritten stays 0.
        aWritten = std::uint32_t(n);
        return ftOk;
    });
}

TFtStatus TLibFtdiFunctions::Line(TFtHandle aHandle, int (*aSet)(ftdi_context *, int), int iState)
{
    return OnChip(aHandle, [this, aSet, iState](TOpenChip &aChip) {
        // The setter arrives as a bare pointer without a name, hence the general text for the log.
        return aSet(aChip.fContext, iState) == 0 ? ftOk : Failed(aChip.fContext, "modem line", ftIoError);
    });
}

// Mask and mode go through unchanged: ftBitModeReset and ftBitModeCbus have the values libftdi
// uses.
TFtStatus TLibFtdiFunctions::SetBitMode(TFtHandle aHandle, std::uint8_t aMask, std::uint8_t aMode)
{
    return OnChip(aHandle, [this, aMask, aMode](TOpenChip &aChip) {
        return f.ftdi_set_bitmode(aChip.fContext, aMask, aMode) == 0
            ? ftOk
            : Failed(aChip.fContext, "ftdi_set_bitmode", ftIoError);
    });
}

// First takes the handle out of the map, so new calls fail at once, then waits for the call in
// progress to finish before freeing the context. A second Close of the same handle gives
// ftInvalidHandle.
TFtStatus TLibFtdiFunctions::Close(TFtHandle aHandle)
{
    std::shared_ptr<TOpenChip> chip;
    {
        std::lock_guard lock(fMutex);
        const auto it = fOpen.find(aHandle);
        if (it == fOpen.end())
            return ftInvalidHandle;
        chip = it->second;
        fOpen.erase(it);
    }
    std::lock_guard chipLock(chip->fMutex);
    const int result = f.ftdi_usb_close(chip->fContext);
    // Freed whatever ftdi_usb_close returned: the handle is gone already, so nobody could try
    // again.
    f.ftdi_free(chip->fContext);
    chip->fContext = nullptr;
    return result == 0 ? ftOk : ftIoError;
}

} // namespace

std::shared_ptr<TFtdiFunctions> TFtdiLibrary::Bind(const QString &aLibraryName)
{
    // RTLD_NOW makes a library with unresolved symbols fail here, where it can be reported, and
    // not in the middle of a later call.
    void *library = dlopen(aLibraryName.toLocal8Bit().constData(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        TMsg::Debug(QStringLiteral("FTDI library: %s"), { QString::fromLocal8Bit(dlerror()) });
        return nullptr;
    }
    TEntryPoints calls;
    bool complete = true;
    // The libusb calls resolve through libftdi1's own dependency.
#define TEVRIN_FTDI_RESOLVE(Name)                                                                                      \
    calls.Name = reinterpret_cast<decltype(calls.Name)>(dlsym(library, #Name));                                        \
    complete = complete && calls.Name;
    TEVRIN_FTDI_CALLS(TEVRIN_FTDI_RESOLVE)
#undef TEVRIN_FTDI_RESOLVE
    calls.ftdi_setflowctrl_xonxoff
        = reinterpret_cast<decltype(calls.ftdi_setflowctrl_xonxoff)>(dlsym(library, "ftdi_setflowctrl_xonxoff"));
    // The XON/XOFF call is left out of this test, so a library without it still binds.
    if (!complete) {
        TMsg::Debug(QStringLiteral("FTDI library: %s lacks calls Tevrin needs"), { aLibraryName });
        dlclose(library);
        return nullptr;
    }
    // The library stays loaded until the process ends.
    return std::make_shared<TLibFtdiFunctions>(calls);
}

std::shared_ptr<TFtdiFunctions> TFtdiLibrary::Functions()
{
    // Bound once, also when several threads ask first at the same time. A failure is kept as well:
    // a library installed later is found after a restart.
    static const std::shared_ptr<TFtdiFunctions> functions = Bind(LibraryName());
    return functions;
}

std::uint32_t TFtdiLibrary::LocationId(int iBus, const std::vector<int> &aPortPath)
{
    // Each port shifts the id by one hex digit. For bus 10 and ports 2, 1 it goes 0x0A, 0xA2,
    // 0xA21. The 32 bits have room for the two bus digits and six ports.
    std::uint32_t id = std::uint32_t(iBus) & 0xFF;
    for (const int port : aPortPath)
        id = id << 4 | (std::uint32_t(port) & 0x0F);
    return id;
}
