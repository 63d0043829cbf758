#pragma once

// The message facade, its one process-wide sink and the coded exception.
//
// Every module reports through TMsg at one of seven levels. The sink filters
// by level and hands each message, its level packed into the id, to one
// handler that the front end installs. The sink lives on the main thread: a
// call from any other thread is handed over to the main thread's event loop
// and delivered there, never on the calling thread.

#include "Format.h"

#include <QByteArray>
#include <QString>

#include <concepts>
#include <cstdint>
#include <exception>
#include <functional>
#include <initializer_list>

enum TMsgTypeId : std::uint8_t {
    eNone = 0,
    eDebug = 1,
    eTrace = 2,
    eInfo = 3,
    eHint = 4,
    eWarning = 5,
    eError = 6,
    eFatal = 7,
};

// A 32-bit message id: level, module, routine and place, one byte each.
// There is deliberately no constructor from a bare integer: a braced format
// argument list such as {42} must never be taken for an id.
struct TMsgId {
    std::uint32_t Value = 0;

    constexpr TMsgId() = default;
    constexpr TMsgId(std::uint8_t aType, std::uint8_t aUnit, std::uint8_t aMethode, std::uint8_t aParam)
        : Value((std::uint32_t(aType) << 24) | (std::uint32_t(aUnit) << 16) | (std::uint32_t(aMethode) << 8) | aParam)
    {
    }
    static constexpr TMsgId FromValue(std::uint32_t aValue)
    {
        TMsgId id;
        id.Value = aValue;
        return id;
    }

    constexpr std::uint8_t Param() const { return Value & 0xFF; }
    constexpr std::uint8_t MethodeNo() const { return (Value >> 8) & 0xFF; }
    constexpr std::uint8_t UnitNo() const { return (Value >> 16) & 0xFF; }
    constexpr std::uint8_t TypeNo() const { return (Value >> 24) & 0xFF; }
    constexpr std::uint32_t Code() const { return Value & 0xFFFFFF; }

    constexpr bool operator==(const TMsgId &) const = default;
};

using TNotifyMsgEvent = std::function<void(void *aSender, TMsgId aId, const QString &aText)>;
using TNotifyEvent = std::function<void(void *aSender)>;

class TMsgBase
{
public:
    virtual ~TMsgBase() = default;

    TNotifyMsgEvent OnNewMsg;

    virtual void NewMsg(TMsgTypeId aType, TMsgId aId, const QString &aText);
    void NewMsg(TMsgTypeId aType, std::uint8_t aUnit, std::uint8_t aMethode, std::uint8_t aParam, const QString &aText);
    void NewMsg(void *aSender, TMsgTypeId aType, std::uint8_t aUnit, std::uint8_t aMethode, std::uint8_t aParam,
        const QString &aText);
};

// The sink. Exactly one per process, made on first use by the facade.
class TMsgClass : public TMsgBase
{
public:
    static TMsgClass *Instance();
    // Frees the sink; a later message makes a fresh one without a handler.
    static void ReleaseSingleton();

    void NewMsg(TMsgTypeId aType, TMsgId aId, const QString &aText) override;
    using TMsgBase::NewMsg;

    // When assigned it replaces OnNewMsg: the receiver reads Id and Text back.
    TNotifyEvent OnMsgNotice;

    TMsgId Id() const { return FId; }
    QString Text() const { return FText; }
    TMsgTypeId Level = eNone;
    int Flag = 0;

    // The levels the front end shows, one bit per level (1 << eTrace ...);
    // every level until it says otherwise. Releasing the sink shows all again.
    static void SetShownLevels(unsigned iMask);
    static constexpr unsigned AllLevels = 0xFFu;

    void Clear();

#define TEVRIN_SINK_LEVEL(Name, Level)                                                                                 \
    void Name(const QString &aText, TMsgId aId = {})                                                                   \
    {                                                                                                                  \
        NewMsg(Level, aId, aText);                                                                                     \
    }                                                                                                                  \
    void Name(const QString &aText, const TFormatArgs &aArgs, TMsgId aId = {})                                         \
    {                                                                                                                  \
        Name(Format(aText, aArgs), aId);                                                                               \
    }
    TEVRIN_SINK_LEVEL(Debug, eDebug)
    TEVRIN_SINK_LEVEL(Trace, eTrace)
    TEVRIN_SINK_LEVEL(Info, eInfo)
    TEVRIN_SINK_LEVEL(Hint, eHint)
    TEVRIN_SINK_LEVEL(Warning, eWarning)
    TEVRIN_SINK_LEVEL(Error, eError)
    TEVRIN_SINK_LEVEL(Fatal, eFatal)
#undef TEVRIN_SINK_LEVEL

private:
    TMsgId FId;
    QString FText;
};

// The static facade every module calls. Callers pass no id for log lines.
class TMsg
{
public:
// The byte-composed forms are templates so that a braced argument list never
// binds to them; like the sink's direct form they bypass Level and OnMsgNotice.
// The formatting forms check the level first: a text nobody shows is never
// made, and a braced argument list is not even copied into a vector.
#define TEVRIN_MSG_LEVEL(Name, Level)                                                                                  \
    static void Name(const QString &aText, TMsgId aId = {})                                                            \
    {                                                                                                                  \
        Deliver(Level, aId, aText);                                                                                    \
    }                                                                                                                  \
    static void Name(const QString &aText, const TFormatArgs &aArgs, TMsgId aId = {})                                  \
    {                                                                                                                  \
        if (Shows(Level))                                                                                              \
            Deliver(Level, aId, Format(aText, aArgs));                                                                 \
    }                                                                                                                  \
    static void Name(const QString &aText, std::initializer_list<TFormatArg> aArgs, TMsgId aId = {})                   \
    {                                                                                                                  \
        if (Shows(Level))                                                                                              \
            Deliver(Level, aId, Format(aText, TFormatArgs(aArgs)));                                                    \
    }                                                                                                                  \
    template <std::integral U>                                                                                         \
    static void Name(const QString &aText, U aUnit, std::uint8_t aMethode, std::uint8_t aParam)                        \
    {                                                                                                                  \
        DeliverDirect(Level, std::uint8_t(aUnit), aMethode, aParam, aText);                                            \
    }                                                                                                                  \
    template <std::integral U>                                                                                         \
    static void Name(                                                                                                  \
        const QString &aText, const TFormatArgs &aArgs, U aUnit, std::uint8_t aMethode, std::uint8_t aParam)           \
    {                                                                                                                  \
        DeliverDirect(Level, std::uint8_t(aUnit), aMethode, aParam, Format(aText, aArgs));                             \
    }
    TEVRIN_MSG_LEVEL(Debug, eDebug)
    TEVRIN_MSG_LEVEL(Trace, eTrace)
    TEVRIN_MSG_LEVEL(Info, eInfo)
    TEVRIN_MSG_LEVEL(Hint, eHint)
    TEVRIN_MSG_LEVEL(Warning, eWarning)
    TEVRIN_MSG_LEVEL(Error, eError)
    TEVRIN_MSG_LEVEL(Fatal, eFatal)
#undef TEVRIN_MSG_LEVEL

    // Whether a message of this level reaches a handler that shows it: the
    // sink's level, the levels its front end shows and a handler at all. A
    // caller that builds its text by hand asks first. On a worker thread only
    // the shown levels are known there; the sink decides on delivery.
    static bool Shows(TMsgTypeId aType);

    // "%s \"%s\"": the text, a blank and the bytes as upper-case hex pairs.
    static void Debug(const QString &aText, const QByteArray &aStream, TMsgId aId = {});
    // "[%p] %s", or "[%p] %s \"%s\"" with the dump when a stream is given.
    static void Event(const void *aSender, TMsgTypeId aType, const QString &aText, const QByteArray *aStream = nullptr,
        TMsgId aId = {});

    // Two upper-case hex digits per byte, separated by one blank.
    static QString HexDump(const QByteArray &aStream);

private:
    static void Deliver(TMsgTypeId aType, TMsgId aId, const QString &aText);
    static void DeliverDirect(
        TMsgTypeId aType, std::uint8_t aUnit, std::uint8_t aMethode, std::uint8_t aParam, const QString &aText);
};

// The platform's base exception: carries the displayed Message. Plain
// (uncoded) errors of the system are raised as this class.
class Exception : public std::exception
{
public:
    explicit Exception(const QString &aMessage) { SetMessage(aMessage); }
    Exception(const QString &aFormat, const TFormatArgs &aArgs) { SetMessage(Format(aFormat, aArgs)); }

    QString Message() const { return FMessage; }
    const char *what() const noexcept override { return FWhat.constData(); }

protected:
    Exception() = default;
    void SetMessage(const QString &aMessage);

private:
    QString FMessage;
    QByteArray FWhat;
};

// A conversion that failed: a number, a date or a format directive.
class EConvertError : public Exception
{
public:
    using Exception::Exception;
};

// A coded error: a 24-bit id UUMMPP (module, routine, place) and a value.
// The id-first forms are templates for the same reason as the facade's: in
// EMsg("...%d", {n}, 0x100514, 0) the braces are always the argument list.
class EMsg : public Exception
{
public:
    template <std::integral I> EMsg(I aId, int aValue) { Build(QString(), std::uint32_t(aId), -1, aValue); }
    template <std::integral I> EMsg(I aId, int aParam, int aValue)
    {
        Build(QString(), std::uint32_t(aId), aParam, aValue);
    }
    template <std::integral I> EMsg(const QString &aText, I aId, int aValue)
    {
        Build(aText, std::uint32_t(aId), -1, aValue);
    }
    template <std::integral I> EMsg(const QString &aText, I aId, int aParam, int aValue)
    {
        Build(aText, std::uint32_t(aId), aParam, aValue);
    }
    EMsg(const QString &aText, const TFormatArgs &aArgs, std::uint32_t aId, int aParam, int aValue)
    {
        Build(Format(aText, aArgs), aId, aParam, aValue);
    }
    EMsg(const QString &aText, const TFormatArgs &aArgs, std::uint32_t aId, int aValue)
    {
        Build(Format(aText, aArgs), aId, -1, aValue);
    }

    TMsgId Id() const { return FId; }
    int Value() const { return FValue; }
    QString Text() const { return FText; }
    // "%.6x:%d" of the id and the value, hex digits upper-case.
    QString MsgNo() const;

private:
    void Build(const QString &aText, std::uint32_t aId, int aParam, int aValue);

    TMsgId FId;
    int FValue = 0;
    QString FText;
};
