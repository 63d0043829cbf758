#pragma once

// The Instrument device: reads a multimeter and checks the value against
// limits.
// Device.Create(Instrument; name; MS8218; COM3 | USB0A21 | SN:"..." | DS:"...")
// Functions: Open, Close, Reset, Check(caption; quantity; timeout s; lower;
// upper[; result variable]).

#include "engine/Command.h"
#include "engine/Device.h"

#include <QElapsedTimer>
#include <QString>

#include <functional>
#include <memory>

class QTimer;
class TInstrument;

class TDeviceInstrument : public TDevice
{
public:
    TDeviceInstrument();
    ~TDeviceInstrument() override;

    static QString KeyName() { return QStringLiteral("Instrument"); }
    // The one instrument type a declaration may name.
    static QString MeterType() { return QStringLiteral("MS8218"); }

    void Info(QString &sName, QString &sVersion) const override;
    void Init(const QString &sDefinition) override;

    // Each raises a coded error without text when there is no instrument.
    bool Activate(bool bOn);
    void ResetMeasurement();
    bool ReadValue(const QString &sMode, double &rValue);

    TInstrument *Instrument() const { return fInstrument.get(); }

private:
    std::unique_ptr<TInstrument> fInstrument;
};

namespace DeviceInstrument {

// Open, Close and Reset: one shared command each, concluding at once.
class TCmdInstrumentAction : public TCommand
{
public:
    using TAction = std::function<ECmdResult(TDeviceInstrument &aDevice)>;
    TCmdInstrumentAction(TDevice *AOwner, TAction aAction);
    using TCommand::Init;
    TCommand *Init(const QString &sFunctionName, const QString &sParameter) override;
    void Execute(const QString &sParameter) override;

private:
    TAction FAction;
};

// The factory of Check lines.
class TCmdCreateCmd : public TCmdFactory
{
public:
    explicit TCmdCreateCmd(TDevice *AOwner);
};

} // namespace DeviceInstrument

// Check: waits up to the timeout for a reading in the quantity's mode that
// lies within the limits. It never blocks: a main-thread timer looks at the
// published reading every 400 ms.
class TCmdCheckValue : public TCmdAnalyser
{
public:
    explicit TCmdCheckValue(TDevice *AOwner);
    ~TCmdCheckValue() override;
    using TCmdAnalyser::Init;
    void Init(const QString &sDefinition) override;
    void Execute(const QString &sParameter) override;
    void Cancel() override;

    QString Quantity() const { return fsMode; }
    int TimeoutSeconds() const { return fiTimoSeconds; }
    QString Report() const { return fsReport; }
    bool Waiting() const;

    // While no reading has arrived since the check began, a check with a
    // short timeout still waits this long for the first one: the meter sends
    // about two frames a second and a frame counts once the next one starts.
    static constexpr int kFirstReadingSeconds = 2;

private:
    TDeviceInstrument *Device() const { return static_cast<TDeviceInstrument *>(Owner()); }
    void Evaluate();
    bool Judge(int iElapsed);
    void Finish();

    QString fsMode;
    int fiTimoSeconds = 0;
    std::unique_ptr<QTimer> FTimer;
    QElapsedTimer FClock;
    QString fsReport;
    double frValue = 0.0;
    bool fbValueRead = false; // frValue is a reading of this check
    double frLower = 0.0;
    double frUpper = 0.0;
};
