/*
 * Starts one child process per socket, follows what each writes and shows it as a table or as
 * lines. Exec starts the runners and then waits in the event loop, where QProcess signals drive
 * the work: ReadStatus turns standard output into changes of a row, ReadErrors passes standard
 * error on through Say, and Ended records the exit status and leaves the loop after the last one.
 * FRows and FRunners are both indexed by the socket number, so they must grow together. Redraw and
 * Say share FiDrawnLines, the height of the table above the cursor.
 */
#include "SocketsRunner.h"

#include "CliSession.h"
#include "StopSignals.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QTimer>

#include <algorithm>
#include <csignal>
#include <cstdio>

#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace {

// Columns of the terminal, less one: a line that fills the last column
// would wrap on some terminals and throw the redraw off.
int TerminalWidth()
{
    winsize size = {};
    // The 0 tells TableLines not to cut; a terminal of 80 columns gives 79.
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col < 2)
        return 0;
    return size.ws_col - 1;
}

void WriteOut(const QByteArray &aBytes)
{
    std::fwrite(aBytes.constData(), 1, size_t(aBytes.size()), stdout);
    std::fflush(stdout);
}

} // namespace

TSocketsRunner::TSocketsRunner(const TCliOptions &aOptions, QObject *aParent)
    : QObject(aParent)
    , FOptions(aOptions)
    , fbTerminal(::isatty(STDOUT_FILENO) == 1)
{
}

TSocketsRunner::~TSocketsRunner()
{
    // Ended before its runners (an exception): they stop as on Ctrl+C.
    for (auto &runner : FRunners) {
        // A process that is not running has the id 0, and kill with 0 would signal this program's
        // own group.
        if (runner->state() == QProcess::NotRunning)
            continue;
        ::kill(pid_t(runner->processId()), SIGINT);
        runner->waitForFinished(10000);
    }
}

QStringList TSocketsRunner::RunnerArguments(const TCliOptions &aOptions, int iSocket)
{
    const QString socket = QString::number(iSocket);
    QStringList arguments { QStringLiteral("run"), QStringLiteral("--socket"), socket,
        QStringLiteral("--status-lines") };
    // The loop variable is a copy, so the options keep their placeholder for the next socket. For
    // socket 2, "out-{socket}.xml" becomes "out-2.xml".
    for (QString argument : aOptions.RunArguments)
        arguments << argument.replace(QLatin1String("{socket}"), socket);
    return arguments;
}

int TSocketsRunner::Exec()
{
    if (!QFileInfo(FOptions.FileName).isFile()) {
        std::fprintf(stderr, "tevrin-cli: file not found: %s\n", qPrintable(FOptions.FileName));
        return ceUsage;
    }
    TStopSignals stopSignals;
    connect(&stopSignals, &TStopSignals::Received, this, &TSocketsRunner::Interrupt);
    FClock.start();
    for (int i = 0; i < FOptions.Count; ++i) {
        FRows.emplace_back().Socket = i;
        Start(i);
    }
    QTimer redraw;
    if (fbTerminal) {
        connect(&redraw, &QTimer::timeout, this, &TSocketsRunner::Redraw);
        redraw.start(100);
        Redraw();
    }
    // With a Count of 0 no Ended would come to leave the loop, so it is not entered.
    if (FiRunning > 0)
        QCoreApplication::exec();
    redraw.stop();
    int worst = ceOk;
    int passed = 0;
    int failed = 0;
    for (const TSocketRow &row : FRows) {
        worst = std::max(worst, row.ExitStatus.value_or(ceOk));
        passed += row.Passed;
        failed += row.Failed;
    }
    if (fbTerminal)
        Redraw();
    WriteOut(QStringLiteral("%1 sockets: %2 passed, %3 failed%4\n")
                 .arg(FOptions.Count)
                 .arg(passed)
                 .arg(failed)
                 .arg(fbInterrupted ? QStringLiteral(", stopped") : QString())
                 .toUtf8());
    return worst;
}

void TSocketsRunner::Start(int iSocket)
{
    auto runner = std::make_unique<QProcess>();
    QProcess *process = runner.get();
    FRunners.push_back(std::move(runner));
    // A group of its own, so that Ctrl+C on the terminal reaches this
    // program alone, which stops each runner once; a runner whose front end
    // dies is stopped too.
    process->setChildProcessModifier([] {
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGINT);
    });
    connect(process, &QProcess::readyReadStandardOutput, this, [this, iSocket] { ReadStatus(iSocket); });
    connect(process, &QProcess::readyReadStandardError, this, [this, iSocket] { ReadErrors(iSocket, false); });
    connect(process, &QProcess::finished, this, [this, iSocket, process](int iCode, QProcess::ExitStatus eStatus) {
        // What is still buffered is taken first, so the last run's outcome is in the row before
        // Ended prints it.
        ReadStatus(iSocket);
        ReadErrors(iSocket, true);
        // Ended by a signal: as a shell reports it.
        Ended(iSocket, eStatus == QProcess::NormalExit ? iCode : 128 + process->exitCode());
    });
    connect(process, &QProcess::errorOccurred, this, [this, iSocket, process](QProcess::ProcessError eError) {
        // A crash also emits finished, which ends the row there. A failed start never does, so its
        // row is ended here, with the status a shell gives for a command it cannot find.
        if (eError != QProcess::FailedToStart)
            return;
        Say({ QStringLiteral("socket %1: cannot start %2: %3")
                  .arg(iSocket)
                  .arg(process->program(), process->errorString()) });
        Ended(iSocket, 127);
    });
    // Counted before start, since a failed start may be reported from within that call and Ended
    // counts down.
    ++FiRunning;
    process->start(QCoreApplication::applicationFilePath(), RunnerArguments(FOptions, iSocket));
    // The runner finds the end of its input at once instead of waiting for input nobody gives.
    process->closeWriteChannel();
}

void TSocketsRunner::ReadStatus(int iSocket)
{
    QProcess *process = FRunners[std::size_t(iSocket)].get();
    TSocketRow &row = FRows[std::size_t(iSocket)];
    while (process->canReadLine()) {
        TStatusEvent event;
        if (!ParseStatusLine(process->readLine(), event))
            continue;
        ApplyStatus(row, event, Now());
        if (!fbTerminal && event.Kind == TStatusEvent::seEnd)
            WriteOut((PlainLine(row, Now()) + QLatin1Char('\n')).toUtf8());
    }
}

void TSocketsRunner::ReadErrors(int iSocket, bool bAll)
{
    QProcess *process = FRunners[std::size_t(iSocket)].get();
    // canReadLine, bytesAvailable and readLine work on the current channel. It must be set back
    // below, because ReadStatus relies on standard output being current. bAll also takes a last
    // line that has no line end.
    process->setReadChannel(QProcess::StandardError);
    QStringList lines;
    while (process->canReadLine() || (bAll && process->bytesAvailable() > 0))
        lines << QStringLiteral("socket %1: %2").arg(iSocket).arg(QString::fromUtf8(process->readLine()).trimmed());
    process->setReadChannel(QProcess::StandardOutput);
    if (!lines.isEmpty())
        Say(lines);
}

void TSocketsRunner::Ended(int iSocket, int iStatus)
{
    TSocketRow &row = FRows[std::size_t(iSocket)];
    // A second report for the same socket would count FiRunning down twice.
    if (row.ExitStatus)
        return;
    row.ExitStatus = iStatus;
    if (!fbTerminal)
        WriteOut((PlainLine(row, Now()) + QLatin1Char('\n')).toUtf8());
    if (--FiRunning == 0)
        QTimer::singleShot(0, qApp, &QCoreApplication::quit);
}

// Each runner stops its run as Stop would and ends; a runner that is told
// again does nothing more.
void TSocketsRunner::Interrupt()
{
    if (!fbInterrupted)
        Say({ QStringLiteral("Stopping every socket ...") });
    fbInterrupted = true;
    for (auto &runner : FRunners)
        if (runner->state() != QProcess::NotRunning)
            ::kill(pid_t(runner->processId()), SIGINT);
}

void TSocketsRunner::Redraw()
{
    const QStringList lines = TableLines(FRows, Now(), TerminalWidth());
    QByteArray out;
    // Moves the cursor up to the heading, then erases and rewrites each line: two sockets make
    // three lines, so it goes up 3. This holds only while no line wraps, hence the cut to the
    // terminal's width.
    if (FiDrawnLines > 0)
        out += "\x1b[" + QByteArray::number(FiDrawnLines) + "A\r";
    for (const QString &line : lines)
        out += "\x1b[2K" + line.toUtf8() + '\n';
    WriteOut(out);
    FiDrawnLines = int(lines.size());
}

void TSocketsRunner::Say(const QStringList &aLines)
{
    // On a terminal the lines go above the table, which is drawn anew below.
    if (fbTerminal && FiDrawnLines > 0) {
        WriteOut("\x1b[" + QByteArray::number(FiDrawnLines) + "A\r\x1b[J");
        // With the count at 0 the Redraw below starts at the cursor instead of moving up over the
        // lines just written.
        FiDrawnLines = 0;
    }
    for (const QString &line : aLines)
        std::fprintf(stderr, "%s\n", qPrintable(line));
    std::fflush(stderr);
    if (fbTerminal)
        Redraw();
}
