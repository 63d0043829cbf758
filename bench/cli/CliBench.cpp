// tevrin-cli as a station runs it, timed from outside the process:
//
// - run cost per step beyond loading: "run --quiet --operator QA" of a
//   definition of 100,000 Sys.AssignVariable steps minus the same on one
//   step, less what "check" of the two files takes; beside one bare queued
//   round trip of an event loop, measured here. Target: at most 2 us.
// - load per line: "check" of the big file minus "check" of the one-step
//   file, beside a Python read-and-split of the same file by
//   /usr/bin/python3 (timed by the script itself, without the interpreter's
//   start-up). Target: at most 3 times Python.
// - start-up: "check" of a five-line file, whole process, time and peak
//   resident memory, beside starting /bin/true. Target: 25 ms, 25 MB.
// - memory: peak resident memory of the 100,000-step run, beside the
//   one-step run. Target: 60 MB.
// - a jump: a loop of 20,000 turns of Sys.Calculate and a conditional
//   Sys.Goto back to its case, placed after a case of 100,000 steps that
//   the run jumps over, against the same loop with nothing before it
//   (each run less its "check"). Target: a jump costs at most 2 us more.
//
// Every figure is the best of several runs: the machine's other load only
// ever adds. Peak memory is the program's own (ChildProcess.h).

#include "ChildProcess.h"
#include "RoundTrip.h"

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr int cSteps = 100000;
constexpr int cTurns = 20000;

using ChildProcess::Best;
using ChildProcess::TRun;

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

// A loop of cTurns jumps back to its own case; with iSkipped > 0 after a
// case of that many steps, which the first case jumps over.
QByteArray LoopDefinition(int iSkipped)
{
    QByteArray text = "Set(Integer;Count)\r\nSet(String;X)\r\nDevice.Create(SystemControl;Sys)\r\n"
                      "Test.Case(\"Begin\")\r\n{\r\nSys.Goto(\"Skip\";Loop)\r\n}\r\n";
    if (iSkipped > 0) {
        text += "Test.Case(\"Skipped\")\r\n{\r\n";
        for (int i = 0; i < iSkipped; ++i)
            text += "Sys.AssignVariable(\"s" + QByteArray::number(i) + "\";" + QByteArray::number(i) + ";X)\r\n";
        text += "}\r\n";
    }
    text += "Test.Case(\"Loop\")\r\n{\r\nSys.Calculate(\"Count\";%Count + 1;Count)\r\n"
            "Sys.Goto(\"Again\";Loop;\"%Count < "
        + QByteArray::number(cTurns) + "\")\r\n}\r\n";
    return text;
}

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
    const std::string loopFar = dir.filePath("loop-far.tvd").toStdString();
    const std::string loopNear = dir.filePath("loop-near.tvd").toStdString();
    if (!Write(QString::fromStdString(big), Definition(cSteps)) || !Write(QString::fromStdString(one), Definition(1))
        || !Write(QString::fromStdString(five), cFiveLines) || !Write(QString::fromStdString(split), cPythonSplit)
        || !Write(QString::fromStdString(loopFar), LoopDefinition(cSteps))
        || !Write(QString::fromStdString(loopNear), LoopDefinition(0))) {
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
    const TRun runFar = Best({ cli, "run", "--quiet", "--operator", "QA", loopFar }, 7, 0);
    const TRun runNear = Best({ cli, "run", "--quiet", "--operator", "QA", loopNear }, 7, 0);
    const TRun checkFar = Best({ cli, "check", loopFar }, 7, 0);
    const TRun checkNear = Best({ cli, "check", loopNear }, 7, 0);
    if (!runBig.Ok || !runOne.Ok || !checkBig.Ok || !checkOne.Ok || !checkFive.Ok || !runFar.Ok || !runNear.Ok
        || !checkFar.Ok || !checkNear.Ok) {
        std::fprintf(stderr, "tevrin-cli failed\n");
        return 1;
    }

    const double stepUs = ((runBig.Ms - runOne.Ms) - (checkBig.Ms - checkOne.Ms)) * 1e3 / cSteps;
    std::printf("run cost per step beyond loading: %.2f us (target <= 2: %s); bare queued round trip %.2f us\n", stepUs,
        Verdict(stepUs <= 2.0), roundTripNs / 1e3);
    const double loadUs = (checkBig.Ms - checkOne.Ms) * 1e3 / cSteps;
    // Whichever python3 comes first on the PATH may be another build; the
    // system's is the baseline.
    const QString python = QStringLiteral("/usr/bin/python3");
    if (QFileInfo(python).isExecutable()) {
        const double pySeconds
            = BestPythonSeconds(python, QString::fromStdString(split), QString::fromStdString(big), 9);
        if (pySeconds <= 0.0) {
            std::fprintf(stderr, "python3 failed\n");
            return 1;
        }
        const double pyUs = pySeconds * 1e6 / cSteps;
        std::printf("load per line: %.2f us, /usr/bin/python3 read-and-split %.2f us: %.1f times (target <= 3: %s)\n",
            loadUs, pyUs, loadUs / pyUs, Verdict(loadUs <= 3.0 * pyUs));
    } else {
        std::printf("load per line: %.2f us (no /usr/bin/python3 for the baseline)\n", loadUs);
    }
    std::printf("check of a five-line file: %.1f ms, %.1f MB (targets <= 25 ms: %s, <= 25 MB: %s); /bin/true %.1f ms, "
                "%.1f MB\n",
        checkFive.Ms, checkFive.PeakMb, Verdict(checkFive.Ms <= 25.0), Verdict(checkFive.PeakMb <= 25.0), bare.Ms,
        bare.PeakMb);
    std::printf("memory of the %d-step definition loaded and run: %.1f MB (target <= 60: %s); one step %.1f MB\n",
        cSteps, runBig.PeakMb, Verdict(runBig.PeakMb <= 60.0), runOne.PeakMb);
    const double jumpFarUs = (runFar.Ms - checkFar.Ms) * 1e3 / cTurns;
    const double jumpNearUs = (runNear.Ms - checkNear.Ms) * 1e3 / cTurns;
    std::printf("a loop turn (a case, Sys.Calculate, a Sys.Goto back) after %d skipped steps: %.2f us; with nothing "
                "before it: %.2f us; the jump over them costs %.2f us more (target <= 2: %s)\n",
        cSteps, jumpFarUs, jumpNearUs, jumpFarUs - jumpNearUs, Verdict(jumpFarUs - jumpNearUs <= 2.0));
    return 0;
}
