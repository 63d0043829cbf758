/*
 * Shows the step a TRunMonitor is at: its text, reading, limits, times and key hint, each in a
 * label of its own. No signal of the monitor is connected here; the owner calls Refresh, which
 * reads the step anew and hides the strip outside a run. Until the step has ended a timer calls
 * ShowTimes, so the times move on between refreshes.
 */
#include "ui/StepStrip.h"

#include "engine/MeasurementText.h"
#include "engine/RunMonitor.h"
#include "ui/TextScale.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QTimer>

namespace {

constexpr double kStepPoints = 16.0;
constexpr double kTextPoints = 13.0;
// A countdown in whole seconds, updated well within each second.
constexpr int kClockMs = 200;

// Hiding an empty label also frees its room in the layout.
void ShowText(QLabel *aLabel, const QString &sText)
{
    aLabel->setText(sText);
    aLabel->setVisible(!sText.isEmpty());
}

} // namespace

TStepStrip::TStepStrip(const TRunMonitor *aMonitor, QWidget *aParent)
    : QFrame(aParent)
    , FMonitor(aMonitor)
    , FStep(new QLabel(this))
    , FValue(new QLabel(this))
    , FLimits(new QLabel(this))
    , FTime(new QLabel(this))
    , FCountdown(new QLabel(this))
    , FKeys(new QLabel(this))
    , FClock(new QTimer(this))
{
    setObjectName(QStringLiteral("StepStrip"));
    setFrameShape(QFrame::StyledPanel);
    setToolTip(QStringLiteral("Indicates the test step in process"));
    setStatusTip(toolTip());
    auto *layout = new QGridLayout(this);
    layout->setContentsMargins(10, 4, 10, 4);
    layout->setVerticalSpacing(2);
    // Value and limits share a row of their own with the stretch behind them, so the limits stay
    // right beside the value.
    auto *reading = new QHBoxLayout;
    reading->setSpacing(16);
    reading->addWidget(FValue);
    reading->addWidget(FLimits);
    reading->addStretch();
    layout->addWidget(FStep, 0, 0);
    layout->addWidget(FTime, 0, 1, Qt::AlignRight | Qt::AlignVCenter);
    layout->addLayout(reading, 1, 0);
    layout->addWidget(FCountdown, 1, 1, Qt::AlignRight | Qt::AlignVCenter);
    layout->addWidget(FKeys, 2, 0, 1, 2);
    layout->setColumnStretch(0, 1);
    // By default QLabel guesses the format, and a caption with tags in it would be drawn as rich
    // text. The two time labels hold formatted times.
    for (QLabel *label : { FStep, FValue, FLimits, FKeys })
        label->setTextFormat(Qt::PlainText);
    FClock->setInterval(kClockMs);
    connect(FClock, &QTimer::timeout, this, &TStepStrip::ShowTimes);
    SetTextScale(TextScale::ciNormal);
    Refresh();
}

void TStepStrip::SetTextScale(int iPercent)
{
    FStep->setFont(TextScale::Sized(kStepPoints, iPercent, true));
    FValue->setFont(TextScale::Sized(kStepPoints, iPercent, true));
    FLimits->setFont(TextScale::Sized(kTextPoints, iPercent, false));
    FTime->setFont(TextScale::Sized(kStepPoints, iPercent, true));
    FCountdown->setFont(TextScale::Sized(kTextPoints, iPercent, true));
    FKeys->setFont(TextScale::Sized(kTextPoints, iPercent, false));
}

QString TStepStrip::StepText() const
{
    return FStep->text();
}

QString TStepStrip::ValueText() const
{
    return FValue->text();
}

QString TStepStrip::LimitsText() const
{
    return FLimits->text();
}

QColor TStepStrip::ValueColour() const
{
    return FValue->palette().color(QPalette::WindowText);
}

QString TStepStrip::TimeText() const
{
    return FTime->text();
}

QString TStepStrip::CountdownText() const
{
    return FCountdown->text();
}

QString TStepStrip::KeyText() const
{
    return FKeys->text();
}

void TStepStrip::Refresh()
{
    // Once the run has ended the banner says it all.
    const TRunMonitor::EOutcome outcome = FMonitor->Outcome();
    setVisible(FMonitor->HasStep() && (outcome == TRunMonitor::moRunning || outcome == TRunMonitor::moPaused));
    // The step is read only past this check. The clock stops as well, since ShowTimes asks for the
    // step's times.
    if (!FMonitor->HasStep()) {
        FClock->stop();
        return;
    }
    const TRunMonitor::TStep &step = FMonitor->Step();
    FStep->setText(FMonitor->StepText());
    ShowText(FKeys, step.KeyHint);
    ShowReading();
    // A negative EndedMs marks a step still going. Each start begins the 200 ms anew, so while
    // refreshes come faster than that the call below moves the times, and the timer takes over
    // when they pause.
    if (step.EndedMs < 0)
        FClock->start();
    else
        FClock->stop();
    ShowTimes();
}

void TStepStrip::ShowReading()
{
    const std::optional<TMeasurement> &reading = FMonitor->Step().Reading;
    if (!reading) {
        ShowText(FValue, QString());
        ShowText(FLimits, QString());
        return;
    }
    // The leading :: picks the free function; inside the class the bare name finds the member,
    // which takes no argument.
    ShowText(FValue, ::ValueText(*reading) + (reading->Passed ? QStringLiteral(" \u2713") : QStringLiteral(" \u2717")));
    // A pattern or an expression reads as it is; numbers take "limits".
    const QString limits = ::LimitsText(*reading);
    const bool numbers = reading->Comparison != QLatin1String("MATCH") && reading->Comparison != QLatin1String("EXPR");
    // "4 to 4.5" becomes "limits 4 to 4.5"; a MATCH or EXPR text stays bare, and empty limits stay
    // empty so that the label hides.
    ShowText(FLimits, limits.isEmpty() || !numbers ? limits : QStringLiteral("limits ") + limits);
    QPalette colour = FValue->palette();
    colour.setColor(QPalette::WindowText, reading->Passed ? QColor(27, 94, 32) : QColor(198, 40, 40));
    FValue->setPalette(colour);
}

void TStepStrip::ShowTimes()
{
    FTime->setText(ElapsedText(FMonitor->StepElapsedMs()));
    // Negative means there is no countdown to show. With 4200 ms left, 5199 is formatted and reads
    // 0:05; with 1 ms left, 1000 reads 0:01.
    const std::int64_t remaining = FMonitor->RemainingMs();
    // Rounded up: "0:01 left" until the very end.
    ShowText(FCountdown, remaining < 0 ? QString() : ElapsedText(remaining + 999) + QStringLiteral(" left"));
}
