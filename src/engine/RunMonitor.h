#pragma once

// What the operator is shown of a run, the same for both front ends: the
// outcome of the run and its time (the window's result banner, the headless
// runner's result line), the steps that did not pass with why (the failing
// value beside its limits in words, else the error text), and the step
// running now with its value and limits, how long it runs, how long it may
// still wait and the keys that end it (the window's step strip). It follows
// the runner's signals and the run record's measurements on the main
// thread; the texts are made here once, so the window and the log say the
// same.

#include "Measurement.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

class TProcessRunner;
class TRunRecorder;
class TTestNode;

// Milliseconds on the steady clock; the monitor's times and tests use it.
std::int64_t MonitorClockMs();
// "0:07", "12:05", "1:02:03": a time the operator reads at a glance.
QString ElapsedText(std::int64_t iMilliseconds);

class TRunMonitor : public QObject
{
    Q_OBJECT
public:
    enum EOutcome {
        moIdle, // no run since the definition was loaded
        moRunning,
        moPaused, // a run waits for the operator's Step or Continue
        moPassed,
        moFailed, // failed, or stopped
    };

    // A node that did not pass, as the final dialog lists it.
    struct TFailure {
        QString Entry; // "Error: 1.2. Fails"
        QString Number; // "1.2."
        QString Caption; // "Fails"
        QString Error; // the step's error text; empty for a test case
        // Why, in words: the failed value against its limits ("5.02 is above
        // the upper limit 4.5"), else the error text; for an entry that is
        // not an error its first word too ("Stopped (...)").
        QString Detail;
    };

    // The step that runs now, or ran last in this run.
    struct TStep {
        const TTestNode *Node = nullptr;
        std::int64_t StartedMs = 0;
        std::int64_t EndedMs = -1; // -1 while it runs
        std::int64_t DeadlineMs = -1; // when its wait ends; -1 for none
        QString KeyHint; // empty when no key ends it
        // The value it read or judged last; the first one it failed.
        std::optional<TMeasurement> Reading;
        std::optional<TMeasurement> Failing;
    };

    explicit TRunMonitor(TProcessRunner *aRunner, QObject *aParent = nullptr);
    // The record whose measurements the steps' values come from; without
    // one only live readings and error texts are shown.
    void FollowRecord(const TRunRecorder *aRecorder);

    EOutcome Outcome() const { return FOutcome; }
    // Of the run: until now while it runs, else how long it took.
    std::int64_t ElapsedMs() const;
    const std::vector<TFailure> &Failures() const { return FFailures; }
    bool HasStep() const { return FStep.Node != nullptr; }
    const TStep &Step() const { return FStep; }
    // Its number and caption ("1.2. Supply"), read when asked: a step costs
    // no text of its own.
    QString StepText() const;
    std::int64_t StepElapsedMs() const;
    // Until the running step's wait ends (never below 0); -1 for none.
    std::int64_t RemainingMs() const;

    // "RUNNING", "PAUSED", "PASSED", "FAILED"; empty while idle.
    static QString OutcomeWord(EOutcome eOutcome);
    // "✓ PASSED", "✗ FAILED", "▶ RUNNING", "❚❚ PAUSED"; empty while idle.
    static QString OutcomeTitle(EOutcome eOutcome);
    // "1.2. Fails" for every failure (the entry for a failure of the run's
    // own), joined by "; ".
    QString FailedSteps() const;
    // "1.2. Fails: <detail>".
    static QString FailureLine(const TFailure &aFailure);
    // The line the headless runner ends a run with, and what the banner
    // says: "Result: PASSED in 0:03", "Result: FAILED in 0:03: 1.2. Fails".
    QString ResultLine() const;

signals:
    // Outcome, failures or elapsed run changed: the banner.
    void OutcomeChanged();
    // The step, its wait or its keys changed: the strip.
    void StepChanged();

private:
    void BeginRun();
    void EndRun(bool bPassed);
    void StateChanged(int iState);
    void Started(TTestNode *aNode);
    void Finished(TTestNode *aNode);
    void NodeFailed(TTestNode *aNode, const QString &sEntry);
    TFailure FailureOf(const TTestNode *aNode, const QString &sEntry) const;
    void Waits(int iMilliseconds);
    void Keys(const QString &sHint);
    void Reads(const TMeasurement &aReading);
    void Measured(const TTestNode *aStep, const TMeasurement &aMeasurement);
    void Forget();

    EOutcome FOutcome = moIdle;
    std::int64_t FiStartedMs = 0;
    std::int64_t FiEndedMs = -1;
    std::vector<TFailure> FFailures;
    TStep FStep;
};
