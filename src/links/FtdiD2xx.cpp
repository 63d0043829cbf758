#include "FtdiD2xx.h"

#include "FtdiLibrary.h"

#include <QCoreApplication>
#include <QObject>
#include <QThread>

#include <chrono>
#include <cstring>

namespace {

std::mutex gFunctionsMutex;
std::shared_ptr<TFtdiFunctions> gInstalled;

std::shared_ptr<TFtdiFunctions> BoundFunctions()
{
    std::shared_ptr<TFtdiFunctions> functions = TFtdiD2xxBase::Functions();
    if (!functions)
        throw Exception(QStringLiteral("File \"%s\" not found!"), { TFtdiLibrary::LibraryName() });
    return functions;
}

// The chip holds only a few hundred received bytes while nobody reads its
// USB endpoint: the thread asks well within 50 ms when idle, and at once
// again while bytes keep coming.
constexpr auto cPollInterval = std::chrono::milliseconds(10);

} // namespace

std::shared_ptr<TFtdiFunctions> TFtdiD2xxBase::Functions()
{
    std::lock_guard lock(gFunctionsMutex);
    return gInstalled ? gInstalled : TFtdiLibrary::Functions();
}

void TFtdiD2xxBase::SetFunctions(std::shared_ptr<TFtdiFunctions> aFunctions)
{
    std::lock_guard lock(gFunctionsMutex);
    gInstalled = std::move(aFunctions);
}

bool TFtdiD2xxBase::Available()
{
    const std::shared_ptr<TFtdiFunctions> functions = Functions();
    std::uint32_t version = 0;
    return functions && functions->GetLibraryVersion(version) == ftOk && version >= cdwMinimumVersion;
}

QString TFtdiD2xxBase::LocationIdToText(std::uint32_t dwLocationId)
{
    return QStringLiteral("%1").arg(dwLocationId, 4, 16, QLatin1Char('0')).toUpper();
}

std::int64_t TFtdiD2xxBase::TextToLocationId(const QString &aText)
{
    bool ok = false;
    const std::uint32_t value = aText.trimmed().toUInt(&ok, 16);
    return ok && !aText.trimmed().startsWith(QLatin1Char('+')) ? std::int64_t(value) : -1;
}

bool TFtdiD2xxBase::Check(TFtStatus aStatus)
{
    if (aStatus != ftOk)
        FiLastError = aStatus;
    return aStatus == ftOk;
}

TFtdiD2xxDeviceList::TFtdiD2xxDeviceList()
    : fFunctions(BoundFunctions())
{
}

int TFtdiD2xxDeviceList::Load()
{
    fRecords.clear();
    std::uint32_t count = 0;
    if (!Check(fFunctions->CreateDeviceInfoList(count)))
        return -1;
    if (count == 0)
        return 0;
    std::vector<TFtdiDeviceInfo> records(count);
    if (!Check(fFunctions->GetDeviceInfoList(records.data(), count)))
        return 0;
    records.resize(std::min<std::size_t>(count, records.size()));
    fRecords = std::move(records);
    return Count();
}

const TFtdiDeviceInfo &TFtdiD2xxDeviceList::Item(int iIndex) const
{
    if (iIndex < 0 || iIndex >= Count())
        throw Exception(QStringLiteral("Invalid list index %d (%d)!"), { iIndex, Count() });
    return fRecords[std::size_t(iIndex)];
}

int TFtdiD2xxDeviceList::Find(const QString &aLocation) const
{
    const std::int64_t location = TextToLocationId(aLocation);
    if (location < 0)
        return -1;
    for (int i = 0; i < Count(); ++i)
        if (fRecords[std::size_t(i)].LocId == std::uint32_t(location))
            return i;
    return -1;
}

int TFtdiD2xxDeviceList::Search(int eField, const QString &aText) const
{
    if (eField != eiSerialNr && eField != eiDescription)
        throw Exception(QStringLiteral("Unknown device info note field: %d!"), { eField });
    for (int i = 0; i < Count(); ++i) {
        const TFtdiDeviceInfo &record = fRecords[std::size_t(i)];
        const char *field = eField == eiSerialNr ? record.SerialNumber : record.Description;
        const std::size_t size = eField == eiSerialNr ? sizeof record.SerialNumber : sizeof record.Description;
        if (QString::fromLatin1(field, qsizetype(strnlen(field, size))).contains(aText, Qt::CaseSensitive))
            return i;
    }
    return -1;
}

TFtdiD2xx::TFtdiD2xx()
    : fFunctions(BoundFunctions())
{
}

TFtdiD2xx::~TFtdiD2xx()
{
    CloseHandle();
}

bool TFtdiD2xx::OpenHandle(const QByteArray &aArg, std::uint32_t dwFlags)
{
    TFtHandle handle = 0;
    if (!Check(fFunctions->OpenEx(aArg, dwFlags, handle)))
        return false;
    fhDevice = handle;
    return true;
}

void TFtdiD2xx::CloseHandle()
{
    const TFtHandle handle = fhDevice.exchange(0);
    if (handle != 0)
        Check(fFunctions->Close(handle));
}

void TFtdiD2xx::Close()
{
    const TFtHandle handle = fhDevice.exchange(0);
    if (handle != 0 && !Check(fFunctions->Close(handle)))
        throw Exception(QStringLiteral("Device closing failed!"));
}

int TFtdiD2xx::ReadWaiting(QByteArray &aBytes)
{
    aBytes.clear();
    const TFtHandle handle = fhDevice;
    std::uint32_t waiting = 0;
    if (!Check(fFunctions->GetQueueStatus(handle, waiting)))
        return -1;
    if (waiting == 0)
        return 0;
    aBytes.resize(qsizetype(waiting));
    std::uint32_t read = 0;
    if (!Check(fFunctions->Read(handle, aBytes.data(), waiting, read))) {
        aBytes.clear();
        return -2;
    }
    aBytes.resize(qsizetype(std::min(read, waiting)));
    return read < waiting ? -3 : int(read);
}

bool TFtdiD2xx::WriteStream(const QByteArray &aStream)
{
    std::uint32_t written = 0;
    const auto size = std::uint32_t(aStream.size());
    return Check(fFunctions->Write(fhDevice, aStream.constData(), size, written)) && written == size;
}

bool TFtdiD2xx::SetBitMode(std::uint8_t byMask, std::uint8_t byMode)
{
    return Check(fFunctions->SetBitMode(fhDevice, byMask, byMode));
}

TFtdiRs232::TFtdiRs232()
    : fContext(std::make_unique<QObject>())
{
}

TFtdiRs232::~TFtdiRs232()
{
    StopPolling();
    CloseHandle();
}

EDeviceOpenSteps TFtdiRs232::OpenEx(const QString &aDeviceId, std::uint32_t dwFlags)
{
    if (IsOpen())
        Close();
    const QByteArray arg = dwFlags == ftOpenByLocation
        ? LocationIdToText(std::uint32_t(TextToLocationId(aDeviceId))).toLatin1()
        : aDeviceId.toLatin1();
    if (!OpenHandle(arg, dwFlags))
        return eoOpenDevice;
    const TFtHandle handle = fhDevice;
    EDeviceOpenSteps step = eoOpened;
    if (!Check(fFunctions->ResetDevice(handle)))
        step = eoResetDevice;
    else if (!Check(fFunctions->SetBaudRate(handle, FdwBaudrate)))
        step = eoSetBaudrate;
    else if (!Check(fFunctions->SetDataCharacteristics(
                 handle, std::uint8_t(FeDataBits), std::uint8_t(FeStopBits), std::uint8_t(FeParity))))
        step = eoSetDataBits;
    else if (!Check(fFunctions->SetFlowControl(handle, std::uint16_t(FeFlowControl), FbyXOnByte, FbyXOffByte)))
        step = eoSetFlowMode;
    if (step != eoOpened) {
        CloseHandle();
        return step;
    }
    StartPolling();
    return eoOpened;
}

void TFtdiRs232::Close()
{
    if (!IsOpen())
        return;
    StopPolling();
    TFtdiD2xx::Close();
}

bool TFtdiRs232::SetSignal(EModemSignal eSignal, bool bState)
{
    const TFtHandle handle = fhDevice;
    if (eSignal == emDTR)
        return Check(bState ? fFunctions->SetDtr(handle) : fFunctions->ClrDtr(handle));
    return Check(bState ? fFunctions->SetRts(handle) : fFunctions->ClrRts(handle));
}

void TFtdiRs232::StartPolling()
{
    StopPolling();
    ++fiSession;
    fbStopPolling = false;
    fbRxPosted = false;
    fPollThread = std::thread([this, session = fiSession.load()] { Poll(session); });
}

// Ends the session first, so that calls the thread posted before it stopped
// are dropped when they arrive.
void TFtdiRs232::StopPolling()
{
    ++fiSession;
    {
        std::lock_guard lock(fPollMutex);
        fbStopPolling = true;
    }
    fPollWake.notify_all();
    if (fPollThread.joinable() && fPollThread.get_id() != std::this_thread::get_id())
        fPollThread.join();
    else if (fPollThread.joinable())
        fPollThread.detach();
}

void TFtdiRs232::Poll(std::uint64_t iSession)
{
    const TFtHandle handle = fhDevice;
    std::uint32_t lastRx = 0;
    std::chrono::milliseconds wait = cPollInterval;
    for (;;) {
        {
            std::unique_lock lock(fPollMutex);
            if (fPollWake.wait_for(lock, wait, [this] { return fbStopPolling; }))
                return;
        }
        try {
            std::uint32_t rx = 0;
            std::uint32_t tx = 0;
            std::uint32_t events = 0;
            const TFtStatus status = fFunctions->GetStatus(handle, rx, tx, events);
            if (status != ftOk) {
                Post(iSession, [this, iSession, status] { StatusFailed(iSession, status); });
                return;
            }
            if (events & ftEventModemStatus)
                Post(iSession, [this] {
                    if (OnModemSignal)
                        OnModemSignal(this);
                });
            if (rx > 0 && !fbRxPosted.exchange(true))
                Post(iSession, [this, iSession] { RxPending(iSession); });
            wait = rx > lastRx ? std::chrono::milliseconds(0) : cPollInterval;
            lastRx = rx;
        } catch (const std::exception &e) {
            TMsg::Error(QString::fromLocal8Bit(e.what()));
        }
    }
}

void TFtdiRs232::Post(std::uint64_t iSession, std::function<void()> aCall)
{
    QMetaObject::invokeMethod(
        fContext.get(),
        [this, iSession, call = std::move(aCall)] {
            if (iSession == fiSession)
                call();
        },
        Qt::QueuedConnection);
}

void TFtdiRs232::RxPending(std::uint64_t iSession)
{
    fbRxPosted = false;
    if (OnRxData && iSession == fiSession)
        OnRxData(this);
}

// The thread has ended after posting: joined here, then the handle goes.
void TFtdiRs232::StatusFailed(std::uint64_t iSession, TFtStatus iStatus)
{
    (void)iSession;
    StopPolling();
    CloseHandle();
    FiErrorCode = iStatus;
    FiLastError = iStatus;
    if (OnError)
        OnError(this);
}
