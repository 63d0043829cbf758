/*
 * Routes messages to one sink on the main thread and builds the texts of exceptions. TMsg drops
 * levels that are not shown, queues calls from other threads to the main thread's event loop, and
 * otherwise passes the message to TMsgClass, which applies its own Level and then calls
 * OnMsgNotice or OnNewMsg. The shown levels are atomic because worker threads test them too.
 */
#include "Msg.h"

#include "StringUtils.h"

#include <QCoreApplication>
#include <QThread>

#include <algorithm>
#include <atomic>

namespace {

TMsgClass *gSink = nullptr;
std::atomic<unsigned> gShownLevels { TMsgClass::AllLevels };

// The sink belongs to the main thread. A message from any other thread is
// handed to the main thread's event loop and delivered there.
bool OnOtherThread()
{
    // Without an application object there is no event loop to queue to, so the message is
    // delivered on the calling thread.
    QCoreApplication *app = QCoreApplication::instance();
    return app != nullptr && QThread::currentThread() != app->thread();
}

void HandOver(std::function<void()> aDeliver)
{
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(aDeliver), Qt::QueuedConnection);
}

TMsgId Pack(TMsgTypeId aType, TMsgId aId)
{
    // Code() drops whatever level the id already held: eError (6) with 0x01010A gives 0x0601010A.
    return TMsgId::FromValue((std::uint32_t(aType) << 24) | aId.Code());
}

} // namespace

void TMsgBase::NewMsg(TMsgTypeId aType, TMsgId aId, const QString &aText)
{
    if (OnNewMsg)
        OnNewMsg(this, Pack(aType, aId), aText);
}

void TMsgBase::NewMsg(
    TMsgTypeId aType, std::uint8_t aUnit, std::uint8_t aMethode, std::uint8_t aParam, const QString &aText)
{
    if (OnNewMsg)
        OnNewMsg(this, TMsgId(aType, aUnit, aMethode, aParam), aText);
}

void TMsgBase::NewMsg(void *aSender, TMsgTypeId aType, std::uint8_t aUnit, std::uint8_t aMethode, std::uint8_t aParam,
    const QString &aText)
{
    if (OnNewMsg)
        OnNewMsg(aSender, TMsgId(aType, aUnit, aMethode, aParam), aText);
}

TMsgClass *TMsgClass::Instance()
{
    if (gSink == nullptr)
        gSink = new TMsgClass;
    return gSink;
}

void TMsgClass::ReleaseSingleton()
{
    TMsgClass *sink = gSink;
    // Cleared before the delete, so Instance() cannot hand out the sink while it is being
    // destroyed.
    gSink = nullptr;
    gShownLevels.store(AllLevels, std::memory_order_relaxed);
    delete sink;
}

void TMsgClass::SetShownLevels(unsigned iMask)
{
    gShownLevels.store(iMask, std::memory_order_relaxed);
}

bool TMsg::Shows(TMsgTypeId aType)
{
    if (((gShownLevels.load(std::memory_order_relaxed) >> aType) & 1u) == 0)
        return false;
    // gSink is a plain pointer, so a worker thread must return before reading it.
    if (OnOtherThread())
        return true;
    const TMsgClass *sink = gSink;
    return sink != nullptr && aType >= sink->Level && (sink->OnMsgNotice || sink->OnNewMsg);
}

void TMsgClass::NewMsg(TMsgTypeId aType, TMsgId aId, const QString &aText)
{
    if (aType < Level)
        return;
    if (OnMsgNotice) {
        // Stored before the call, because the handler is given only a null sender.
        FId = Pack(aType, aId);
        FText = aText;
        OnMsgNotice(nullptr);
        return;
    }
    TMsgBase::NewMsg(aType, aId, aText);
}

void TMsgClass::Clear()
{
    FId = TMsgId();
    FText.clear();
}

void TMsg::Deliver(TMsgTypeId aType, TMsgId aId, const QString &aText)
{
    if (((gShownLevels.load(std::memory_order_relaxed) >> aType) & 1u) == 0)
        return;
    if (OnOtherThread()) {
        // The lambda copies its arguments, so they outlive the caller. On the main thread Deliver
        // runs again and tests the shown levels anew.
        HandOver([=] { Deliver(aType, aId, aText); });
        return;
    }
    TMsgClass::Instance()->NewMsg(aType, aId, aText);
}

void TMsg::DeliverDirect(
    TMsgTypeId aType, std::uint8_t aUnit, std::uint8_t aMethode, std::uint8_t aParam, const QString &aText)
{
    if (OnOtherThread()) {
        HandOver([=] { DeliverDirect(aType, aUnit, aMethode, aParam, aText); });
        return;
    }
    TMsgClass::Instance()->NewMsg(aType, aUnit, aMethode, aParam, aText);
}

QString TMsg::HexDump(const QByteArray &aStream)
{
    // Latin-1 maps each byte to the character of the same code, so bytes above 127 stay intact.
    return HexDumpText(QString::fromLatin1(aStream));
}

void TMsg::Debug(const QString &aText, const QByteArray &aStream, TMsgId aId)
{
    if (!Shows(eDebug))
        return;
    Deliver(eDebug, aId, aText + QStringLiteral(" \"") + HexDump(aStream) + QLatin1Char('"'));
}

void TMsg::Event(const void *aSender, TMsgTypeId aType, const QString &aText, const QByteArray *aStream, TMsgId aId)
{
    if (!Shows(aType))
        return;
    QString text = Format("[%p] %s", { aSender, aText });
    if (aStream != nullptr)
        text += QStringLiteral(" \"") + HexDump(*aStream) + QLatin1Char('"');
    Deliver(aType, aId, text);
}

void Exception::SetMessage(const QString &aMessage)
{
    FMessage = aMessage;
    // Kept as a member so that the pointer what() returns outlives the call.
    FWhat = aMessage.toUtf8();
}

void EMsg::Build(const QString &aText, std::uint32_t aId, int aParam, int aValue)
{
    std::uint32_t id = aId & 0xFFFFFF;
    // A negative aParam leaves the id alone; otherwise it is added: 0x100500 with 20 gives
    // 0x100514, and 300 counts as 255.
    if (aParam >= 0)
        id += std::uint32_t(std::min(aParam, 255));
    FId = TMsgId::FromValue(id & 0xFFFFFF);
    FValue = aValue;
    FText = aText;
    // MsgNo() reads FId and FValue, so both must be set by now.
    SetMessage(FText.isEmpty() ? MsgNo() : FText + QStringLiteral("\r\nID: ") + MsgNo());
}

QString EMsg::MsgNo() const
{
    return QString::asprintf("%.6X:%d", unsigned(FId.Code()), FValue);
}
