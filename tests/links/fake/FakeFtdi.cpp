/*
 * Simulates FTDI chips in memory behind the driver's function table. OpenEx finds a chip and gives
 * out a handle; the later calls with that handle go through OnChip, which looks up the chip,
 * applies an injected fault or else changes the chip's state. Tests work on the same chip objects
 * from the other side, feeding bytes and reading back what the host set. The bus lock is taken
 * before a chip's lock, and this order must be kept to avoid a deadlock. TFakeFtdiScope puts the
 * bus in place of the real table and takes it out again.
 */
#include "FakeFtdi.h"

#include "links/FtdiD2xx.h"
#include "links/FtdiDetector.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

namespace {

// Copies as much as fits and always ends with a zero: with iSize 4, "ABCDE" becomes "ABC". iSize
// must be at least 1, since iSize - 1 would wrap around at 0.
void CopyText(char *aTarget, std::size_t iSize, const QByteArray &aText)
{
    const std::size_t n = std::min(iSize - 1, std::size_t(aText.size()));
    std::memcpy(aTarget, aText.constData(), n);
    aTarget[n] = 0;
}

} // namespace

TFakeFtdiChip::TFakeFtdiChip(const QByteArray &aSerial, const QByteArray &aDescription, std::uint32_t dwLocId)
{
    fInfo.DeviceType = 5; // FT232R
    fInfo.Id = 0x04036001;
    fInfo.LocId = dwLocId;
    CopyText(fInfo.SerialNumber, sizeof fInfo.SerialNumber, aSerial);
    CopyText(fInfo.Description, sizeof fInfo.Description, aDescription);
}

TFtdiDeviceInfo TFakeFtdiChip::Info() const
{
    std::lock_guard lock(fMutex);
    TFtdiDeviceInfo info = fInfo;
    // The open flag is worked out for the copy on each call; the stored fInfo does not follow
    // fbOpen.
    info.Flags = fbOpen ? ftFlagOpened : 0;
    return info;
}

void TFakeFtdiChip::SetAnswer(std::function<QByteArray(const QByteArray &)> aAnswer)
{
    std::lock_guard lock(fMutex);
    fAnswer = std::move(aAnswer);
}

void TFakeFtdiChip::SetLoopback()
{
    SetAnswer([](const QByteArray &aWritten) { return aWritten; });
}

void TFakeFtdiChip::Feed(const QByteArray &aBytes)
{
    std::lock_guard lock(fMutex);
    // Appended behind bytes not yet read, so fed frames and answers reach the host in the order
    // they were made.
    fToHost += aBytes;
}

QByteArray TFakeFtdiChip::Written() const
{
    std::lock_guard lock(fMutex);
    return fWritten;
}

void TFakeFtdiChip::ClearWritten()
{
    std::lock_guard lock(fMutex);
    fWritten.clear();
}

int TFakeFtdiChip::Pending() const
{
    std::lock_guard lock(fMutex);
    return int(fToHost.size());
}

// Each getter locks for itself, so two getters in a row may show states from before and after a
// call on another thread.
#define TEVRIN_FAKE_GETTER(Type, Name, Field)                                                                          \
    Type TFakeFtdiChip::Name() const                                                                                   \
    {                                                                                                                  \
        std::lock_guard lock(fMutex);                                                                                  \
        return Field;                                                                                                  \
    }
TEVRIN_FAKE_GETTER(bool, IsOpen, fbOpen)
TEVRIN_FAKE_GETTER(int, OpenCount, fiOpenCount)
TEVRIN_FAKE_GETTER(int, ResetCount, fiResets)
TEVRIN_FAKE_GETTER(bool, Dtr, fbDtr)
TEVRIN_FAKE_GETTER(bool, Rts, fbRts)
TEVRIN_FAKE_GETTER(std::uint8_t, BitMask, fbyBitMask)
TEVRIN_FAKE_GETTER(std::uint8_t, BitMode, fbyBitMode)
TEVRIN_FAKE_GETTER(int, BitModeCalls, fiBitModeCalls)
TEVRIN_FAKE_GETTER(std::uint32_t, BaudRate, fdwBaudRate)
TEVRIN_FAKE_GETTER(std::uint8_t, WordLength, fbyWordLength)
TEVRIN_FAKE_GETTER(std::uint8_t, StopBits, fbyStopBits)
TEVRIN_FAKE_GETTER(std::uint8_t, Parity, fbyParity)
TEVRIN_FAKE_GETTER(std::uint16_t, FlowControl, fwFlowControl)
TEVRIN_FAKE_GETTER(std::uint8_t, XOn, fbyXOn)
TEVRIN_FAKE_GETTER(std::uint8_t, XOff, fbyXOff)
#undef TEVRIN_FAKE_GETTER

void TFakeFtdiChip::FailCall(EFakeFtdiCall eCall, TFtStatus aStatus)
{
    std::lock_guard lock(fMutex);
    // ftOk removes the entry, so the map holds real faults only.
    if (aStatus == ftOk)
        fFaults.erase(eCall);
    else
        fFaults[eCall] = aStatus;
}

void TFakeFtdiChip::SetWriteLimit(int iBytes)
{
    std::lock_guard lock(fMutex);
    fiWriteLimit = iBytes;
}

void TFakeFtdiChip::ChangeModemStatus()
{
    std::lock_guard lock(fMutex);
    fbModemChanged = true;
}

// Takes no lock itself: the caller must hold the chip's mutex, as OpenEx and OnChip do.
TFtStatus TFakeFtdiChip::Fault(EFakeFtdiCall eCall) const
{
    const auto it = fFaults.find(eCall);
    return it == fFaults.end() ? ftOk : it->second;
}

std::shared_ptr<TFakeFtdiChip> TFakeFtdiBus::AddDevice(
    const QByteArray &aSerial, const QByteArray &aDescription, std::uint32_t dwLocId)
{
    auto chip = std::make_shared<TFakeFtdiChip>(aSerial, aDescription, dwLocId);
    std::lock_guard lock(fMutex);
    fChips.push_back(chip);
    // The bus and the test share the chip, so the test can inspect it after its handle is closed.
    return chip;
}

int TFakeFtdiBus::OpenHandles() const
{
    std::lock_guard lock(fMutex);
    return int(fOpen.size());
}

TFtStatus TFakeFtdiBus::GetLibraryVersion(std::uint32_t &aVersion)
{
    // The version is filled in even when a failing status is returned.
    aVersion = fdwVersion;
    return fVersionStatus;
}

// Takes a snapshot of the chips for GetDeviceInfoList. The attempt is counted even if it fails,
// and a failure leaves the list empty and the count 0.
TFtStatus TFakeFtdiBus::CreateDeviceInfoList(std::uint32_t &aCount)
{
    std::lock_guard lock(fMutex);
    ++fiEnumerations;
    fListed.clear();
    aCount = 0;
    if (fEnumStatus != ftOk)
        return fEnumStatus;
    for (const auto &chip : fChips)
        fListed.push_back(chip->Info());
    aCount = std::uint32_t(fListed.size());
    return ftOk;
}

TFtStatus TFakeFtdiBus::GetDeviceInfoList(TFtdiDeviceInfo *aList, std::uint32_t &aCount)
{
    std::lock_guard lock(fMutex);
    if (fEnumStatus != ftOk)
        return fEnumStatus;
    // aCount comes in as the room in aList and goes out as the entries copied: room for 5 with 2
    // listed gives 2. Chips added or opened since the last snapshot do not show.
    aCount = std::min(aCount, std::uint32_t(fListed.size()));
    std::copy_n(fListed.begin(), aCount, aList);
    return ftOk;
}

TFtStatus TFakeFtdiBus::OpenEx(const QByteArray &aArg, std::uint32_t aFlags, TFtHandle &aHandle)
{
    std::lock_guard lock(fMutex);
    aHandle = 0;
    for (const auto &chip : fChips) {
        std::lock_guard chipLock(chip->fMutex);
        const TFtdiDeviceInfo &info = chip->fInfo;
        bool ok = false;
        // A location is given as hexadecimal text, so "1A" matches LocId 26. Text that is no
        // number converts to 0, and ok keeps it from matching a chip at location 0.
        const bool matches = (aFlags == ftOpenBySerialNumber && aArg == info.SerialNumber)
            || (aFlags == ftOpenByDescription && aArg == info.Description)
            || (aFlags == ftOpenByLocation && aArg.toUInt(&ok, 16) == info.LocId && ok);
        if (!matches)
            continue;
        // The first match decides, even if a later chip has the same description. An open chip is
        // refused before any injected fault is looked at.
        if (chip->fbOpen)
            return ftDeviceNotOpened;
        if (const TFtStatus fault = chip->Fault(fcOpenEx))
            return fault;
        chip->fbOpen = true;
        ++chip->fiOpenCount;
        // Handles count up and are not reused, which lets Chip() recognise one that was closed.
        aHandle = fhNext++;
        fOpen[aHandle] = chip;
        return ftOk;
    }
    return ftDeviceNotFound;
}

// The caller must hold the bus lock. With fhNext at 0x102, a call with the closed handle 0x100 is
// counted, while 0 and values from 0x102 up are merely unknown.
std::shared_ptr<TFakeFtdiChip> TFakeFtdiBus::Chip(TFtHandle aHandle)
{
    const auto it = fOpen.find(aHandle);
    if (it != fOpen.end())
        return it->second;
    if (aHandle != 0 && aHandle < fhNext)
        ++fiClosedCalls;
    return nullptr;
}

// One call on an open chip under both locks: aBody runs unless the handle is
// unknown or a fault is set for the call.
template <class TBody> TFtStatus TFakeFtdiBus::OnChip(TFtHandle aHandle, EFakeFtdiCall eCall, TBody &&aBody)
{
    std::lock_guard lock(fMutex);
    // This copy of the pointer keeps the chip alive until its lock is released, even when the body
    // erases the handle from the map.
    const std::shared_ptr<TFakeFtdiChip> chip = Chip(aHandle);
    if (!chip)
        return ftInvalidHandle;
    std::lock_guard chipLock(chip->fMutex);
    // Checked before the body, so a failing call leaves the chip's state as it was.
    if (const TFtStatus fault = chip->Fault(eCall))
        return fault;
    aBody(*chip);
    return ftOk;
}

TFtStatus TFakeFtdiBus::ResetDevice(TFtHandle aHandle)
{
    return OnChip(aHandle, fcResetDevice, [](TFakeFtdiChip &aChip) { ++aChip.fiResets; });
}

TFtStatus TFakeFtdiBus::SetBaudRate(TFtHandle aHandle, std::uint32_t aBaudRate)
{
    return OnChip(aHandle, fcSetBaudRate, [aBaudRate](TFakeFtdiChip &aChip) { aChip.fdwBaudRate = aBaudRate; });
}

TFtStatus TFakeFtdiBus::SetDataCharacteristics(
    TFtHandle aHandle, std::uint8_t aWordLength, std::uint8_t aStopBits, std::uint8_t aParity)
{
    return OnChip(aHandle, fcSetDataCharacteristics, [=](TFakeFtdiChip &aChip) {
        aChip.fbyWordLength = aWordLength;
        aChip.fbyStopBits = aStopBits;
        aChip.fbyParity = aParity;
    });
}

TFtStatus TFakeFtdiBus::SetFlowControl(
    TFtHandle aHandle, std::uint16_t aFlowControl, std::uint8_t aXOn, std::uint8_t aXOff)
{
    return OnChip(aHandle, fcSetFlowControl, [=](TFakeFtdiChip &aChip) {
        aChip.fwFlowControl = aFlowControl;
        aChip.fbyXOn = aXOn;
        aChip.fbyXOff = aXOff;
    });
}

TFtStatus TFakeFtdiBus::GetStatus(
    TFtHandle aHandle, std::uint32_t &aRxBytes, std::uint32_t &aTxBytes, std::uint32_t &aEvents)
{
    // Both sleeps come before any lock is taken, so other threads can go on, and even close the
    // handle, while this call is inside.
    if (fiStatusDelay > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(fiStatusDelay));
    // The exchange hands the hold to a single thread and clears it. The held flag is set before
    // the sleep, so a test that sees it knows the call is under way.
    if (const int hold = fiHoldNext.exchange(0); hold > 0) {
        fbStatusHeld = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(hold));
    }
    // Cleared first, so a failed call reports zeros; the transmit count stays 0 in any case, as
    // writes finish at once.
    aRxBytes = aTxBytes = aEvents = 0;
    return OnChip(aHandle, fcGetStatus, [this, &aRxBytes, &aEvents](TFakeFtdiChip &aChip) {
        // Counts calls that reach the chip, not those stopped by a bad handle or a fault.
        ++fiStatusCalls;
        aRxBytes = std::uint32_t(aChip.fToHost.size());
        // The receive event is reported as long as unread bytes remain, a modem change just once.
        aEvents = (aRxBytes ? ftEventRxChar : 0) | (aChip.fbModemChanged ? ftEventModemStatus : 0);
        aChip.fbModemChanged = false;
    });
}

TFtStatus TFakeFtdiBus::GetQueueStatus(TFtHandle aHandle, std::uint32_t &aRxBytes)
{
    aRxBytes = 0;
    return OnChip(aHandle, fcGetQueueStatus,
        [&aRxBytes](TFakeFtdiChip &aChip) { aRxBytes = std::uint32_t(aChip.fToHost.size()); });
}

TFtStatus TFakeFtdiBus::Read(TFtHandle aHandle, char *aBuffer, std::uint32_t aToRead, std::uint32_t &aRead)
{
    aRead = 0;
    return OnChip(aHandle, fcRead, [aBuffer, aToRead, &aRead](TFakeFtdiChip &aChip) {
        // Never waits for more: with 5 bytes queued, a read of 3 leaves 2, and a read of 10
        // returns 5.
        aRead = std::min(aToRead, std::uint32_t(aChip.fToHost.size()));
        std::memcpy(aBuffer, aChip.fToHost.constData(), aRead);
        aChip.fToHost.remove(0, qsizetype(aRead));
    });
}

TFtStatus TFakeFtdiBus::Write(TFtHandle aHandle, const char *aBuffer, std::uint32_t aToWrite, std::uint32_t &aWritten)
{
    aWritten = 0;
    return OnChip(aHandle, fcWrite, [aBuffer, aToWrite, &aWritten](TFakeFtdiChip &aChip) {
        // With a limit of 4, a write of 10 bytes reports 4 and still returns ftOk, so the caller
        // has to compare the count.
        aWritten = aChip.fiWriteLimit < 0 ? aToWrite : std::min(aToWrite, std::uint32_t(aChip.fiWriteLimit));
        const QByteArray bytes(aBuffer, qsizetype(aWritten));
        aChip.fWritten += bytes;
        if (aChip.fAnswer)
            aChip.fToHost += aChip.fAnswer(bytes);
    });
}

TFtStatus TFakeFtdiBus::SetDtr(TFtHandle aHandle)
{
    return OnChip(aHandle, fcSetDtr, [](TFakeFtdiChip &aChip) { aChip.fbDtr = true; });
}

TFtStatus TFakeFtdiBus::ClrDtr(TFtHandle aHandle)
{
    return OnChip(aHandle, fcClrDtr, [](TFakeFtdiChip &aChip) { aChip.fbDtr = false; });
}

TFtStatus TFakeFtdiBus::SetRts(TFtHandle aHandle)
{
    return OnChip(aHandle, fcSetRts, [](TFakeFtdiChip &aChip) { aChip.fbRts = true; });
}

TFtStatus TFakeFtdiBus::ClrRts(TFtHandle aHandle)
{
    return OnChip(aHandle, fcClrRts, [](TFakeFtdiChip &aChip) { aChip.fbRts = false; });
}

TFtStatus TFakeFtdiBus::SetBitMode(TFtHandle aHandle, std::uint8_t aMask, std::uint8_t aMode)
{
    return OnChip(aHandle, fcSetBitMode, [aMask, aMode](TFakeFtdiChip &aChip) {
        aChip.fbyBitMask = aMask;
        aChip.fbyBitMode = aMode;
        // Counted even if mask and mode stay the same, so repeated calls can be told from one.
        ++aChip.fiBitModeCalls;
    });
}

TFtStatus TFakeFtdiBus::Close(TFtHandle aHandle)
{
    // Erasing is fine here because OnChip holds the bus lock. Settings and queued bytes stay for
    // the next open; an injected fault leaves the handle open.
    return OnChip(aHandle, fcClose, [this, aHandle](TFakeFtdiChip &aChip) {
        aChip.fbOpen = false;
        fOpen.erase(aHandle);
    });
}

TFakeFtdiScope::TFakeFtdiScope()
    : fBus(std::make_shared<TFakeFtdiBus>())
{
    // Releases the detector before the table changes, so that the next one is created with the
    // fake bus in place.
    TFtdiDetector::InstanceRelease();
    TFtdiD2xxBase::SetFunctions(fBus);
}

// Releases the detector while the fake is still installed, then clears the table. It does not
// restore an earlier one, so scopes must not be nested.
TFakeFtdiScope::~TFakeFtdiScope()
{
    TFtdiDetector::InstanceRelease();
    TFtdiD2xxBase::SetFunctions(nullptr);
}
