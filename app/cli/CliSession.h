#pragma once

// One invocation of tevrin-cli: settings, message sink, load, runs, report.

#include "AnswerScript.h"
#include "CliOptions.h"
#include "Report.h"

#include "LazyPrinting.h"

#include "foundation/SocketLock.h"

#include <QObject>
#include <QString>

#include <memory>

class TDefinitionLoader;
class TFleetIdPools;
class TFleetUploader;
class THeadlessOperator;
class TProcessRunner;
class TResultsWriter;
class TRunMonitor;
class TRunRecorder;
class TStatusLines;
class TStopSignals;

enum ECliExit {
    ceOk = 0,
    ceRunFailed = 1,
    ceLoadErrors = 2,
    ceCancelled = 3,
    ceUsage = 4,
    // The runs ended, but a value log row, the results file or the JUnit
    // report could not be written.
    ceResultsNotKept = 5,
    // A run ended whose record the results store could not take.
    ceNotStored = 6,
    // The fleet database is not set, cannot be reached or has a schema that
    // does not fit; or runs are still waiting after "fleet upload".
    ceFleet = 7,
};

class TCliSession : public QObject
{
    Q_OBJECT
public:
    explicit TCliSession(const TCliOptions &aOptions, QObject *aParent = nullptr);
    ~TCliSession() override;

    // Runs the command to its end and returns the exit status.
    int Exec();

private:
    void InstallSink();
    void ApplySettings();
    int LoadFile(const QString &sFileName);
    int ListDevices();
    int Fleet();
    int ListResults();
    int Report();
    void CreateRecorder();
    void CreateUploader(const QString &sStoreFile);
    void DrainUploader();
    // The facts the window's banner and step strip show, in the log.
    void FollowRun();
    int Run();
    bool RunFinished(bool bPassed);
    void LoadQueued(const QString &sFileName);
    void WatchIdle();
    void PrintTree();
    void WriteJUnit();
    // Said on standard error whatever the protocol shows, and remembered
    // for the exit status.
    void ResultsNotKept(const QString &sError);
    void Print(const QString &aLine);
    void Interrupted();

    TCliOptions FOptions;
    TAnswerScript FAnswers;
    std::unique_ptr<THeadlessOperator> FOperator;
    std::unique_ptr<TProcessRunner> FRunner;
    std::unique_ptr<TDefinitionLoader> FLoader;
    std::unique_ptr<TRunRecorder> FRecorder;
    std::unique_ptr<TStatusLines> FStatus;
    std::unique_ptr<TStopSignals> FStopSignals;
    // Held from the start of a run to the end of the program.
    TSocketLock FSocketLock;
    std::unique_ptr<TResultsWriter> FWriter;
    std::unique_ptr<TFleetUploader> FUploader;
    std::unique_ptr<TRunMonitor> FMonitor;
    std::unique_ptr<TFleetIdPools> FIdPools;
    TStepClock FClock;
    // "__PrinterInstalled(" asks the system's printers, as in the window.
    TLazySystemPrinters FPrinters;
    int FiRunsDone = 0;
    int FiNotStoredSeen = 0;
    QString FsFleetError;
    // How long the last runs may take to reach a server that answers.
    static constexpr int ciExitDrainMs = 5000;
    int FiWorstRun = ceOk;
    bool fbDone = false;
    // Ctrl+C or SIGTERM came: the run is stopped and none follows.
    bool fbInterrupted = false;
    bool fbResultsLost = false;
};
