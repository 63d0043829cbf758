#pragma once

// The baseline of the step figures: one event posted from the handling of the
// last, the cheapest way back through the event loop, best of several runs.

#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QObject>

#include <algorithm>
#include <chrono>

namespace BenchRoundTrip {

class TChain : public QObject
{
public:
    bool event(QEvent *aEvent) override
    {
        if (aEvent->type() != QEvent::User)
            return QObject::event(aEvent);
        if (--fiLeft == 0)
            fLoop.quit();
        else
            QCoreApplication::postEvent(this, new QEvent(QEvent::User));
        return true;
    }
    int fiLeft = 0;
    QEventLoop fLoop;
};

// Nanoseconds per round trip, the best of iRuns chains of iHops each.
inline double BestNs(int iHops, int iRuns)
{
    TChain chain;
    double best = 0.0;
    for (int i = 0; i < iRuns; ++i) {
        chain.fiLeft = iHops;
        const auto start = std::chrono::steady_clock::now();
        QCoreApplication::postEvent(&chain, new QEvent(QEvent::User));
        chain.fLoop.exec();
        const double ns
            = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() / iHops;
        best = i == 0 ? ns : std::min(best, ns);
    }
    return best;
}

} // namespace BenchRoundTrip
