#pragma once

// A measuring instrument read on a thread of its own. The thread polls the
// link and hands each new reading to the main thread by a queued call; the
// commands read the published reading on the main thread only.

#include "MS8218Frame.h"
#include "foundation/Msg.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

class QThread;
class TMS8218Base;
class TMS8218Reader;

// The measuring mode a quantity text names ("Volt DC"), as the unit of the
// value read; empty for a text without a readable mode code.
QString QuantityUnit(const QString &sMode);

class TInstrument : public QObject
{
    Q_OBJECT
public:
    ~TInstrument() override = default;

    // Chooses the link from the configuration and starts the thread.
    virtual void Init(const QString &sConfig) = 0;
    virtual bool Open() = 0;
    virtual bool Close() = 0;
    // Forgets the current reading: only readings decoded afterwards count.
    virtual void Reset() = 0;
    // The value in the mode sMode (the quantity text); false while there is
    // none to report. Raises for a port not open or an invalid mode text.
    virtual bool Read(const QString &sMode, double &rValue) = 0;
    // A reading has arrived since the last Open or Reset.
    virtual bool Valid() const = 0;
};

// The MS8218 multimeter on a COM port ("COM3") or an FTDI adapter.
class TInstMS8218 : public TInstrument
{
    Q_OBJECT
public:
    using TLinkFactory = std::function<std::unique_ptr<TMS8218Base>()>;

    TInstMS8218();
    // Stops the polling and joins the thread, which closes and frees the link
    // as its last act.
    ~TInstMS8218() override;

    void Init(const QString &sConfig) override;
    bool Open() override;
    bool Close() override;
    void Reset() override;
    bool Read(const QString &sMode, double &rValue) override;

    bool ValueReading() const { return fbValueReading; }
    bool Valid() const override { return fbValid; }
    double Value() const { return frValue; }
    int ModeCode() const { return fiModeCode; }
    QString Mode() const { return fsMode; }
    bool RangeOverload() const { return fbRangeOverload; }
    QString PortIndication() const { return fsPortIndication; }
    std::uint32_t PortNo() const { return fdwPortNo; }

private:
    friend class TMS8218Reader;
    // The reading thread's update, on the main thread. iGeneration tells a
    // reading made before the last Open, Close or Reset from a current one.
    void Update(std::uint64_t iGeneration, bool bLinkOpen, bool bValid, const TMS8218Reading &aReading);
    void LinkMessage(TMsgTypeId aLevel, std::uint32_t aId, const QString &aText);
    void StartThread();
    void StopThread();

    TLinkFactory FLinkFactory;
    std::unique_ptr<QThread> FThread;
    TMS8218Reader *FReader = nullptr; // lives on FThread
    std::uint32_t fdwPortNo = 0;
    QString fsPortIndication;
    std::uint64_t fiGeneration = 0;
    std::uint64_t fiOpenGeneration = 0; // fiGeneration at the last Open

    bool fbValueReading = false;
    int fiModeCode = 0;
    QString fsMode;
    double frValue = 0.0;
    bool fbValid = false;
    bool fbRangeOverload = false;
};
