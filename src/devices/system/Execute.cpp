/*
 * Starts an external program, waits for it on a detached thread and turns its end into the step
 * result. TCmdExecute sets the handlers of a TCmdLineExe and starts it; the worker's Run waits,
 * and Report queues the outcome to the application's thread, where Deliver calls the matching
 * handler and deletes the worker. Terminate only detaches the command from the worker, while the
 * program runs on. For a window mode other than normal, a timer meanwhile looks for the program's
 * first window.
 */
#include "devices/system/Execute.h"

#include "devices/system/ExecuteArguments.h"
#include "devices/system/ExitCodes.h"
#include "devices/system/SysCommon.h"
#include "devices/system/SysKeyboard.h"
#include "foundation/FileNames.h"
#include "variables/VariableManager.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <limits>
#include <thread>
#include <vector>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

extern char **environ;

namespace {

// One wait is 20 slices of 10 ms, and five waits make a second, hence the factor 5 in the
// constructor.
constexpr int ciWaitMSecs = 200;
constexpr int ciSliceMSecs = 10;
// How long the first window of a program is waited for to apply the mode.
constexpr int ciWatchMSecs = 100;
// 100 ticks of 100 ms give the program about ten seconds to show a window.
constexpr int ciWatchTicks = 100;

// The library returns the name without its prefix, "KILL" for 9, and null for a number it does not
// know, which is then shown as digits.
QString SignalName(int iSignal)
{
    const char *name = sigabbrev_np(iSignal);
    return name ? QStringLiteral("SIG") + QString::fromLatin1(name) : QString::number(iSignal);
}

} // namespace

// --- the worker ---------------------------------------------------------------------

TCmdLineExe::TCmdLineExe(const QString &aFileName, const QStringList &aArguments, const QString &aCmdLine,
    int iWaitTime, EWindowMode aWindowMode)
    : fsFileName(aFileName)
    , fArguments(aArguments)
    , fsCmdLine(aCmdLine)
    , fiTimeout(0)
    , feWindowMode(aWindowMode)
{
    // A long wait limit must not wrap into "do not wait at all"; beyond the
    // counter's range it is as good as no limit.
    const std::int64_t waits = std::int64_t(iWaitTime) * 5;
    // A limit of 3 seconds gives 15 waits, and 0 stays 0 and means no limit. 429496730 seconds
    // would give 2147483650, just above the int range, and is cut to 2147483647. A negative time
    // becomes -1, which makes Run report at once.
    fiTimeout = iWaitTime < 0 ? -1 : int(std::min<std::int64_t>(waits, std::numeric_limits<int>::max()));
}

// Spawn runs on the caller's thread, so fiPid is set when Start returns. The thread can be
// detached because Deliver, not the caller, deletes the object.
void TCmdLineExe::Start()
{
    Spawn();
    std::thread([this] { Run(); }).detach();
}

// Called when the command no longer wants the result. The waiting thread sees the flag at its next
// slice and reports, and Deliver then finds no handler and only deletes the worker. The caller
// must drop its pointer.
void TCmdLineExe::Terminate()
{
    FOnAbandoned = nullptr;
    FOnTimeout = nullptr;
    FOnNotFound = nullptr;
    FOnFinished = nullptr;
    fbTerminated = true;
}

// The program runs in its own folder with the arguments as they are: no
// shell sees them.
void TCmdLineExe::Spawn()
{
    std::vector<QByteArray> args;
    args.push_back(QFile::encodeName(fsFileName));
    for (const QString &arg : fArguments)
        args.push_back(arg.toLocal8Bit());
    // The pointers refer to the bytes held in args, so args must be complete before they are taken
    // and must outlive the spawn call.
    std::vector<char *> argv;
    for (QByteArray &arg : args)
        argv.push_back(arg.data());
    // posix_spawn finds the end of the arguments by this null pointer.
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const QByteArray folder = QFile::encodeName(QFileInfo(fsFileName).absolutePath());
    // The folder changes in the new process only; this one keeps its working directory.
    posix_spawn_file_actions_addchdir_np(&actions, folder.constData());
    // The program starts with no signal blocked and the usual dispositions,
    // whatever this process changed for itself.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // One set serves twice: empty as the signal mask, then with two signals as the list to reset
    // to default. An ignored signal would otherwise stay ignored in the started program.
    sigset_t mask;
    sigemptyset(&mask);
    posix_spawnattr_setsigmask(&attributes, &mask);
    sigaddset(&mask, SIGPIPE);
    sigaddset(&mask, SIGCHLD);
    posix_spawnattr_setsigdefault(&attributes, &mask);
    // Without these flags posix_spawn would disregard both sets.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    const int error = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number instead of setting errno. fiPid is not set then, and
    // Run takes 0 as not started.
    if (error != 0) {
        fsStartError = QString::fromLocal8Bit(std::strerror(error));
        return;
    }
    fiPid = pid;
}

// Polls instead of blocking, so that a stop or the time limit can end the wait. A finished program
// is noticed after about one slice.
TCmdLineExe::EOutcome TCmdLineExe::Wait(int &aStatus)
{
    int waits = 0;
    for (;;) {
        for (int slice = 0; slice < ciWaitMSecs / ciSliceMSecs; ++slice) {
            // The outcome hardly matters here, as the handlers are gone, but eoTimeout makes Run
            // go on to collect the program.
            if (fbTerminated)
                return eoTimeout;
            const pid_t done = ::waitpid(pid_t(fiPid), &aStatus, WNOHANG);
            if (done == pid_t(fiPid))
                return eoFinished;
            // An interrupted call is simply repeated. After another error there is no child to
            // wait for.
            if (done < 0 && errno != EINTR)
                return eoAbandoned;
            std::this_thread::sleep_for(std::chrono::milliseconds(ciSliceMSecs));
        }
        // Only more than fiTimeout waits end it: with 15, the sixteenth does, after about 3.2
        // seconds. With 0 nothing is counted.
        if (fiTimeout > 0 && ++waits > fiTimeout)
            return eoTimeout;
    }
}

void TCmdLineExe::Run()
{
    if (fiPid == 0) {
        Report(eoNotFound);
        return;
    }
    // Copied because the object may be deleted as soon as Report has queued the outcome.
    const pid_t pid = pid_t(fiPid);
    // Reported as finished without an exit code, which lets the step pass while the program is
    // still running.
    if (fiTimeout < 0) {
        Report(eoFinished);
    } else {
        int status = 0;
        const EOutcome outcome = Wait(status);
        if (outcome == eoFinished) {
            FbExitCodeAvailable = WIFEXITED(status) || WIFSIGNALED(status);
            if (WIFSIGNALED(status))
                fiSignal = WTERMSIG(status);
            // Follows the shell's convention: exit code 3 stays 3, and an end by signal 9 gives
            // 137.
            FnExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + fiSignal;
        }
        Report(outcome);
        // In both cases there is nothing left to collect.
        if (outcome == eoFinished || outcome == eoAbandoned)
            return;
    }
    // The program goes on; collect it when it ends so it leaves no zombie.
    // The worker object is gone by now: only the local pid is used.
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
}

// Nothing of this object may be used after the call is queued.
void TCmdLineExe::Report(EOutcome aOutcome)
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!app)
        return;
    QMetaObject::invokeMethod(
        app, [this, aOutcome] { Deliver(aOutcome); }, Qt::QueuedConnection);
}

// Runs on the application's thread, so the handlers can conclude the step directly.
void TCmdLineExe::Deliver(EOutcome aOutcome)
{
    THandler handler;
    switch (aOutcome) {
    case eoAbandoned:
        handler = FOnAbandoned;
        break;
    case eoTimeout:
        handler = FOnTimeout;
        break;
    case eoNotFound:
        handler = FOnNotFound;
        break;
    case eoFinished:
        handler = FOnFinished;
        break;
    }
    if (handler && !fbTerminated)
        handler(this);
    // Deleted whether or not a handler ran; the handlers call Forget first so that the command
    // keeps no dangling pointer.
    delete this;
}

// --- the command -----------------------------------------------------------------------

TCmdExecute::TCmdExecute(TDevice *AOwner)
    : TCommand(AOwner)
    , fWindowTimer(std::make_unique<QTimer>())
{
    TCmdLineExitInfo::AddUser();
    fWindowTimer->setInterval(ciWatchMSecs);
    QObject::connect(fWindowTimer.get(), &QTimer::timeout, [this] { WatchTick(); });
}

TCmdExecute::~TCmdExecute()
{
    // The worker may outlive the command, and its handlers refer to the command, so they must go
    // first.
    if (fExeThread)
        fExeThread->Terminate();
    fWindowTimer->stop();
    QObject::disconnect(fWindowTimer.get(), nullptr, nullptr, nullptr);
    fExitInfos = nullptr;
    TCmdLineExitInfo::RemoveUser();
}

// "/opt/tool/check.v2.exe" gives "/opt/tool/check.v2.tec", as only the last extension is replaced.
QString TCmdExecute::ExitCodeFileName(const QString &aProgram)
{
    const QFileInfo info(aProgram);
    const QString base = info.suffix().isEmpty() ? info.fileName() : info.completeBaseName();
    return MatchFileNameCase(info.absolutePath() + u'/' + base + QStringLiteral(".tec"));
}

void TCmdExecute::Init(const QString &sParameter)
{
    TMsg::Debug(QStringLiteral("TCmdExecute.Init: ") + sParameter);
    const TCommaSeparatedValue values = TCommaSeparatedValue::WithLast(sParameter);
    fsFileName = ResolveFileName(values.GetStringTrimmed(1), true);
    fsParameter = values.GetValueTrimmed(2);
    fArguments = ExecuteArgs::SplitArguments(fsParameter);
    // ParseOptions sets only what it finds, so a repeated Init would otherwise keep earlier
    // options.
    feWindowMode = ewNormal;
    fbAdmitErrorText = false;
    ParseOptions(values.GetValueTrimmed(3));
    fiWaitTime = values.GetInteger(4);
    fExitInfos = TCmdLineExitInfo::Instance()->Init(ExitCodeFileName(fsFileName));
}

// Case does not matter, and of several window modes the last one wins: "Minimized, Normal" gives
// ewNormal.
void TCmdExecute::ParseOptions(const QString &aOptions)
{
    for (const QString &option : ExecuteArgs::SplitItems(aOptions, QStringLiteral(", \t"))) {
        if (option.compare(QStringLiteral("Minimized"), Qt::CaseInsensitive) == 0)
            feWindowMode = ewMinimized;
        else if (option.compare(QStringLiteral("NotActivated"), Qt::CaseInsensitive) == 0)
            feWindowMode = ewNotActivated;
        else if (option.compare(QStringLiteral("Normal"), Qt::CaseInsensitive) == 0)
            feWindowMode = ewNormal;
        else if (option.compare(QStringLiteral("ErrorReport"), Qt::CaseInsensitive) == 0)
            fbAdmitErrorText = true;
        else
            throw EMsg(QStringLiteral("Invalid execute option \"%s\"!"), { option }, 0x116200, 0);
    }
}

QString TCmdExecute::CmdLine() const
{
    return ExecuteArgs::JoinForLog(fsFileName, fsParameterSend);
}

void TCmdExecute::Execute(const QString &sParameter)
{
    TMsg::Debug(QStringLiteral("TCmdExecute.Execute: ") + sParameter);
    // A repeated step lets go of the earlier program, whose late result must not conclude the new
    // run.
    if (fExeThread) {
        fExeThread->Terminate();
        fExeThread = nullptr;
    }
    TVariableManager *vars = TVariableManager::Instance();
    // Only the log uses this joined text, and it must be set before CmdLine is called below.
    fsParameterSend = vars->InsertValues(fsParameter);
    // Values go inside the arguments split at load; they never split anew.
    QStringList arguments;
    // A value of "two words" therefore remains one argument.
    for (const QString &arg : fArguments)
        arguments << vars->InsertValues(arg);
    auto *worker = new TCmdLineExe(fsFileName, arguments, CmdLine(), fiWaitTime, feWindowMode);
    // The handlers must be in place before Start, as the thread may report immediately.
    worker->FOnNotFound = [this](TCmdLineExe *aSender) { OnNotFound(aSender); };
    worker->FOnAbandoned = [this](TCmdLineExe *aSender) { OnAbandoned(aSender); };
    worker->FOnTimeout = [this](TCmdLineExe *aSender) { OnTimeout(aSender); };
    worker->FOnFinished = [this](TCmdLineExe *aSender) { OnFinished(aSender); };
    fExeThread = worker;
    worker->Start();
    // Reading the worker here relies on Execute running on the application's thread, where its
    // deletion can only follow later.
    if (worker->fiPid != 0 && feWindowMode != ewNormal)
        WatchWindow(worker->fiPid);
}

void TCmdExecute::Cancel()
{
    if (fExeThread) {
        fExeThread->Terminate();
        fExeThread = nullptr;
    }
    TCommand::Cancel();
}

// The comparison keeps an older worker from clearing the pointer to a newer one.
void TCmdExecute::Forget(TCmdLineExe *aSender)
{
    if (fExeThread == aSender)
        fExeThread = nullptr;
}

// aLogFormat must hold exactly one %s, for the command line.
void TCmdExecute::Fail(const QString &aErrorText, const QString &aLogFormat)
{
    SetErrorText(aErrorText);
    TMsg::Error(aLogFormat, { CmdLine() });
    Conclude(crFailed);
}

void TCmdExecute::OnNotFound(TCmdLineExe *aSender)
{
    Forget(aSender);
    // The system's reason goes to the log only; the step's error text stays general.
    TMsg::Error(QStringLiteral("Cannot start \"%s\": %s"), { fsFileName, aSender->fsStartError });
    Fail(QStringLiteral("Process not launched!"), QStringLiteral("Process not launched: %s!"));
}

void TCmdExecute::OnAbandoned(TCmdLineExe *aSender)
{
    Forget(aSender);
    Fail(QStringLiteral("Process launch failed!"), QStringLiteral("Process launch failed: %s!"));
}

void TCmdExecute::OnTimeout(TCmdLineExe *aSender)
{
    Forget(aSender);
    Fail(QStringLiteral("Timeout!"), QStringLiteral("Timeout while waiting for %s!"));
}

void TCmdExecute::OnFinished(TCmdLineExe *aSender)
{
    Forget(aSender);
    if (!aSender->FbExitCodeAvailable) {
        TMsg::Debug(QStringLiteral("Process finished: %s!"), { CmdLine() });
        Conclude(crOk);
        return;
    }
    const std::int32_t code = aSender->FnExitCode;
    TMsg::Debug(QStringLiteral("Process finished with 0x%x: %s!"), { code, CmdLine() });
    if (aSender->fiSignal != 0)
        TMsg::Warning(QStringLiteral("Process ended by signal %d (%s), exit code %d: %s"),
            { aSender->fiSignal, SignalName(aSender->fiSignal), code, CmdLine() });
    JudgeExitCode(code);
}

// A code fails the step only if the exit code file lists it as no success. An unlisted code
// passes, even when it is not 0; a listed failure 5 puts its text and "(0x5)" into the error text.
void TCmdExecute::JudgeExitCode(std::int32_t aCode)
{
    const TExitInfo *info = fExitInfos ? fExitInfos->GetInfo(aCode) : nullptr;
    if (!info || info->FbSuccess) {
        if (info)
            TMsg::Info(QStringLiteral("Process finished with 0x%x: %s"), { aCode, info->FsText });
        Conclude(crOk);
        return;
    }
    SetErrorTextFmt(QStringLiteral("%s (0x%x)"), { info->FsText, aCode });
    TMsg::Error(QStringLiteral("Process finished with 0x%x: %s"), { aCode, info->FsText });
    Conclude(crFailed);
}

// --- window mode -------------------------------------------------------------------------

// The mode is a request to the window manager once the program's first
// window shows; a window manager may decline it.
void TCmdExecute::WatchWindow(std::int64_t aPid)
{
    fiWatchPid = aPid;
    fiWatchTicks = 0;
    // 0 stands for no known window; WatchTick then gives no focus back.
    fiFocusBefore = 0;
    TDesktop::Current()->ActiveWindow(fiFocusBefore);
    fWindowTimer->start();
}

void TCmdExecute::WatchTick()
{
    std::vector<TTopWindow> windows;
    QString error;
    // Gives up quietly after the last tick or when the windows cannot be listed; the step result
    // does not depend on it.
    if (++fiWatchTicks > ciWatchTicks || !TDesktop::Current()->TopWindows(windows, error)) {
        fWindowTimer->stop();
        return;
    }
    for (const TTopWindow &window : windows) {
        // Only windows of the started process itself count, not those of processes it starts.
        if (window.fiPid != fiWatchPid || !window.fbVisible)
            continue;
        // Stopped at the first match, so the mode is applied once and later windows are left
        // alone.
        fWindowTimer->stop();
        if (feWindowMode == ewMinimized)
            TDesktop::Current()->Minimize(window.fiId);
        std::uint64_t active = 0;
        // The focus goes back only if the new window took it; if the operator has switched
        // elsewhere meanwhile, that choice stands.
        if (fiFocusBefore != 0 && TDesktop::Current()->ActiveWindow(active) && active == window.fiId)
            TDesktop::Current()->Activate(fiFocusBefore);
        return;
    }
}
