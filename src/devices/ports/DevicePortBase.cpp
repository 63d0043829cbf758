#include "DevicePortBase.h"

#include "DataCommands.h"
#include "PortLogText.h"
#include "PortMonitor.h"
#include "PortParameters.h"

#include "engine/ProcessRunner.h"
#include "foundation/CodePage.h"
#include "foundation/CommaSeparatedValue.h"
#include "foundation/StringUtils.h"
#include "foundation/WaitTimer.h"

#include <algorithm>
#include <climits>
#include <optional>

TDevicePortBase::TDevicePortBase()
    : fTimer(std::make_unique<TWaitTimer>())
{
    QObject::connect(fTimer.get(), &TWaitTimer::timeout, fTimer.get(), [this] { TimerEvent(); });
    RegisterPortFunctions(this);
}

TDevicePortBase::~TDevicePortBase()
{
    // The jobs may be gone already: nothing calls back from here on.
    CancelWait(false);
    if (fMonitor)
        fMonitor->FOnInjectData = nullptr;
    FreeCommands();
}

void TDevicePortBase::Init(const QString &aDefinition)
{
    TCommaSeparatedValue csv;
    csv.SetStringLineWithLast(aDefinition);
    SetTimer(csv.GetInteger(2));
}

void TDevicePortBase::Open()
{
    FRxData.Clear();
    if (fMonitor)
        fMonitor->Open();
}

void TDevicePortBase::Close()
{
    CancelWait(true);
    if (fMonitor)
        fMonitor->Close();
    FRxData.Clear();
}

bool TDevicePortBase::Instruct(const QString &aStatement)
{
    (void)aStatement;
    SetErrorText(QStringLiteral("Instructions not supported!"));
    TMsg::Error(QStringLiteral("No instructions implemented!"));
    return false;
}

bool TDevicePortBase::TextToPortBytes(const QString &aText, QByteArray &aBytes, int *aBadPos)
{
    aBytes.clear();
    aBytes.reserve(aText.size());
    for (qsizetype i = 0; i < aText.size(); ++i) {
        const char16_t u = aText[i].unicode();
        if (u < 256) {
            aBytes += char(u);
            continue;
        }
        // A character typed into a definition ("€") is a byte of the system
        // code page; one the code page lacks cannot be sent.
        bool lossless = false;
        const QByteArray encoded = CodePage::FromUnicode(QString(aText[i]), &lossless);
        if (!lossless || encoded.size() != 1) {
            if (aBadPos)
                *aBadPos = int(i + 1);
            return false;
        }
        aBytes += encoded;
    }
    return true;
}

void TDevicePortBase::SendCmd(const QString &sData, int iTimeout)
{
    ClearErrorText();
    QByteArray bytes;
    int bad = 0;
    if (!TextToPortBytes(sData, bytes, &bad))
        throw EMsg(QStringLiteral("Invalid char at position %d in string \"%s\""), { bad, sData }, 0x200100, -bad);
    SendStream(bytes, iTimeout);
}

// A negative interval would never fire and leave a waiting step hanging; it
// counts as its absolute value, as the Timeout function reads its own.
void TDevicePortBase::SetTimer(int iMilliSeconds)
{
    if (iMilliSeconds < 0)
        iMilliSeconds = iMilliSeconds == INT_MIN ? INT_MAX : -iMilliSeconds;
    fiConfiguredInterval = iMilliSeconds;
    fTimer->setInterval(iMilliSeconds);
}

int TDevicePortBase::TimerInterval() const
{
    return fiConfiguredInterval;
}

void TDevicePortBase::DisableTimer()
{
    fTimer->stop();
}

bool TDevicePortBase::IsTimeoutTimerEnable() const
{
    return fTimer->isActive();
}

void TDevicePortBase::StartTimer(int iTimeout)
{
    if (iTimeout == 0)
        return;
    if (iTimeout > 0)
        SetTimer(iTimeout);
    fTimer->start(fiConfiguredInterval);
    TProcessRunner::AnnounceWaitOfStep(fiConfiguredInterval);
}

void TDevicePortBase::RenewWait(int iTimeout)
{
    if (iTimeout != 0 && IsTimeoutTimerEnable() && ErrorText().isEmpty())
        StartTimer(iTimeout);
}

void TDevicePortBase::TimerEvent()
{
    fTimer->stop();
    TMsg::Debug(QStringLiteral("Timer event at port \"%s\""), { FsPortId });
    FireResult();
}

// The one-tick conclusion after a failure leaves the configured response
// timeout as it was, so the next command waits as long as the definition says.
void TDevicePortBase::ChannelError(const QString &aErrorText)
{
    SetErrorText(aErrorText);
    fTimer->start(1);
}

void TDevicePortBase::BeginWait(TCommand *aCmd, TNotifyEvent aHandler)
{
    fWaitingCmd = aCmd;
    OnResult = std::move(aHandler);
}

void TDevicePortBase::EndWait()
{
    fWaitingCmd = nullptr;
    OnResult = nullptr;
}

void TDevicePortBase::StopWait(TCommand *aCmd)
{
    DisableTimer();
    FRxData.Clear();
    if (fWaitingCmd == aCmd)
        EndWait();
}

bool TDevicePortBase::SendForResponse(TCommand *aCmd, const QString &sData, QString &aError)
{
    try {
        SendCmd(sData, -1);
    } catch (const Exception &e) {
        if (fWaitingCmd != aCmd)
            return true; // concluded already
        aError = PortParameters::ErrorText(e);
        TMsg::Error(aError);
        return false;
    }
    return true;
}

void TDevicePortBase::CancelWait(bool bCallBack)
{
    TCommand *cmd = fWaitingCmd;
    if (!cmd) {
        EndWait();
        return;
    }
    const TNotifyEvent handler = cmd->OnResult;
    cmd->OnResult = nullptr;
    cmd->Cancel();
    DisableTimer();
    EndWait();
    cmd->SetErrorText(QStringLiteral("Port closed while waiting for a response!"));
    if (bCallBack && handler)
        handler(cmd);
}

qsizetype TDevicePortBase::AppendRxData(const QByteArray &aBytes)
{
    const qsizetype position = FRxData.Data.size();
    FRxData.Data += aBytes;
    return position;
}

QString TDevicePortBase::GetRxData() const
{
    return AnsiToText(FRxData.Data);
}

namespace {

// A tag as the bytes it matches in the buffer (one character per byte);
// empty when it holds a character no byte is, and so never matches.
std::optional<QByteArray> TagBytes(const QString &aTag)
{
    for (const QChar c : aTag)
        if (c.unicode() > 0xFF)
            return std::nullopt;
    return aTag.toLatin1();
}

} // namespace

// Judged at every arrival: the tags are found in the bytes themselves, and
// only the response is made text, not the whole buffer each time.
QString TDevicePortBase::GetRxDataEx(const QString &aStartTag, const QString &aEndTag)
{
    QByteArray &data = FRxData.Data;
    const std::optional<QByteArray> startTag = TagBytes(aStartTag);
    const std::optional<QByteArray> endTag = TagBytes(aEndTag);
    qsizetype start = -1; // 0-based index of the response's first byte
    if (aStartTag.isEmpty()) {
        if (!data.isEmpty())
            start = 0;
    } else {
        const qsizetype at = startTag ? data.indexOf(*startTag) : -1;
        if (at >= 0)
            start = at + aStartTag.size();
    }
    if (start < 0) {
        // Keep only what could still be the beginning of a start tag.
        if (!aStartTag.isEmpty() && data.size() > aStartTag.size())
            data = data.right(aStartTag.size());
        return QString();
    }
    qsizetype end = data.size();
    if (!aEndTag.isEmpty()) {
        end = endTag ? data.indexOf(*endTag, start) : -1;
        if (end < 0)
            return QString();
    }
    QByteArrayView response = QByteArrayView(data).sliced(start, end - start);
    if (!aStartTag.isEmpty()) {
        const qsizetype again = response.lastIndexOf(*startTag);
        if (again >= 0)
            response = response.sliced(again + aStartTag.size());
    }
    const QString text = QString::fromLatin1(response);
    if (!aEndTag.isEmpty()) {
        data.remove(0, end + aEndTag.size());
        FRxData.Position = 0;
    }
    return text;
}

namespace {

QByteArrayView PartFrom(const QByteArray &aStream, qsizetype aPosition)
{
    return QByteArrayView(aStream).sliced(std::clamp<qsizetype>(aPosition, 0, aStream.size()));
}

} // namespace

QString TDevicePortBase::StreamLogText(const QByteArray &aStream, qsizetype aPosition)
{
    QString text;
    PortLogText::Append(text, PartFrom(aStream, aPosition));
    return text;
}

void TDevicePortBase::MirrorStream(const QByteArray &aStream, qsizetype aPosition)
{
    if (fMonitor)
        fMonitor->Display(aPosition > 0 ? aStream.mid(aPosition) : aStream);
}

void TDevicePortBase::TraceStreamLine(QString aLine, const QByteArray &aStream, qsizetype aPosition)
{
    PortLogText::Append(aLine, PartFrom(aStream, aPosition));
    TMsg::Trace(aLine);
}

int TDevicePortBase::InitMonitor(const QString &aCfg)
{
    if (fMonitor) {
        TMsg::Debug(QStringLiteral("Port monitor already initialized!"));
        return 0;
    }
    try {
        TCommaSeparatedValue csv;
        csv.SetStringLineWithLast(aCfg);
        const QString type = csv.GetValueTrimmed(1);
        if (type.compare(QLatin1String("UDP"), Qt::CaseInsensitive) != 0) {
            TMsg::Error(QStringLiteral("Unknown monitor type \"%s\"!"), { type });
        } else {
            auto monitor = std::make_unique<TPortMonitor>();
            if (monitor->Init(aCfg)) {
                monitor->FOnInjectData = [this](const QString &aText) { InjectText(aText); };
                fMonitor = std::move(monitor);
                return 1;
            }
        }
    } catch (const Exception &e) {
        TMsg::Error(QStringLiteral("Invalid configuration: <%s>!"), { aCfg });
        TMsg::Debug(e.Message());
    }
    SetErrorText(QStringLiteral("Invalid configuration!"));
    return -1;
}

// Text the monitor's peer sends goes out through the port without waiting.
// It arrives from the event loop, where an exception must not escape. The
// send clears the device error text; a channel error still waiting for its
// one-tick conclusion must survive it, or the step would end as "Timeout!".
void TDevicePortBase::InjectText(const QString &aText)
{
    const QString pending = IsWaiting() ? ErrorText() : QString();
    try {
        SendCmd(aText, 0);
    } catch (const Exception &e) {
        TMsg::Error(PortParameters::ErrorText(e));
    }
    if (!pending.isEmpty() && ErrorText().isEmpty())
        SetErrorText(pending);
}
