#pragma once

// A single-shot timer for the waits that decide a step's outcome or its
// length: delays, response time-outs, call time-outs. Qt's default (coarse)
// timers move their expiry to a nearby round time to save wake-ups, up to
// 5 % early (beyond 20 s, to the whole second); this one runs a precise Qt
// timer and, should that still come early by the steady clock, arms again for
// the rest, so it never fires before its interval has passed. The calls are
// QTimer's, so a wait swaps one for the other. It lives on the thread that
// makes it, as a QTimer does.

#include <QObject>

#include <chrono>
#include <functional>

class TWaitTimer : public QObject
{
    Q_OBJECT
public:
    explicit TWaitTimer(QObject *aParent = nullptr);

    // Runs aAction once, iMilliSeconds from now, unless aContext is gone by then.
    static void singleShot(int iMilliSeconds, QObject *aContext, std::function<void()> aAction);

    // A negative interval counts as 0: a wait that never ends would hold the
    // station.
    void setInterval(int iMilliSeconds);
    int interval() const { return fiInterval; }
    // Starts, or starts again, from now.
    void start();
    void start(int iMilliSeconds);
    void stop();
    // False again once it has fired.
    bool isActive() const { return fiTimerId != 0; }
    // The kind of Qt timer underneath, precise unless set otherwise: a coarse
    // one saves wake-ups but may fire up to 5 % late, and the steady-clock
    // check keeps it from firing early.
    void setTimerType(Qt::TimerType eType) { feType = eType; }

signals:
    void timeout();

protected:
    void timerEvent(QTimerEvent *aEvent) override;

private:
    void Arm(std::chrono::steady_clock::duration aRest);

    int fiInterval = 0;
    int fiTimerId = 0;
    Qt::TimerType feType = Qt::PreciseTimer;
    std::chrono::steady_clock::time_point fDeadline;
};
