#pragma once

// "tevrin-cli sockets --count N": one runner per socket of the station's
// fixture, each a "tevrin-cli run --socket I --status-lines" process of its
// own (the variables, the value log and the devices are one per process),
// with "{socket}" in their options standing for the socket's number. Their
// status lines feed a table, redrawn in place on a terminal and printed as
// plain lines otherwise; Ctrl+C stops every runner as Stop would. The exit
// status is the worst of the runners'.

#include "CliOptions.h"
#include "SocketsTable.h"

#include <QElapsedTimer>
#include <QObject>
#include <QProcess>

#include <memory>
#include <vector>

class TSocketsRunner : public QObject
{
    Q_OBJECT
public:
    explicit TSocketsRunner(const TCliOptions &aOptions, QObject *aParent = nullptr);
    ~TSocketsRunner() override;

    // Runs every socket to its end and returns the exit status.
    int Exec();

    // The arguments of socket iSocket's runner.
    static QStringList RunnerArguments(const TCliOptions &aOptions, int iSocket);

private:
    void Start(int iSocket);
    void ReadStatus(int iSocket);
    void ReadErrors(int iSocket, bool bAll);
    void Ended(int iSocket, int iStatus);
    void Interrupt();
    void Redraw();
    // Lines from a runner or about it, on standard error.
    void Say(const QStringList &aLines);
    qint64 Now() const { return FClock.elapsed(); }

    TCliOptions FOptions;
    std::vector<TSocketRow> FRows;
    std::vector<std::unique_ptr<QProcess>> FRunners;
    QElapsedTimer FClock;
    bool fbTerminal = false;
    int FiDrawnLines = 0;
    int FiRunning = 0;
    bool fbInterrupted = false;
};
