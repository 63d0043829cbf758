/*
 * Reads an MS8218 meter on a thread of its own and keeps the latest reading for the thread that
 * owns the instrument. Starting, opening and stopping wait for the reading thread, while Close and
 * Reset are queued to it; readings, link loss and later messages come back as queued calls. Open,
 * Close and Reset each raise a generation number, and Update drops readings stamped with another
 * one, so a value published before a Reset cannot turn up after it. Init has to come before Open,
 * and Read applies the factor of the quantity text to the stored value.
 */
#include "Instrument.h"

#include "MS8218Link.h"
#include "foundation/Format.h"
#include "links/FtdiDetector.h"

#include <QThread>
#include <QTimer>

#include <charconv>
#include <cmath>
#include <vector>

namespace {

// How often the reading thread asks the link for received bytes.
constexpr int kPollMilliSeconds = 10;

struct TLinkMsg {
    TMsgTypeId fLevel;
    std::uint32_t fiId;
    QString fsText;
};

void LogLinkMessage(const TLinkMsg &aMsg)
{
    TMsgClass::Instance()->NewMsg(aMsg.fLevel, TMsgId::FromValue(aMsg.fiId), aMsg.fsText);
}

// Characters 3 and 4 of a quantity text: two hexadecimal digits.
int QuantityModeCode(const QString &sMode)
{
    const QString code = sMode.mid(2, 2);
    // The digits are tested first because toInt alone would accept a sign, as in "+5"; "1A" gives
    // 26.
    bool ok = code.size() == 2 && std::isxdigit(code[0].toLatin1()) && std::isxdigit(code[1].toLatin1());
    const int value = ok ? code.toInt(&ok, 16) : 0;
    if (!ok)
        throw EConvertError(QStringLiteral("'$%1' is not a valid integer value").arg(code));
    return value;
}

// The factor of a quantity text; 0 and the factor, or the 1-based position of
// the first character that is not part of a decimal number.
int QuantityFactor(const QString &sText, double &rFactor)
{
    const QByteArray bytes = sText.toLatin1();
    const char *begin = bytes.constData();
    const char *end = begin + bytes.size();
    // from_chars takes no leading plus sign, so it is stepped over.
    const char *number = begin < end && *begin == '+' ? begin + 1 : begin;
    const auto [stop, error] = std::from_chars(number, end, rFactor, std::chars_format::general);
    // from_chars would also read "inf" and "nan"; the first character rules these out, and the
    // finite test below catches "-inf".
    const bool plain
        = number < end && (std::isdigit(static_cast<unsigned char>(*number)) || *number == '-' || *number == '.');
    if (error != std::errc() || !plain || !std::isfinite(rFactor))
        return int(number - begin) + 1;
    // "10" gives 0, while "1.5V" stops at offset 3 and gives 4.
    return stop == end ? 0 : int(stop - begin) + 1;
}

} // namespace

QString QuantityUnit(const QString &sMode)
{
    // Finish asks for the unit outside any try block, so an exception leaving here would keep a
    // Check from concluding.
    try {
        return MS8218::ModeText(QuantityModeCode(sMode));
    } catch (const std::exception &) {
        return QString();
    }
}

// The reading thread's side: owns the link and polls it. Every function runs
// on the reading thread; results reach the instrument by queued calls only.
class TMS8218Reader : public QObject
{
public:
    TMS8218Reader(TInstMS8218 *aInstrument, TInstMS8218::TLinkFactory aFactory)
        : FInstrument(aInstrument)
        , FFactory(std::move(aFactory))
    {
    }

    // Makes the link on this thread; false when there is none.
    bool Start()
    {
        // Link and timer are made here and not in the constructor, which runs on the instrument's
        // thread: a QTimer has to be started on the thread it lives in.
        FLink = FFactory();
        if (!FLink)
            return false;
        FLink->OnMsg = [this](TMsgTypeId aLevel, std::uint32_t aId, const QString &aText) {
            Message({ aLevel, aId, aText });
        };
        FTimer = new QTimer(this);
        FTimer->setInterval(kPollMilliSeconds);
        connect(FTimer, &QTimer::timeout, this, &TMS8218Reader::Poll);
        return true;
    }

    // The messages of the attempt go to aMessages, so that the caller logs
    // them before its own verdict.
    bool OpenLink(std::uint32_t aPortNo, std::uint64_t iGeneration, std::vector<TLinkMsg> &aMessages)
    {
        // The caller is blocked meanwhile, so its vector can be filled from this thread; the
        // pointer is cleared before the caller goes on.
        FCollected = &aMessages;
        bool opened = false;
        Guarded([&] { opened = FLink->Open(aPortNo); });
        FCollected = nullptr;
        fiGeneration = iGeneration;
        // Frames counted up to now are marked as published, so they are not reported under the new
        // generation.
        fiPublished = FLink->FrameCount();
        if (opened)
            FTimer->start();
        return opened;
    }

    void CloseLink()
    {
        // Polling stops first; a poll that found the link closed would report it as a lost device.
        FTimer->stop();
        Guarded([this] { FLink->Close(); });
    }

    void ResetLink(std::uint64_t iGeneration)
    {
        // Runs between two polls on the same thread: frames published earlier carry the old
        // generation, later ones the new.
        FLink->Reset();
        fiGeneration = iGeneration;
        fiPublished = FLink->FrameCount();
    }

    // The last act of the thread: nothing polls, the link is closed and freed.
    void Stop()
    {
        // A QTimer has to be deleted on its own thread. After a failed Start both pointers are
        // null, which the steps here accept.
        delete FTimer;
        FTimer = nullptr;
        if (FLink)
            Guarded([this] { FLink->Close(); });
        FLink.reset();
    }

private:
    void Poll()
    {
        if (!FLink->IsOpen()) {
            // The device went away (unplugged adapter): say so once and
            // sleep until the next Open.
            FTimer->stop();
            Publish(false);
            return;
        }
        if (!Guarded([this] { FLink->ReadRxData(); }))
            FLink->Reset();
        // Several frames within one poll give one report with the latest reading.
        if (FLink->FrameCount() != fiPublished)
            Publish(true);
    }

    // Runs a link operation; what it raises is reported, never thrown
    // into the thread's event loop.
    bool Guarded(const std::function<void()> &aOperation)
    {
        try {
            aOperation();
            return true;
        } catch (const std::exception &e) {
            const auto *own = dynamic_cast<const Exception *>(&e);
            Message({ eError, 0x310300,
                QStringLiteral("Execute Exception: ") + (own ? own->Message() : QString::fromUtf8(e.what())) });
            return false;
        }
    }

    void Publish(bool bLinkOpen)
    {
        fiPublished = FLink->FrameCount();
        TInstMS8218 *instrument = FInstrument;
        // The reading is copied here, so the instrument's thread does not touch the link. Qt
        // discards calls still queued when their target is destroyed.
        QMetaObject::invokeMethod(
            instrument,
            [instrument, generation = fiGeneration, bLinkOpen, valid = FLink->Valid(), reading = FLink->Reading()] {
                instrument->Update(generation, bLinkOpen, valid, reading);
            },
            Qt::QueuedConnection);
    }

    void Message(const TLinkMsg &aMsg)
    {
        if (FCollected) {
            FCollected->push_back(aMsg);
            return;
        }
        TInstMS8218 *instrument = FInstrument;
        QMetaObject::invokeMethod(
            instrument, [instrument, aMsg] { instrument->LinkMessage(aMsg.fLevel, aMsg.fiId, aMsg.fsText); },
            Qt::QueuedConnection);
    }

    TInstMS8218 *FInstrument; // only the target of queued calls
    TInstMS8218::TLinkFactory FFactory;
    std::unique_ptr<TMS8218Base> FLink;
    QTimer *FTimer = nullptr;
    std::vector<TLinkMsg> *FCollected = nullptr;
    std::uint64_t fiGeneration = 0;
    std::uint64_t fiPublished = 0;
};

TInstMS8218::TInstMS8218() = default;

TInstMS8218::~TInstMS8218()
{
    // The reader points back to this object, so the thread must end while the members still exist.
    StopThread();
}

void TInstMS8218::Init(const QString &sConfig)
{
    if (FThread)
        throw EMsg(0x31010A, 0);
    if (sConfig.startsWith(QStringLiteral("COM"))) {
        int com = 0;
        // "COM3" gives 3; "COMx" and "COM0" both end as 0 and raise.
        if (!TryStrToInt(sConfig.mid(3).trimmed(), com))
            com = 0;
        if (com == 0)
            throw EMsg(QStringLiteral("Invalid RS232 port definition: ") + sConfig, 0x310114, 0);
        fdwPortNo = std::uint32_t(com);
        fsPortIndication = sConfig;
        FLinkFactory = [] { return std::make_unique<TMS8218Rs232>(); };
    } else {
        TFtdiDetector *detector = TFtdiDetector::Instance();
        if (!detector->Find(sConfig))
            throw EMsg(detector->ErrorText(), 0x31011E, 0);
        fdwPortNo = detector->UsbLocationId();
        fsPortIndication = detector->DeviceIndication();
        FLinkFactory = [] { return std::make_unique<TMS8218Ftdi>(); };
    }
    StartThread();
}

void TInstMS8218::StartThread()
{
    FThread = std::make_unique<QThread>();
    FThread->setObjectName(QStringLiteral("MS8218 reader"));
    FReader = new TMS8218Reader(this, FLinkFactory);
    FReader->moveToThread(FThread.get());
    FThread->start();
    bool started = false;
    TMS8218Reader *reader = FReader;
    QMetaObject::invokeMethod(
        reader, [reader] { return reader->Start(); }, Qt::BlockingQueuedConnection, &started);
    if (!started) {
        StopThread();
        throw EMsg(0x310146, 0);
    }
}

void TInstMS8218::StopThread()
{
    if (!FThread)
        return;
    // Stop needs the event loop, so it comes before quit; the reader is deleted after wait, when
    // no code of it can still run. Calling this from the reading thread would deadlock.
    TMS8218Reader *reader = FReader;
    QMetaObject::invokeMethod(
        reader, [reader] { reader->Stop(); }, Qt::BlockingQueuedConnection);
    FThread->quit();
    FThread->wait();
    delete FReader;
    FReader = nullptr;
    FThread.reset();
}

bool TInstMS8218::Open()
{
    if (fbValueReading) {
        TMsg::Warning(QStringLiteral("Instrument reading already active!"));
        return true;
    }
    if (!FReader)
        throw EMsg(0x31020A, 0);
    const std::uint64_t generation = ++fiGeneration;
    fiOpenGeneration = generation;
    std::vector<TLinkMsg> messages;
    bool opened = false;
    TMS8218Reader *reader = FReader;
    const std::uint32_t port = fdwPortNo;
    // The blocking call is what permits the lambda to fill a vector on this stack.
    QMetaObject::invokeMethod(
        reader, [reader, port, generation, &messages] { return reader->OpenLink(port, generation, messages); },
        Qt::BlockingQueuedConnection, &opened);
    for (const TLinkMsg &msg : messages)
        LogLinkMessage(msg);
    fbValid = false;
    frValue = 0.0;
    if (!opened) {
        TMsg::Error(QStringLiteral("Cannot open instrument port %s!"), { fsPortIndication });
        return false;
    }
    fbValueReading = true;
    return true;
}

bool TInstMS8218::Close()
{
    fbValueReading = false;
    fbValid = false;
    ++fiGeneration;
    if (FReader) {
        TMS8218Reader *reader = FReader;
        // The link closes later on its own thread; an Open that follows is queued behind CloseLink
        // and so finds it done.
        QMetaObject::invokeMethod(
            reader, [reader] { reader->CloseLink(); }, Qt::QueuedConnection);
    }
    return true;
}

void TInstMS8218::Reset()
{
    // Readings still queued carry the old number, so Update drops them, even before ResetLink has
    // run.
    const std::uint64_t generation = ++fiGeneration;
    fbValid = false;
    frValue = 0.0;
    if (FReader) {
        TMS8218Reader *reader = FReader;
        QMetaObject::invokeMethod(
            reader, [reader, generation] { reader->ResetLink(generation); }, Qt::QueuedConnection);
    }
}

void TInstMS8218::Update(std::uint64_t iGeneration, bool bLinkOpen, bool bValid, const TMS8218Reading &aReading)
{
    if (!fbValueReading)
        return;
    // A Reset since the link was lost does not bring it back; only an Open
    // after the report does.
    if (!bLinkOpen) {
        // After an Open as generation 4 and a Reset as 5, a loss stamped 4 still counts, while one
        // stamped 3 belongs to an earlier opening.
        if (iGeneration >= fiOpenGeneration) {
            fbValueReading = false;
            fbValid = false;
        }
        return;
    }
    if (iGeneration != fiGeneration)
        return;
    fiModeCode = aReading.fiModeCode;
    fsMode = aReading.fsMode;
    fbRangeOverload = aReading.fbRangeOverload;
    fbValid = bValid;
    frValue = aReading.frValue;
}

void TInstMS8218::LinkMessage(TMsgTypeId aLevel, std::uint32_t aId, const QString &aText)
{
    LogLinkMessage({ aLevel, aId, aText });
}

bool TInstMS8218::Read(const QString &sMode, double &rValue)
{
    // Raising ends a Check at once, whereas a false return lets it look again until its timeout.
    if (!fbValueReading)
        throw Exception(QStringLiteral("Port not open: %s"), { fsPortIndication });
    // Offsets 2 and 3 hold the mode code and the factor begins at offset 5, so it has at least two
    // characters.
    if (sMode.size() < 7)
        throw Exception(QStringLiteral("Invalid mode definition: \"%s\""), { sMode });
    if (!fbValid) {
        TMsg::Trace(QStringLiteral("Waiting for data..."));
        return false;
    }
    if (QuantityModeCode(sMode) != fiModeCode) {
        TMsg::Error(QStringLiteral("Wrong measure mode \"%s\" (%s)"), { fsMode, sMode });
        return false;
    }
    if (fbRangeOverload) {
        TMsg::Error(QStringLiteral("Range overload"));
        return false;
    }
    const QString factorText = sMode.mid(5);
    double factor = 0.0;
    if (const int bad = QuantityFactor(factorText, factor); bad != 0) {
        TMsg::Error(QStringLiteral("Invalid value read \"%s\" (%d)"), { factorText, bad });
        return false;
    }
    // rValue is written here alone: a factor of 0.001 and a stored 250 give 0.25.
    rValue = factor * frValue;
    return true;
}
