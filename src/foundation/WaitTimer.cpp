#include "foundation/WaitTimer.h"

#include <QTimerEvent>

#include <algorithm>
#include <climits>

TWaitTimer::TWaitTimer(QObject *aParent)
    : QObject(aParent)
{
}

void TWaitTimer::singleShot(int iMilliSeconds, QObject *aContext, std::function<void()> aAction)
{
    auto *timer = new TWaitTimer(aContext);
    connect(timer, &TWaitTimer::timeout, aContext, [timer, action = std::move(aAction)] {
        timer->deleteLater();
        action();
    });
    timer->start(iMilliSeconds);
}

void TWaitTimer::setInterval(int iMilliSeconds)
{
    fiInterval = std::max(iMilliSeconds, 0);
}

void TWaitTimer::start()
{
    stop();
    fDeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(fiInterval);
    Arm(std::chrono::milliseconds(fiInterval));
}

void TWaitTimer::start(int iMilliSeconds)
{
    setInterval(iMilliSeconds);
    start();
}

void TWaitTimer::stop()
{
    if (fiTimerId != 0)
        killTimer(fiTimerId);
    fiTimerId = 0;
}

void TWaitTimer::Arm(std::chrono::steady_clock::duration aRest)
{
    // Rounded up: a timer armed for less than the rest would only come back early.
    const auto rest = std::chrono::ceil<std::chrono::milliseconds>(aRest).count();
    fiTimerId = startTimer(int(std::min<decltype(rest)>(rest, INT_MAX)), feType);
}

void TWaitTimer::timerEvent(QTimerEvent *aEvent)
{
    if (aEvent->timerId() != fiTimerId) {
        QObject::timerEvent(aEvent);
        return;
    }
    stop();
    const auto now = std::chrono::steady_clock::now();
    if (now < fDeadline) {
        Arm(fDeadline - now);
        return;
    }
    // The last thing done here: a receiver may delete the timer.
    emit timeout();
}
