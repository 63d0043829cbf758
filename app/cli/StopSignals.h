#pragma once

// Ctrl+C (SIGINT) and SIGTERM brought to the event loop: the handler only
// writes the signal's number to a pipe, which a notifier reads on the main
// thread. While the object lives, neither signal ends the program by itself.

#include <QObject>

class QSocketNotifier;

class TStopSignals : public QObject
{
    Q_OBJECT
public:
    explicit TStopSignals(QObject *aParent = nullptr);
    ~TStopSignals() override;

signals:
    // Once per signal received.
    void Received(int iSignal);

private:
    void Read();

    QSocketNotifier *FNotifier = nullptr;
};
