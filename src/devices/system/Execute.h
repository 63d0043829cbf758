#pragma once

// "Execute": starts another program with an argument list (never through a
// shell), watches it from a worker thread and judges its exit code against
// the program's exit-code definition file.

#include "engine/Command.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

class QTimer;
class TExitInfoList;

enum EWindowMode : std::uint8_t {
    ewNormal = 0,
    ewNotActivated = 1,
    ewMinimized = 2,
};

// Starts the program on the calling (main) thread, then waits for it on a
// thread of its own. It reports exactly one outcome through a handler on the
// main thread and frees itself afterwards. The program is never terminated.
class TCmdLineExe
{
public:
    using THandler = std::function<void(TCmdLineExe *aSender)>;

    TCmdLineExe(const QString &aFileName, const QStringList &aArguments, const QString &aCmdLine, int iWaitTime,
        EWindowMode aWindowMode);

    void Start();
    // Stops the waiting and detaches the handlers: no report reaches anyone.
    void Terminate();

    THandler FOnAbandoned;
    THandler FOnTimeout;
    THandler FOnNotFound;
    THandler FOnFinished;

    QString fsFileName;
    QStringList fArguments;
    QString fsCmdLine;
    int fiTimeout; // number of 200 ms waits; 0 waits without limit, negative not at all
    EWindowMode feWindowMode;

    bool FbExitCodeAvailable = false;
    std::int32_t FnExitCode = 0;
    int fiSignal = 0; // the signal that ended the program, if one did
    std::int64_t fiPid = 0; // of the started program; 0 when it did not start
    QString fsStartError; // why it did not start

private:
    enum EOutcome { eoAbandoned, eoTimeout, eoNotFound, eoFinished };
    ~TCmdLineExe() = default;
    void Spawn();
    void Run();
    EOutcome Wait(int &aStatus);
    void Report(EOutcome aOutcome);
    void Deliver(EOutcome aOutcome);

    std::atomic<bool> fbTerminated { false };
};

class TCmdExecute : public TCommand
{
public:
    explicit TCmdExecute(TDevice *AOwner);
    ~TCmdExecute() override;
    using TCommand::Init;
    void Init(const QString &sParameter) override;
    void Execute(const QString &sParameter) override;
    void Cancel() override;

    QString fsFileName;
    QString fsParameter;
    QString fsParameterSend;
    QStringList fArguments; // fsParameter split once, at load
    EWindowMode feWindowMode = ewNormal;
    int fiWaitTime = 0;
    TCmdLineExe *fExeThread = nullptr;
    const TExitInfoList *fExitInfos = nullptr;

    // The exit-code file of a program: its name with the extension ".tec".
    static QString ExitCodeFileName(const QString &aProgram);

private:
    void ParseOptions(const QString &aOptions);
    void Forget(TCmdLineExe *aSender);
    void OnNotFound(TCmdLineExe *aSender);
    void OnAbandoned(TCmdLineExe *aSender);
    void OnTimeout(TCmdLineExe *aSender);
    void OnFinished(TCmdLineExe *aSender);
    void Fail(const QString &aErrorText, const QString &aLogFormat);
    void JudgeExitCode(std::int32_t aCode);
    void WatchWindow(std::int64_t aPid);
    void WatchTick();

    QString CmdLine() const;

    std::unique_ptr<QTimer> fWindowTimer;
    std::int64_t fiWatchPid = 0;
    int fiWatchTicks = 0;
    std::uint64_t fiFocusBefore = 0;
};
