#pragma once

// The current-step strip under the result banner: the running step's number
// and caption, its value beside its limits (green with a tick within them,
// red with a cross beyond), how long it has run, for a wait with a time-out
// how long it
// may still take, and for a step that ends on a key the key to press. It
// shows while a run is in progress (also while it is paused).

#include <QFrame>

#include <QColor>

class QLabel;
class QTimer;
class TRunMonitor;

class TStepStrip : public QFrame
{
    Q_OBJECT
public:
    explicit TStepStrip(const TRunMonitor *aMonitor, QWidget *aParent = nullptr);

    // Shows the monitor's step now (the window calls it once per frame).
    void Refresh();
    void SetTextScale(int iPercent);

    QString StepText() const;
    // "5.02 Volt DC ✗" and "limits 4 to 4.5".
    QString ValueText() const;
    QString LimitsText() const;
    QColor ValueColour() const;
    QString TimeText() const;
    QString CountdownText() const;
    QString KeyText() const;

private:
    void ShowTimes();
    void ShowReading();

    const TRunMonitor *FMonitor;
    QLabel *FStep;
    QLabel *FValue;
    QLabel *FLimits;
    QLabel *FTime;
    QLabel *FCountdown;
    QLabel *FKeys;
    QTimer *FClock;
};
