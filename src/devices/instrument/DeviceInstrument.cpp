/*
 * Offers a multimeter to command lines as Open, Close, Reset and Check. The first three call the
 * instrument and conclude within Execute; Check resets the measurement and then looks at the
 * published reading at each timer tick, so the calling thread is not held up. Execute and the
 * ticks go through Evaluate, which asks Judge for an answer and ends in Finish, where report, log
 * value and result variable are written. Init has to run first, because it creates the instrument
 * the other device methods need.
 */
#include "DeviceInstrument.h"

#include "Instrument.h"
#include "engine/EngineUtils.h"
#include "engine/ProcessRunner.h"
#include "foundation/CommaSeparatedValue.h"

#include <QTimer>

namespace {

// The interval at which a running Check looks at the published reading.
constexpr int kCheckTickMilliSeconds = 400;

} // namespace

// --- device -----------------------------------------------------------------

TDeviceInstrument::TDeviceInstrument()
{
    using DeviceInstrument::TCmdInstrumentAction;
    AddCommand(QStringLiteral("Open"), std::make_unique<TCmdInstrumentAction>(this, [](TDeviceInstrument &aDevice) {
        return aDevice.Activate(true) ? crDone : crFailed;
    }));
    AddCommand(QStringLiteral("Close"), std::make_unique<TCmdInstrumentAction>(this, [](TDeviceInstrument &aDevice) {
        return aDevice.Activate(false) ? crDone : crFailed;
    }));
    AddCommand(QStringLiteral("Reset"), std::make_unique<TCmdInstrumentAction>(this, [](TDeviceInstrument &aDevice) {
        aDevice.ResetMeasurement();
        return crDone;
    }));
    (new DeviceInstrument::TCmdCreateCmd(this))->RegisterAll();
}

// fInstrument is destroyed right after this body, before the base class destructor runs, so
// leaving the commands to the base would free them too late.
TDeviceInstrument::~TDeviceInstrument()
{
    // The commands look at the instrument while they are freed.
    FreeCommands();
}

void TDeviceInstrument::Info(QString &sName, QString &sVersion) const
{
    sName = QStringLiteral("Instrument Interface");
    sVersion = QStringLiteral("V2.20.02");
}

void TDeviceInstrument::Init(const QString &sDefinition)
{
    TMsg::Debug(QStringLiteral("Instrument TDeviceInstrument.Init: ") + sDefinition);
    // For "Instrument; name; MS8218; COM3" field 2 is the type and field 3 the port text.
    const TCommaSeparatedValue csv = TCommaSeparatedValue::WithLast(sDefinition);
    const QString type = csv.GetStringTrimmed(2);
    if (type != MeterType())
        throw EMsg(QStringLiteral("Unknown instrument type \"%s\"!"), { type }, 0x14010A, 0);
    // The member is set before Init runs, so if Init raises on a bad port the device still holds
    // an instrument, and a later Open on it raises for want of a reader.
    fInstrument = std::make_unique<TInstMS8218>();
    fInstrument->Init(csv.GetValueTrimmed(3));
}

bool TDeviceInstrument::Activate(bool bOn)
{
    if (!fInstrument)
        throw EMsg(0x14020A, 0);
    return bOn ? fInstrument->Open() : fInstrument->Close();
}

void TDeviceInstrument::ResetMeasurement()
{
    if (!fInstrument)
        throw EMsg(0x14030A, 0);
    fInstrument->Reset();
}

// False means that there is no usable reading at the moment and leaves rValue untouched; a closed
// port or too short a quantity text raises.
bool TDeviceInstrument::ReadValue(const QString &sMode, double &rValue)
{
    if (!fInstrument)
        throw EMsg(0x14040A, 0);
    return fInstrument->Read(sMode, rValue);
}

// --- Open, Close, Reset -----------------------------------------------------

DeviceInstrument::TCmdInstrumentAction::TCmdInstrumentAction(TDevice *AOwner, TAction aAction)
    : TCommand(AOwner)
    , FAction(std::move(aAction))
{
}

TCommand *DeviceInstrument::TCmdInstrumentAction::Init(const QString &sFunctionName, const QString &sParameter)
{
    (void)sFunctionName;
    (void)sParameter;
    return this;
}

void DeviceInstrument::TCmdInstrumentAction::Execute(const QString &sParameter)
{
    (void)sParameter;
    Conclude(FAction(*static_cast<TDeviceInstrument *>(Owner())));
}

DeviceInstrument::TCmdCreateCmd::TCmdCreateCmd(TDevice *AOwner)
    : TCmdFactory(AOwner, QStringLiteral("Instrument TCmdCreateCmd.Init2: %s %s"), 0x14050A, 0x14060A)
{
    Add<TCmdCheckValue>(QStringLiteral("Check"));
}

// --- Check ------------------------------------------------------------------

TCmdCheckValue::TCmdCheckValue(TDevice *AOwner)
    : TCmdAnalyser(AOwner)
    , FTimer(std::make_unique<QTimer>())
{
    FTimer->setInterval(kCheckTickMilliSeconds);
    QObject::connect(FTimer.get(), &QTimer::timeout, FTimer.get(), [this] { Evaluate(); });
}

TCmdCheckValue::~TCmdCheckValue()
{
    FTimer->stop();
}

void TCmdCheckValue::Init(const QString &sDefinition)
{
    TCommand::Init(sDefinition);
    TMsg::Debug(QStringLiteral("Instrument TCmdCheckValue.Init: ") + sDefinition);
    const TCommaSeparatedValue csv = TCommaSeparatedValue::WithLast(sDefinition);
    fsMode = csv.GetStringTrimmed(1);
    TMsg::Debug(QStringLiteral("Instrument TCmdCheckValue.Init fsQuantity: ") + fsMode);
    fiTimoSeconds = csv.GetInteger(2);
    TMsg::Debug(QStringLiteral("Instrument TCmdCheckValue.Init Timeout: ") + QString::number(fiTimoSeconds));
    SetMinLimit(csv.GetValueTrimmed(3));
    SetMaxLimit(csv.GetValueTrimmed(4));
    // The count is tested before the sixth field is read; a missing or blank field leaves the
    // result variable as it was.
    if (csv.ValueCount() > 5 && !csv.GetValueTrimmed(5).isEmpty())
        SetResultVariable(csv.GetValueTrimmed(5));
}

bool TCmdCheckValue::Waiting() const
{
    return FTimer->isActive();
}

void TCmdCheckValue::Execute(const QString &sParameter)
{
    (void)sParameter;
    FTimer->stop();
    TMsg::Debug(QStringLiteral("Instrument TCmdCheckValue.Execute"));
    // Starting from failure means that each way out except a reading within the limits concludes
    // as crFailed.
    CmdResult = crFailed;
    fsReport.clear();
    frValue = 0.0;
    fbValueRead = false;
    SetErrorText(QString());
    try {
        // Only readings decoded from now on count.
        Device()->ResetMeasurement();
        FClock.start();
        frLower = MinValue();
        frUpper = MaxValue();
        if (fiTimoSeconds > 0)
            TProcessRunner::AnnounceWaitOfStep(fiTimoSeconds * 1000);
    } catch (const std::exception &e) {
        // No report text exists yet, so Finish sets the general failure text and still concludes
        // the command.
        TMsg::Error(QStringLiteral("Instrument measurement failed: ") + ExceptionText(e));
        Finish();
        return;
    }
    // The reset has just dropped the old reading, so this look mainly brings out a closed port or
    // a short quantity text at once, and otherwise starts the timer.
    Evaluate();
}

void TCmdCheckValue::Evaluate()
{
    // Stays true when Judge raises, so an error ends the check instead of repeating at each tick.
    bool done = true;
    try {
        done = Judge(int(FClock.elapsed() / 1000));
    } catch (const std::exception &e) {
        TMsg::Error(QStringLiteral("Instrument measurement failed: ") + ExceptionText(e));
    }
    if (!done) {
        if (!FTimer->isActive())
            FTimer->start();
        return;
    }
    Finish();
}

// One look at the reading; true when the check has its answer.
bool TCmdCheckValue::Judge(int iElapsed)
{
    double value = 0.0;
    if (Device()->ReadValue(fsMode, value)) {
        // Kept even when outside the limits, so that Finish can record the last value seen.
        frValue = value;
        fbValueRead = true;
        TProcessRunner::AnnounceReadingOfStep(TMeasurement::Range(
            Format(QStringLiteral("%g"), { value }), value, frLower, frUpper, frLower <= value && value <= frUpper)
                                                  .WithUnit(QuantityUnit(fsMode)));
        if (frLower <= value && value <= frUpper) {
            CmdResult = crOk;
            fsReport = fiTimoSeconds <= 0
                ? Format(QStringLiteral("Response Passed: %g <= %g <= %g"), { frLower, value, frUpper })
                : Format(
                    QStringLiteral("Response Passed in %ds: %g <= %g <= %g"), { iElapsed, frLower, value, frUpper });
            return true;
        }
        if (fiTimoSeconds <= 0) {
            SetErrorTextFmt(QStringLiteral("%g <= %g <= %g"), { frLower, value, frUpper });
            fsReport = Format(QStringLiteral("Response Failed: %g <= %g <= %g!"), { frLower, value, frUpper });
            return true;
        }
        // This text is replaced at each miss, so the last one stands when time runs out. With a
        // timeout of 3, a miss at 1 s keeps waiting and a miss at 3 s ends the check.
        SetErrorTextFmt(QStringLiteral("%ds: %g <= %g <= %g"), { iElapsed, frLower, value, frUpper });
        fsReport
            = Format(QStringLiteral("Response Failed in %ds: %g <= %g <= %g!"), { iElapsed, frLower, value, frUpper });
        return iElapsed >= fiTimoSeconds;
    }
    // With a timeout of 0 and no valid reading, a tick at 0.4 s has iElapsed 0 and waits on; from
    // 2 s the check gives up. A valid reading in the wrong mode gets no such grace.
    const bool firstPending = !Device()->Instrument()->Valid() && iElapsed < kFirstReadingSeconds;
    if (iElapsed >= fiTimoSeconds && !firstPending) {
        SetErrorText(QStringLiteral("Timeout!"));
        fsReport = Format(QStringLiteral("Timeout after %ds!"), { iElapsed });
        return true;
    }
    return false;
}

void TCmdCheckValue::Cancel()
{
    // Nothing more is written for a cancelled check: no log value, no
    // variable, no conclusion.
    FTimer->stop();
    TCommand::Cancel();
}

void TCmdCheckValue::Finish()
{
    FTimer->stop();
    if (CmdResult != crOk) {
        if (!fsReport.isEmpty())
            TMsg::Error(fsReport);
        else
            SetErrorText(QStringLiteral("Measurement failed!"));
    } else {
        TMsg::Info(fsReport);
    }
    const QString text = Format(QStringLiteral("%g"), { frValue });
    LogValue(text);
    // Without a reading the log value and the variable still get 0, but no measurement is
    // recorded.
    if (fbValueRead)
        Measure(TMeasurement::Range(text, frValue, frLower, frUpper, CmdResult == crOk).WithUnit(QuantityUnit(fsMode)));
    StoreResult(frValue);
    // Comes last, so that the log value and the variable are written before the result is given.
    Conclude(CmdResult);
}
