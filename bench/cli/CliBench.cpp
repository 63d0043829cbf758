// tevrin-cli as a station runs it, timed from outside the process:
//
// - run cost per step beyond loading: "run --quiet --operator QA" of a
//   definition of 100,000 Sys.AssignVariable steps minus the same on one
//   step, less what "check" of the two files takes; beside one bare queued
//   round trip of an event loop, measured here. Target: at most 2 us.
// - load per line: "check" of the big file minus "check" of the one-step
//   file, beside a Python read-and-split of the same file (timed by the
//   script itself, without the interpreter's start-up). Target: at most 3
//   times Python.
// - start-up: "check" of a five-line file, whole process, time and peak
//   resident memory, beside starting /bin/true. Target: 25 ms, 25 MB.
// - memory: peak resident memory of the 100,000-step run, beside the
//   one-step run. Target: 60 MB.
//
// Every figure is the best of several runs: the machine's other load only
// ever adds.

#include "RoundTrip.h"

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <vector>

extern char **environ;

namespace {

constexpr int cSteps = 100000;
using TClock = std::chrono::steady_clock;

struct TRun {
    double Ms = 0.0;
    double PeakMb = 0.0;
    bool Ok = false;
};

// One process, its output thrown away; wall time and peak resident memory.
TRun RunOnce(const std::vector<std::string> &aArgs)
{
    std::vector<char *> argv;
    for (const std::string &arg : aArgs)
        argv.push_back(const_cast<char *>(arg.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    TRun run;
    pid_t pid = 0;
    const auto start = TClock::now();
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        rusage usage {};
        if (wait4(pid, &status, 0, &usage) == pid) {
            run.Ms = std::chrono::duration<double, std::milli>(TClock::now() - start).count();
            run.PeakMb = double(usage.ru_maxrss) / 1024.0;
            run.Ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        }
    }
    posix_spawn_file_actions_destroy(&actions);
    return run;
}

TRun Best(const std::vector<std::string> &aArgs, int iTimes)
{
    TRun best;
    for (int i = 0; i < iTimes; ++i) {
        const TRun run = RunOnce(aArgs);
        if (!run.Ok)
            return run;
        if (!best.Ok || run.Ms < best.Ms)
            best.Ms = run.Ms;
        best.PeakMb = best.Ok ? std::min(best.PeakMb, run.PeakMb) : run.PeakMb;
        best.Ok = true;
    }
    return best;
}

bool Write(const QString &sName, const QByteArray &aText)
{
    QFile file(sName);
    return file.open(QIODevice::WriteOnly) && file.write(aText) == aText.size();
}

QByteArray Definition(int iSteps)
{
    QByteArray text = "Set(String;X)\r\nDevice.Create(SystemControl;Sys)\r\nTest.Case(\"Case\")\r\n{\r\n";
    for (int i = 0; i < iSteps; ++i)
        text += "Sys.AssignVariable(\"s" + QByteArray::number(i) + "\";" + QByteArray::number(i) + ";X)\r\n";
    text += "}\r\n";
    return text;
}

const QByteArray cFiveLines = "Device.Create(SystemControl;Sys)\r\nTest.Case(\"Case\")\r\n{\r\n"
                              "Sys.Delay(\"Wait\";0)\r\n}\r\n";

// Reads the file line by line and splits each line's parameters at ";";
// prints the seconds that took, the interpreter's own start-up left out.
const char *const cPythonSplit = R"(import sys, time
start = time.perf_counter()
n = 0
with open(sys.argv[1], encoding='cp1252', newline='') as f:
    for line in f:
        line = line.rstrip('\r\n')
        p = line.find('(')
        if p >= 0:
            n += len(line[p + 1:line.rfind(')')].split(';'))
print(time.perf_counter() - start, n)
)";

// The best of the seconds the script reports; 0 when it fails.
double BestPythonSeconds(const QString &sPython, const QString &sScript, const QString &sFile, int iTimes)
{
    double best = 0.0;
    for (int i = 0; i < iTimes; ++i) {
        QProcess python;
        python.start(sPython, { sScript, sFile });
        if (!python.waitForFinished(60000) || python.exitCode() != 0)
            return 0.0;
        const double seconds = python.readAllStandardOutput().split(' ').value(0).toDouble();
        best = i == 0 ? seconds : std::min(best, seconds);
    }
    return best;
}

const char *Verdict(bool bMet)
{
    return bMet ? "met" : "NOT met";
}

} // namespace

int main(int argc, char **argv)
{
    // The round trip on the event loop tevrin-cli runs on (Qt's own); the
    // programs started below get their environment from this one.
    qputenv("QT_NO_GLIB", "1");
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    qputenv("XDG_CONFIG_HOME", QDir(dir.path()).filePath("config").toLocal8Bit());
    qputenv("XDG_DATA_HOME", QDir(dir.path()).filePath("data").toLocal8Bit());
    const std::string cli = TEVRIN_CLI_PATH;
    const std::string big = dir.filePath("big.tvd").toStdString();
    const std::string one = dir.filePath("one.tvd").toStdString();
    const std::string five = dir.filePath("five.tvd").toStdString();
    const std::string split = dir.filePath("split.py").toStdString();
    if (!Write(QString::fromStdString(big), Definition(cSteps)) || !Write(QString::fromStdString(one), Definition(1))
        || !Write(QString::fromStdString(five), cFiveLines) || !Write(QString::fromStdString(split), cPythonSplit)) {
        std::fprintf(stderr, "cannot write the definitions\n");
        return 1;
    }

    const double roundTripNs = BenchRoundTrip::BestNs(cSteps, 5);
    const TRun runBig = Best({ cli, "run", "--quiet", "--operator", "QA", big }, 9);
    const TRun runOne = Best({ cli, "run", "--quiet", "--operator", "QA", one }, 10);
    const TRun checkBig = Best({ cli, "check", big }, 9);
    const TRun checkOne = Best({ cli, "check", one }, 10);
    const TRun checkFive = Best({ cli, "check", five }, 20);
    const TRun bare = Best({ "/bin/true" }, 20);
    if (!runBig.Ok || !runOne.Ok || !checkBig.Ok || !checkOne.Ok || !checkFive.Ok) {
        std::fprintf(stderr, "tevrin-cli failed\n");
        return 1;
    }

    const double stepUs = ((runBig.Ms - runOne.Ms) - (checkBig.Ms - checkOne.Ms)) * 1e3 / cSteps;
    std::printf("run cost per step beyond loading: %.2f us (target <= 2: %s); bare queued round trip %.2f us\n", stepUs,
        Verdict(stepUs <= 2.0), roundTripNs / 1e3);
    const double loadUs = (checkBig.Ms - checkOne.Ms) * 1e3 / cSteps;
    const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
    if (!python.isEmpty()) {
        const double pySeconds
            = BestPythonSeconds(python, QString::fromStdString(split), QString::fromStdString(big), 9);
        if (pySeconds <= 0.0) {
            std::fprintf(stderr, "python3 failed\n");
            return 1;
        }
        const double pyUs = pySeconds * 1e6 / cSteps;
        std::printf("load per line: %.2f us, Python read-and-split %.2f us: %.1f times (target <= 3: %s)\n", loadUs,
            pyUs, loadUs / pyUs, Verdict(loadUs <= 3.0 * pyUs));
    } else {
        std::printf("load per line: %.2f us (no python3 for the baseline)\n", loadUs);
    }
    std::printf("check of a five-line file: %.1f ms, %.1f MB (targets <= 25 ms: %s, <= 25 MB: %s); /bin/true %.1f ms, "
                "%.1f MB\n",
        checkFive.Ms, checkFive.PeakMb, Verdict(checkFive.Ms <= 25.0), Verdict(checkFive.PeakMb <= 25.0), bare.Ms,
        bare.PeakMb);
    std::printf("memory of the %d-step definition loaded and run: %.1f MB (target <= 60: %s); one step %.1f MB\n",
        cSteps, runBig.PeakMb, Verdict(runBig.PeakMb <= 60.0), runOne.PeakMb);
    return 0;
}
