/*
 * Shows a run's outcome as a coloured frame with a title, a time and a line of detail, read from a
 * TRunMonitor it does not own. OutcomeChanged leads to Show, which sets colours, texts and clock
 * in one go; between outcomes the timer calls ShowTime alone, so just the time moves. SetIdleText
 * goes through Show as well. DetailHtml needs no banner object: it renders a monitor as an HTML
 * page and shares ColoursOf, so page and banner agree in colour.
 */
#include "ui/ResultBanner.h"

#include "ui/Images.h"
#include "ui/TextScale.h"

#include <QGridLayout>
#include <QLabel>
#include <QTimer>

namespace {

// The title is read from 2 m: its capitals some 30 pixels high at the
// normal size on a desktop of 96 dots per inch.
constexpr double kTitlePoints = 30.0;
constexpr double kDetailPoints = 14.0;
// Often enough that the seconds of the run's time never seem to stick.
constexpr int kClockMs = 250;

} // namespace

// The monitor is read again on each tick and outcome change, so it must outlive the banner. The
// labels and the timer are children and go with it.
TResultBanner::TResultBanner(const TRunMonitor *aMonitor, QWidget *aParent)
    : QFrame(aParent)
    , FMonitor(aMonitor)
    , FTitle(new QLabel(this))
    , FTime(new QLabel(this))
    , FDetail(new QLabel(this))
    , FClock(new QTimer(this))
{
    setObjectName(QStringLiteral("ResultBanner"));
    // A child widget leaves its background to its parent by default; without this the Window
    // colour set in Show would not be painted.
    setAutoFillBackground(true);
    setToolTip(QStringLiteral("Indicates the result of the test process"));
    setStatusTip(toolTip());
    auto *layout = new QGridLayout(this);
    layout->setContentsMargins(12, 6, 12, 6);
    layout->setVerticalSpacing(0);
    layout->addWidget(FTitle, 0, 0);
    layout->addWidget(FTime, 0, 1, Qt::AlignRight | Qt::AlignVCenter);
    layout->addWidget(FDetail, 1, 0, 1, 2);
    layout->setColumnStretch(0, 1);
    FDetail->setWordWrap(true);
    FClock->setInterval(kClockMs);
    connect(FClock, &QTimer::timeout, this, &TResultBanner::ShowTime);
    connect(aMonitor, &TRunMonitor::OutcomeChanged, this, &TResultBanner::Show);
    SetTextScale(TextScale::ciNormal);
    // Gives the banner its texts and colours before the first signal arrives.
    Show();
}

TResultBanner::TColours TResultBanner::ColoursOf(TRunMonitor::EOutcome eOutcome)
{
    // Passed is dark with white letters, failed light with black ones: the
    // two differ in brightness by more than twice, not only in hue.
    switch (eOutcome) {
    case TRunMonitor::moRunning:
    case TRunMonitor::moPaused:
        return { Images::RunningColour(), Qt::black };
    case TRunMonitor::moPassed:
        return { QColor(27, 94, 32), Qt::white };
    case TRunMonitor::moFailed:
        return { QColor(255, 90, 90), Qt::black };
    default:
        // Idle comes here, as does any outcome not listed above.
        return { QColor(224, 224, 224), Qt::black };
    }
}

void TResultBanner::SetIdleText(const QString &sText)
{
    fsIdleText = sText;
    Show();
}

void TResultBanner::SetTextScale(int iPercent)
{
    FTitle->setFont(TextScale::Sized(kTitlePoints, iPercent, true));
    FTime->setFont(TextScale::Sized(kTitlePoints, iPercent, true));
    FDetail->setFont(TextScale::Sized(kDetailPoints, iPercent, false));
}

QString TResultBanner::Title() const
{
    return FTitle->text();
}

QString TResultBanner::Time() const
{
    return FTime->text();
}

QString TResultBanner::Detail() const
{
    return FDetail->text();
}

QColor TResultBanner::Background() const
{
    return palette().color(QPalette::Window);
}

QColor TResultBanner::Foreground() const
{
    return FTitle->palette().color(QPalette::WindowText);
}

void TResultBanner::Show()
{
    const TRunMonitor::EOutcome outcome = FMonitor->Outcome();
    const TColours colours = ColoursOf(outcome);
    QPalette colour = palette();
    colour.setColor(QPalette::Window, colours.Background);
    colour.setColor(QPalette::WindowText, colours.Foreground);
    setPalette(colour);
    for (QLabel *label : { FTitle, FTime, FDetail })
        label->setPalette(colour);
    if (outcome == TRunMonitor::moIdle) {
        FTitle->setText(fsIdleText.isEmpty() ? QStringLiteral("Ready") : fsIdleText);
        FDetail->clear();
    } else {
        FTitle->setText(TRunMonitor::OutcomeTitle(outcome));
        // A pass with no recorded failures shows the idle text again. Any other outcome but idle,
        // and a pass that does have failures, takes the monitor's list of failed steps.
        FDetail->setText(
            FMonitor->Failures().empty() && outcome == TRunMonitor::moPassed ? fsIdleText : FMonitor->FailedSteps());
    }
    FDetail->setVisible(!FDetail->text().isEmpty());
    const bool running = outcome == TRunMonitor::moRunning || outcome == TRunMonitor::moPaused;
    // A paused run keeps the clock too. Starting an active timer begins its 250 ms anew.
    if (running)
        FClock->start();
    else
        FClock->stop();
    // Needed after the clock has stopped: a run that ends 200 ms after the last tick would
    // otherwise keep that tick's time on show.
    ShowTime();
}

void TResultBanner::ShowTime()
{
    const bool idle = FMonitor->Outcome() == TRunMonitor::moIdle;
    FTime->setText(idle ? QString() : ElapsedText(FMonitor->ElapsedMs()));
}

// The run's detail as a page: the banner's word, the label and time, then
// every step that did not pass with its error text.
QString TResultBanner::DetailHtml(const TRunMonitor &aMonitor, const QString &sLabel)
{
    const TColours colours = ColoursOf(aMonitor.Outcome());
    // One arg call with three texts fills the places in a single pass, so a "%1" inside a text
    // stays as it is. Chained calls would replace it.
    QString html = QStringLiteral("<h1 style=\"background-color:%1; color:%2\">&nbsp;%3&nbsp;</h1>")
                       .arg(colours.Background.name(), colours.Foreground.name(),
                           TRunMonitor::OutcomeTitle(aMonitor.Outcome()).toHtmlEscaped());
    // The page does not update itself, so a run still going or paused gets the label without a
    // time.
    const bool ended = aMonitor.Outcome() == TRunMonitor::moPassed || aMonitor.Outcome() == TRunMonitor::moFailed;
    html
        += QStringLiteral("<p>%1</p>")
               .arg(ended
                       ? QStringLiteral("%1 &middot; %2").arg(sLabel.toHtmlEscaped(), ElapsedText(aMonitor.ElapsedMs()))
                       : sLabel.toHtmlEscaped());
    if (aMonitor.Failures().empty())
        return html;
    html += QStringLiteral("<table cellpadding=\"4\"><tr><th align=\"left\">Step</th><th align=\"left\">Why</th></tr>");
    for (const TRunMonitor::TFailure &failure : aMonitor.Failures())
        html += QStringLiteral("<tr><td><b>%1 %2</b></td><td>%3</td></tr>")
                    .arg(failure.Number.toHtmlEscaped(), failure.Caption.toHtmlEscaped(),
                        failure.Detail.toHtmlEscaped());
    return html + QStringLiteral("</table>");
}
