#pragma once

// A COM port: line settings, non-blocking reads, paced or bulk writes, modem
// lines and error reporting. Definitions name ports by COM number; the
// settings store maps the number to a device path. Main thread only: every
// event fires from the main thread's event loop.

#include "foundation/Msg.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

class QSerialPort;
class QTimer;
struct termios;

enum TParity { paNone = 0, PaOdd = 1, paEven = 2, paMark = 3, paSpace = 4 };
enum TDataBits { d7bit = 7, d8bit = 8 };
enum TStopBits { st1bit = 0, st2bit = 2 };
enum TFlowMode { fcNone, fcRTS_CTS, fcRTR_CTS, fcDTR_DSR, fcXON_XOF };
enum TNotifyErrors { neDialog, neEvent, neNone };
enum TSerialSignal { ssCTS, ssDSR, ssRLSD };

// The class's own error codes; positive codes are the system's errno values.
enum TSerialErrorCode {
    secNotActive = -1,
    secTxTooLong = -2,
    secWriteByte = -10,
    secWriteBuffer = -11,
    secWriteStream = -12,
    secWriteText = -13,
    secReadByte = -20,
    secReadArray = -21,
    secReadStream = -22,
    secReadText = -23,
    secPurgeTx = -30,
    secPurgeRx = -31,
    secBreak = -40,
    secSetSignal = -50,
    secGetSignal = -51,
};

// Modem status bits as ReadModemStatus reports them.
enum TModemBits : std::uint32_t { mbCTS = 1, mbDSR = 2, mbRLSD = 4, mbRing = 8 };

// The modem lines and the break condition of an open port. Pseudo-terminals
// have neither, so tests put their own implementation here.
class TSerialLines
{
public:
    virtual ~TSerialLines() = default;
    virtual bool SetDtr(int aHandle, bool bOn) = 0;
    virtual bool SetRts(int aHandle, bool bOn) = 0;
    virtual bool ReadModemStatus(int aHandle, std::uint32_t &aBits) = 0;
    virtual bool SetBreak(int aHandle, bool bOn) = 0;
};

// The modem-line ioctls of a real tty.
class TTtyLines : public TSerialLines
{
public:
    bool SetDtr(int aHandle, bool bOn) override;
    bool SetRts(int aHandle, bool bOn) override;
    bool ReadModemStatus(int aHandle, std::uint32_t &aBits) override;
    bool SetBreak(int aHandle, bool bOn) override;
};

// Removes the parity-mark sequences the tty layer inserts when parity errors
// are marked (PARMRK): "\377\377" is a data byte 0xFF, "\377\0\0" a break,
// "\377\0" before a byte a byte with a parity or framing error, which is
// replaced by the error character. A sequence cut between two reads is kept
// and completed by the next chunk.
class TParityMarkDecoder
{
public:
    explicit TParityMarkDecoder(char aErrorChar = '?')
        : fcErrorChar(aErrorChar)
    {
    }
    // The data bytes of aChunk; fiBreaks counts the breaks seen.
    QByteArray Decode(const QByteArray &aChunk);
    void Reset()
    {
        fiState = 0;
        fiBreaks = 0;
    }
    int fiBreaks = 0;

private:
    char fcErrorChar;
    int fiState = 0;
};

class TSerial : public QObject
{
    Q_OBJECT
public:
    explicit TSerial(QObject *aOwner = nullptr);
    ~TSerial() override;

    // True for the baud rates a definition may name.
    static bool IsValidBaudrate(int iBaudrate);

    std::uint8_t Port() const { return fiPort; }
    void SetPort(std::uint8_t iPort);
    int Baudrate() const { return fiBaudrate; }
    // Raises "Baudrate %d is not valid!" for a rate outside the table.
    void SetBaudrate(int iBaudrate);
    TParity Parity() const { return fParity; }
    void SetParity(TParity aParity);
    TDataBits DataBits() const { return fDataBits; }
    void SetDataBits(TDataBits aDataBits);
    TStopBits StopBits() const { return fStopBits; }
    void SetStopBits(TStopBits aStopBits);
    TFlowMode FlowMode() const { return fFlowMode; }
    // Linux serial drivers have no DTR/DSR handshake: fcDTR_DSR raises.
    void SetFlowMode(TFlowMode aFlowMode);
    bool CheckParity() const { return fbCheckParity; }
    void SetCheckParity(bool bCheck);
    int RxQueueSize() const { return fiRxQueueSize; }
    int TxQueueSize() const { return fiTxQueueSize; }
    void SetQueueSizes(int iRxSize, int iTxSize);
    int Timeout() const { return fiTimeout; }
    void SetTimeout(int iMilliSeconds);

    TNotifyErrors NotifyErrors = neDialog;
    bool WaitOnFullTxQueue = true;
    bool WaitForTxCompletion = true;

    // The device path the port number maps to.
    QString DevicePath() const;

    bool Active() const { return fbActive; }
    void SetActive(bool bActive);
    // Why the last activation failed, naming the COM number, the device path
    // and the system's text; empty after a successful one.
    QString OpenErrorText() const { return fsOpenError; }
    // "Failed to open COM3 (/dev/ttyUSB0): Permission denied", with the hint
    // about the "dialout" group for a permission error (iCode = errno).
    static QString OpenFailureText(int iCom, const QString &aPath, int iCode, const QString &aSystemText);

    // Writes the line settings into a termios block (applied at open; pty
    // drivers drop some of them, so tests read them here).
    void ComposeTermios(termios &aTio) const;

    // The open descriptor, -1 while inactive.
    int Handle() const;

    int ErrorCode() const { return FErrorCode; }
    QString ErrorText() const { return fsErrorText; }

    bool WriteByte(std::uint8_t aByte);
    bool WriteStream(const QByteArray &aStream);
    // 1 and the byte when one was waiting, else 0.
    int ReadByte(std::uint8_t &aByte);
    QByteArray ReadAll();
    int RxQueueLevel() const;
    int TxQueueLevel() const;

    bool PurgeTx();
    bool PurgeRx();
    bool SetDtr(bool bOn);
    bool SetRts(bool bOn);
    bool SetBreak(bool bOn);
    bool SignalState(TSerialSignal aSignal) const;

    // Replaces the modem-line access (tests); the serial port owns it.
    void SetLines(std::unique_ptr<TSerialLines> aLines);
    // Reads the modem status once and fires the change events (the poll
    // timer calls it while the port is open and has modem lines).
    void PollModemLines();

    TNotifyEvent OnRxData;
    TNotifyEvent OnError;
    TNotifyEvent OnTxEmpty;
    TNotifyEvent OnBreak;
    TNotifyEvent OnRing;
    std::function<void(TSerial *aSender, TSerialSignal aSignal, bool bState)> OnSignalChange;

private:
    void Open();
    void Close();
    void Reapply();
    bool ApplyTermios();
    void RaiseLines(bool bOn);
    void StartModemPoll();
    void HandleReadyRead();
    void PullDriverBytes();
    QByteArray TakeChunk();
    void HandleQtError(int aError);
    void ReportError(int iCode, const QString &aText = QString());
    bool ApplyLine(int iInactiveCode, bool (TSerialLines::*aSet)(int, bool), bool bOn);
    bool WriteRaw(const char *aData, qsizetype aSize, int iOwnCode);
    bool WaitWritable(int iMilliSeconds);

    std::unique_ptr<QSerialPort> fPort;
    std::unique_ptr<TSerialLines> fLines;
    QTimer *fModemTimer = nullptr;
    TParityMarkDecoder fDecoder;
    QByteArray fRxPending; // decoded bytes not yet read, from fiRxPos on
    qsizetype fiRxPos = 0;

    std::uint8_t fiPort = 1;
    int fiBaudrate = 9600;
    TParity fParity = paNone;
    TDataBits fDataBits = d8bit;
    TStopBits fStopBits = st1bit;
    TFlowMode fFlowMode = fcNone;
    bool fbCheckParity = true;
    int fiRxQueueSize = 1024;
    int fiTxQueueSize = 1024;
    int fiTimeout = 10000;

    bool fbActive = false;
    bool fbPulling = false;
    bool fbMarkParity = false;
    bool fbLinesUsable = false;
    std::uint32_t fiModemBits = 0;
    int FErrorCode = 0;
    QString fsErrorText;
    QString fsOpenError;
};
