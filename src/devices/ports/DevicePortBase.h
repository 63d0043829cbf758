#pragma once

// The common base of the port devices (RS232, FTDI, UDP, TCP.Client): a byte
// channel turned into a request/response device. A data command sends, then
// waits; the port calls the waiting command back on every arrival and when
// the response timer runs out, and the command decides each time whether it
// has concluded. Main thread only.

#include "engine/Command.h"
#include "engine/Device.h"
#include "foundation/MemoryStream.h"
#include "foundation/Msg.h"

#include <QByteArray>
#include <QString>

#include <memory>

class TWaitTimer;
class TPortMonitor;

class TDevicePortBase : public TDevice
{
public:
    TDevicePortBase();
    ~TDevicePortBase() override;

    // Reads the response timeout (parameter 2); ports read theirs after it.
    void Init(const QString &aDefinition) override;

    // Transmits the bytes and starts the response timer as iTimeout asks
    // (below 0: current interval, 0: no wait, above 0: that many ms). A
    // closed channel sets the error text and fires OnResult at once.
    virtual void SendStream(const QByteArray &aStream, int iTimeout) = 0;
    // Ports open their channel first, then call this: clears the receive
    // buffer and opens the monitor. Failing ports raise.
    virtual void Open();
    // Ports close their channel first, then call this. A command still
    // waiting concludes crCancelled.
    virtual void Close();
    // Base: "Instructions not supported!" and false.
    virtual bool Instruct(const QString &aStatement);
    // Text to bytes (one per character; characters above U+00FF through the
    // system code page), then SendStream. Raises 200100 for a character the
    // code page cannot hold, sending nothing.
    void SendCmd(const QString &sData, int iTimeout);

    void SetTimer(int iMilliSeconds);
    int TimerInterval() const;
    void DisableTimer();
    // True while a wait runs; false once the timer fired or was disabled.
    bool IsTimeoutTimerEnable() const;
    void StartTimer(int iTimeout);

    // 1 created, 0 already there, -1 failed (device error text set).
    int InitMonitor(const QString &aCfg);
    TPortMonitor *Monitor() const { return fMonitor.get(); }

    // The whole receive buffer, one character per byte.
    QString GetRxData() const;
    // Cuts one response out of the receive buffer between the tags (see the
    // data commands); consumes what it returns when an end tag is given.
    QString GetRxDataEx(const QString &aStartTag, const QString &aEndTag);
    TMemoryStream &RxData() { return FRxData; }

    QString PortId() const { return FsPortId; }

    // The one data command waiting for this port: OnResult is its handler
    // until EndWait. Close and destruction use the command to cancel it.
    void BeginWait(TCommand *aCmd, TNotifyEvent aHandler);
    void EndWait();
    bool IsWaiting() const { return bool(OnResult); }
    TCommand *WaitingCommand() const { return fWaitingCmd; }
    // A command's cancel: timer off, receive buffer cleared, and the port
    // free again when aCmd was the one waiting. Nothing calls back.
    void StopWait(TCommand *aCmd);
    // SendCmd with the response wait, for aCmd that has begun waiting. A text
    // the port cannot take is logged and given in aError, and false returned
    // while aCmd still waits: the caller fails the step, nothing was sent.
    bool SendForResponse(TCommand *aCmd, const QString &sData, QString &aError);

    // "\"%s\"; %s": the display-escaped bytes from aPosition on and each
    // byte as " %.2x".
    static QString StreamLogText(const QByteArray &aStream, qsizetype aPosition = 0);
    // Mirrors the bytes from aPosition on to the monitor and, when a sink
    // shows traces, logs aLineStart() followed by their log text. The text
    // is many times the size of the bytes, and a reception's is made of the
    // whole receive buffer: it is made only when it is shown.
    template <typename TLineStart>
    void TraceStream(const QByteArray &aStream, qsizetype aPosition, TLineStart aLineStart)
    {
        MirrorStream(aStream, aPosition);
        if (TMsg::Shows(eTrace))
            TraceStreamLine(aLineStart(), aStream, aPosition);
    }

    // Converts text to port bytes as SendCmd does; false (and the 1-based
    // position of the offending character) when one cannot be encoded.
    static bool TextToPortBytes(const QString &aText, QByteArray &aBytes, int *aBadPos = nullptr);

protected:
    // The wait is armed with StartTimer before the first byte leaves, so a
    // reply that arrives while the write is still going on is judged, not
    // taken for a timeout. RenewWait after the write grants the full time
    // again, unless the wait has concluded or a channel error has set its
    // one-tick conclusion meanwhile.
    void RenewWait(int iTimeout);
    // Reception: appends the bytes and returns the position they begin at.
    qsizetype AppendRxData(const QByteArray &aBytes);
    // A channel failure: error text set, the waiting command concludes at
    // the next timer tick.
    void ChannelError(const QString &aErrorText);

    std::unique_ptr<TPortMonitor> fMonitor;
    std::unique_ptr<TWaitTimer> fTimer;
    QString FsPortId = QStringLiteral("?");
    TMemoryStream FRxData;

private:
    void MirrorStream(const QByteArray &aStream, qsizetype aPosition);
    static void TraceStreamLine(QString aLine, const QByteArray &aStream, qsizetype aPosition);
    void TimerEvent();
    void CancelWait(bool bCallBack);
    void InjectText(const QString &aText);

    TCommand *fWaitingCmd = nullptr;
    int fiConfiguredInterval = 0; // the response timeout in ms
};
