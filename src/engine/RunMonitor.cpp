/*
 * Turns the signals of a process runner and the measurements of a run recorder into one outcome,
 * one current step and a list of failures, and makes the display texts from them. BeginRun resets
 * that state, StateChanged moves it between running and paused, and EndRun closes it. Started
 * replaces the step, and the later slots fill in that same step. Times are steady-clock
 * milliseconds with -1 for "not set", so elapsed and remaining times are worked out when asked and
 * nothing here ticks. Listeners get a bare signal and read the state back through the accessors.
 */
#include "RunMonitor.h"

#include "Command.h"
#include "Job.h"
#include "MeasurementText.h"
#include "ProcessRunner.h"
#include "RunResults.h"
#include "TestTree.h"

#include "foundation/Format.h"

#include <QStringList>

#include <algorithm>
#include <chrono>

namespace {

// "1.2." and "Fails" of "1.2. Fails".
void SplitText(const QString &sText, QString &sNumber, QString &sCaption)
{
    // Text without a blank goes whole into the number. In "1.2. Fails" the first blank is at index
    // 4, so the number keeps its closing dot.
    const qsizetype blank = sText.indexOf(QLatin1Char(' '));
    sNumber = blank < 0 ? sText : sText.left(blank);
    sCaption = TTestNode::LabelOf(sText);
}

} // namespace

std::int64_t MonitorClockMs()
{
    using namespace std::chrono;
    // The steady clock does not jump when the system time is set; its values mean something only
    // as differences.
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

QString ElapsedText(std::int64_t iMilliseconds)
{
    // A negative time shows as zero, and fractions of a second are cut, not rounded: 7999 ms gives
    // "0:07".
    const std::int64_t seconds = std::max<std::int64_t>(0, iMilliseconds) / 1000;
    const auto two = [](std::int64_t i) { return QStringLiteral("%1").arg(i, 2, 10, QLatin1Char('0')); };
    // 3723000 ms is 3723 s: 1 hour, 62 % 60 = 2 minutes and 3 seconds, so "1:02:03". Below an hour
    // the minutes stand first and are not padded.
    if (seconds >= 3600)
        return QStringLiteral("%1:%2:%3").arg(seconds / 3600).arg(two(seconds / 60 % 60), two(seconds % 60));
    return QStringLiteral("%1:%2").arg(seconds / 60).arg(two(seconds % 60));
}

TRunMonitor::TRunMonitor(TProcessRunner *aRunner, QObject *aParent)
    : QObject(aParent)
{
    connect(aRunner, &TProcessRunner::ProcessStarted, this, &TRunMonitor::BeginRun);
    // A cancelled run counts as failed, whatever bPassed says.
    connect(aRunner, &TProcessRunner::ProcessFinished, this,
        [this](bool bPassed, bool bCancelled) { EndRun(bPassed && !bCancelled); });
    connect(aRunner, &TProcessRunner::ProcessStateChanged, this, &TRunMonitor::StateChanged);
    connect(aRunner, &TProcessRunner::NodeStarted, this, &TRunMonitor::Started);
    connect(aRunner, &TProcessRunner::NodeFinished, this, &TRunMonitor::Finished);
    connect(aRunner, &TProcessRunner::NodeFailed, this, &TRunMonitor::NodeFailed);
    connect(aRunner, &TProcessRunner::StepWaits, this, &TRunMonitor::Waits);
    connect(aRunner, &TProcessRunner::StepKeys, this, &TRunMonitor::Keys);
    connect(aRunner, &TProcessRunner::StepReads, this, &TRunMonitor::Reads);
    // The nodes go with the tree.
    connect(aRunner->Tree(), &TTestTree::AboutToClear, this, &TRunMonitor::Forget);
}

void TRunMonitor::FollowRecord(const TRunRecorder *aRecorder)
{
    // Each call adds a connection, so call it once per recorder; a second one would run Measured
    // twice for each measurement.
    connect(aRecorder, &TRunRecorder::MeasurementTaken, this, &TRunMonitor::Measured);
}

std::int64_t TRunMonitor::ElapsedMs() const
{
    // The start time may still be that of an earlier run, so it is not used while idle.
    if (FOutcome == moIdle)
        return 0;
    return (FiEndedMs >= 0 ? FiEndedMs : MonitorClockMs()) - FiStartedMs;
}

QString TRunMonitor::StepText() const
{
    return FStep.Node ? FStep.Node->Text() : QString();
}

std::int64_t TRunMonitor::StepElapsedMs() const
{
    if (!HasStep())
        return 0;
    return (FStep.EndedMs >= 0 ? FStep.EndedMs : MonitorClockMs()) - FStep.StartedMs;
}

std::int64_t TRunMonitor::RemainingMs() const
{
    // EndRun closes a step without clearing its deadline, so the end has to be tested too.
    if (FStep.DeadlineMs < 0 || FStep.EndedMs >= 0)
        return -1;
    // A wait that is overdue gives 0, which keeps it apart from -1, no wait at all.
    return std::max<std::int64_t>(0, FStep.DeadlineMs - MonitorClockMs());
}

QString TRunMonitor::OutcomeWord(EOutcome eOutcome)
{
    switch (eOutcome) {
    case moRunning:
        return QStringLiteral("RUNNING");
    case moPaused:
        return QStringLiteral("PAUSED");
    case moPassed:
        return QStringLiteral("PASSED");
    case moFailed:
        return QStringLiteral("FAILED");
    default:
        return QString();
    }
}

QString TRunMonitor::OutcomeTitle(EOutcome eOutcome)
{
    switch (eOutcome) {
    case moRunning:
        return QStringLiteral("\u25B6 RUNNING");
    case moPaused:
        return QStringLiteral("\u275A\u275A PAUSED");
    case moPassed:
        return QStringLiteral("\u2713 PASSED");
    case moFailed:
        return QStringLiteral("\u2717 FAILED");
    default:
        return QString();
    }
}

QString TRunMonitor::FailedSteps() const
{
    QStringList steps;
    for (const TFailure &failure : FFailures)
        steps << (failure.Number.isEmpty() ? failure.Entry : failure.Number + QLatin1Char(' ') + failure.Caption);
    return steps.join(QStringLiteral("; "));
}

QString TRunMonitor::FailureLine(const TFailure &aFailure)
{
    // A failure of the run's own has no number; NodeFailed put its whole entry into Detail.
    if (aFailure.Number.isEmpty())
        return aFailure.Detail;
    QString line = aFailure.Number + QLatin1Char(' ') + aFailure.Caption;
    if (!aFailure.Detail.isEmpty())
        line += QStringLiteral(": ") + aFailure.Detail;
    return line;
}

QString TRunMonitor::ResultLine() const
{
    QString line = Format(QStringLiteral("Result: %s in %s"), { OutcomeWord(FOutcome), ElapsedText(ElapsedMs()) });
    if (!FFailures.empty())
        line += QStringLiteral(": ") + FailedSteps();
    return line;
}

void TRunMonitor::BeginRun()
{
    // All fields are set before the first signal, as listeners read them back at once.
    FOutcome = moRunning;
    FiStartedMs = MonitorClockMs();
    FiEndedMs = -1;
    FFailures.clear();
    FStep = TStep();
    emit OutcomeChanged();
    emit StepChanged();
}

void TRunMonitor::EndRun(bool bPassed)
{
    if (FOutcome != moRunning && FOutcome != moPaused)
        BeginRun(); // a run of single steps that reached the end
    FOutcome = bPassed ? moPassed : moFailed;
    FiEndedMs = MonitorClockMs();
    // A step still open ends at the same instant as the run, which stops its elapsed time. The
    // step itself stays, so it can still be shown.
    if (FStep.Node && FStep.EndedMs < 0)
        FStep.EndedMs = FiEndedMs;
    emit OutcomeChanged();
    emit StepChanged();
}

void TRunMonitor::StateChanged(int iState)
{
    // Once a run has passed or failed, later state changes must not overwrite its verdict.
    const bool inRun = FOutcome == moRunning || FOutcome == moPaused;
    if (!inRun)
        return;
    EOutcome outcome = FOutcome;
    // A stopping run still counts as running; its verdict comes with EndRun.
    if (iState == psPaused)
        outcome = moPaused;
    else if (iState == psRunning || iState == psStepping || iState == psContinued || iState == psStopping)
        outcome = moRunning;
    else
        outcome = moIdle; // left without an end (nothing to run, a click)
    if (outcome == FOutcome)
        return;
    FOutcome = outcome;
    emit OutcomeChanged();
}

void TRunMonitor::Started(TTestNode *aNode)
{
    // Only leaves are steps; a node with children is a test case.
    if (aNode->HasChildren())
        return;
    if (FOutcome != moRunning && FOutcome != moPaused)
        BeginRun(); // Step or Continue outside a started run
    // A fresh step drops the readings, deadline and key hint of the one before.
    FStep = TStep();
    FStep.Node = aNode;
    FStep.StartedMs = MonitorClockMs();
    emit StepChanged();
}

void TRunMonitor::Finished(TTestNode *aNode)
{
    // Ignores test cases and a repeated finish, which would move the end time.
    if (aNode != FStep.Node || FStep.EndedMs >= 0)
        return;
    FStep.EndedMs = MonitorClockMs();
    FStep.DeadlineMs = -1;
    FStep.KeyHint.clear();
    emit StepChanged();
}

// A failure without a node is the run's own (its record was not kept): the
// entry says it all.
void TRunMonitor::NodeFailed(TTestNode *aNode, const QString &sEntry)
{
    // With no node the entry fills both Entry and Detail, and the empty Number tells FailedSteps
    // and FailureLine to use them.
    FFailures.push_back(aNode ? FailureOf(aNode, sEntry) : TFailure { sEntry, {}, {}, {}, sEntry });
    // A run that ended passed can still fail as it is recorded.
    if (FOutcome == moPassed)
        FOutcome = moFailed;
    emit OutcomeChanged();
}

TRunMonitor::TFailure TRunMonitor::FailureOf(const TTestNode *aNode, const QString &sEntry) const
{
    TFailure failure;
    failure.Entry = sEntry;
    SplitText(aNode->Text(), failure.Number, failure.Caption);
    const TJob *job = aNode->Job();
    if (job && job->Cmd())
        failure.Error = job->Cmd()->ErrorText();
    // Any other entry gives its text before the first colon: "Stopped: 1.2. Fails" with the error
    // text "No answer" becomes "Stopped (No answer)".
    if (!sEntry.startsWith(QLatin1String("Error: "))) {
        failure.Detail = sEntry.section(QLatin1Char(':'), 0, 0)
            + (failure.Error.isEmpty() ? QString() : QStringLiteral(" (") + failure.Error + QLatin1Char(')'));
        return failure;
    }
    // The first value the step failed; an expression's verdict says no more
    // than its error text.
    const std::optional<TMeasurement> failing = aNode == FStep.Node ? FStep.Failing : std::nullopt;
    // FStep holds the failed value of the latest step only, so a failure of another node falls
    // back to its error text.
    const bool words = failing && failing->Comparison != QLatin1String("EXPR");
    failure.Detail = words ? MeasurementWords(*failing) : failure.Error;
    return failure;
}

void TRunMonitor::Waits(int iMilliseconds)
{
    if (!FStep.Node || FStep.EndedMs >= 0)
        return;
    // The deadline is a point in time: a wait of 5000 begun at 12000 ends at 17000, and
    // RemainingMs asked at 15500 gives 1500.
    FStep.DeadlineMs = MonitorClockMs() + std::max(0, iMilliseconds);
    emit StepChanged();
}

void TRunMonitor::Keys(const QString &sHint)
{
    if (!FStep.Node || FStep.EndedMs >= 0)
        return;
    FStep.KeyHint = sHint;
    emit StepChanged();
}

void TRunMonitor::Reads(const TMeasurement &aReading)
{
    if (!FStep.Node || FStep.EndedMs >= 0)
        return;
    // A live reading is not judged here; Failing is left to Measured.
    FStep.Reading = aReading;
    emit StepChanged();
}

void TRunMonitor::Measured(const TTestNode *aStep, const TMeasurement &aMeasurement)
{
    // Unlike the live slots this one does not test for the step's end, so a measurement that
    // arrives after it still counts.
    if (aStep != FStep.Node)
        return;
    FStep.Reading = aMeasurement;
    // The first failure is kept: with 5.2 and then 5.4 both failing, Reading ends as 5.4 and
    // Failing stays 5.2.
    if (!aMeasurement.Passed && !FStep.Failing)
        FStep.Failing = aMeasurement;
    emit StepChanged();
}

void TRunMonitor::Forget()
{
    // The step's node pointer is dropped before the signals, so no listener reaches a node that is
    // about to go.
    FOutcome = moIdle;
    FiEndedMs = -1;
    FFailures.clear();
    FStep = TStep();
    emit OutcomeChanged();
    emit StepChanged();
}
