// The main window as a station runs it, whole processes measured from
// outside, each beside the headless runner (tevrin-cli run) of the same
// file in the same run. This program starts itself once per window run
// ("--window FILE"): a window on the offscreen platform that loads the file
// with "+File:" and "+AutoStart", runs it, has its final dialog closed as
// soon as it opens and ends once the window has shown the end of the run.
// While it runs, a second thread posts a key event to the window every 5 ms
// and the window notes when each one arrives: the longest wait is how long
// an operator's key could go unanswered, from the start to the end,
// including what the window does after the final dialog.
//
// Figures and targets:
// - 100,000 Sys.AssignVariable steps in one expanded case, and the same
//   steps as 10,000 expanded cases of 10: each at most 3 times the headless
//   run of the file; no input event waits more than 50 ms.
// - a test case costs the window at most 20 us beyond its steps (the run of
//   10,000 cases less the run of one case, per case).
// - peak resident memory of the window (ChildProcess.h): a one-step
//   definition without a manual at most 120 MB, the web engine not started;
//   at most 500 bytes per step (the 100,000 steps less the one step).
// - beside them, one queued round trip of the window's event loop, and the
//   100,000 steps with the protocol's trace lines shown.

#include "ChildProcess.h"
#include "RoundTrip.h"

#include "devices/DeviceTypes.h"
#include "engine/ProcessRunner.h"
#include "ui/Application.h"
#include "ui/MainWindow.h"

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QTemporaryDir>
#include <QTimer>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <tuple>
#include <utility>

namespace {

constexpr int cSteps = 100000;
constexpr int cCases = 10000;
using TClock = std::chrono::steady_clock;
using ChildProcess::TRun;

double Seconds(TClock::time_point aStart)
{
    return std::chrono::duration<double>(TClock::now() - aStart).count();
}

// Notes the longest time from posting a probe key to its arrival.
class TLatencyProbe : public QObject
{
public:
    static constexpr int cKey = Qt::Key_F24;

    bool eventFilter(QObject *aWatched, QEvent *aEvent) override
    {
        if (aEvent->type() == QEvent::KeyPress && static_cast<QKeyEvent *>(aEvent)->key() == cKey) {
            const auto posted = TClock::time_point(TClock::duration(FiPostedAt.load()));
            double &max = fMaxMs[std::size_t(fiPostedPhase.load())];
            max = std::max(max, Seconds(posted) * 1e3);
            fbArrived = true;
            ++fiCount;
            // Once: the next arrival after it was set.
            if (const std::function<void()> arrival = std::exchange(OnArrival, nullptr))
                arrival();
            return true;
        }
        return QObject::eventFilter(aWatched, aEvent);
    }

    // Posts the next probe once the last one arrived, every 5 ms.
    void Run(QObject *aTarget, const std::atomic<bool> &aStop)
    {
        fbArrived = true;
        while (!aStop.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            if (!fbArrived.exchange(false))
                continue;
            fiPostedPhase.store(fiPhase.load());
            FiPostedAt.store(TClock::now().time_since_epoch().count());
            QCoreApplication::postEvent(aTarget, new QKeyEvent(QEvent::KeyPress, cKey, Qt::NoModifier));
        }
    }

    // The longest waits while the file loads, while it runs and after the
    // final dialog.
    enum { phLoad, phRun, phAfter };
    std::array<double, 3> fMaxMs {};
    std::atomic<int> fiPhase { phLoad };
    std::atomic<int> fiPostedPhase { phLoad };
    int fiCount = 0;
    std::function<void()> OnArrival;
    std::atomic<bool> fbArrived { false };
    std::atomic<TClock::rep> FiPostedAt { 0 };
};

// The window run of one file: prints the longest input wait, the probes,
// the bare round trip of its event loop and whether the web engine started.
int RunWindow(int argc, char **argv, const QString &sFile, bool bTrace)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX"))
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    // As the program starts it (app/gui/main.cpp).
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    TTevrinApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Tevrin"));
    RegisterDeviceTypes();
    const double roundTripNs = bTrace ? BenchRoundTrip::BestNs(cSteps, 3) : 0.0;

    TfrmMain window({ QStringLiteral("+File:") + sFile, QStringLiteral("+AutoStart") });
    TProcessRunner *runner = window.Runner();
    runner->SetOperatorName(QStringLiteral("Bench"));
    // Two protocol lines per step; the settings of a fresh station leave them off.
    window.acViewMsgTrace->setChecked(bTrace);

    TLatencyProbe probe;
    app.installEventFilter(&probe);
    // The first key event makes the keyboard device; on this thread.
    QKeyEvent(QEvent::KeyPress, TLatencyProbe::cKey, Qt::NoModifier);
    std::atomic<bool> stop { false };
    std::thread poster([&] { probe.Run(&window, stop); });

    // The final dialog is closed as soon as it opens; once the runner is
    // ready again and the next probe came through, the window has shown
    // the end and the process ends.
    bool closed = false;
    QTimer closer;
    closer.setInterval(10);
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (QWidget *modal = QApplication::activeModalWidget()) {
            modal->close();
            closed = true;
        }
    });
    // The run: from Start to the window's first turn after the dialog.
    TClock::time_point runStart;
    double runMs = 0.0;
    QObject::connect(runner, &TProcessRunner::ProcessStateChanged, &window, [&](int iState) {
        if (iState == psRunning && probe.fiPhase == TLatencyProbe::phLoad) {
            probe.fiPhase = TLatencyProbe::phRun;
            runStart = TClock::now();
        }
        if (iState != psReady || !closed)
            return;
        probe.fiPhase = TLatencyProbe::phAfter;
        probe.OnArrival = [&] {
            runMs = Seconds(runStart) * 1e3;
            QTimer::singleShot(0, &window, [&] { window.close(); });
        };
    });
    closer.start();
    window.show();
    const int result = app.exec();
    stop = true;
    poster.join();
    app.removeEventFilter(&probe);
    std::printf("%.3f %.3f %.3f %d %.1f %.3f %d\n", probe.fMaxMs[0], probe.fMaxMs[1], probe.fMaxMs[2], probe.fiCount,
        roundTripNs, runMs, window.ManualPane()->WebView() != nullptr ? 1 : 0);
    std::fflush(stdout);
    return result;
}

QByteArray Definition(int iCases, int iStepsPerCase)
{
    QByteArray text = "Set(String;X)\r\nDevice.Create(SystemControl;Sys)\r\n";
    int step = 0;
    for (int c = 0; c < iCases; ++c) {
        text += "Test.Case(\"Case " + QByteArray::number(c) + "\";Expanded)\r\n{\r\n";
        for (int i = 0; i < iStepsPerCase; ++i, ++step)
            text += "Sys.AssignVariable(\"s" + QByteArray::number(step) + "\";" + QByteArray::number(step) + ";X)\r\n";
        text += "}\r\n";
    }
    return text;
}

bool Write(const QString &sName, const QByteArray &aText)
{
    QFile file(sName);
    return file.open(QIODevice::WriteOnly) && file.write(aText) == aText.size();
}

struct TWindowRun {
    TRun Run;
    double LoadWaitMs = 0.0;
    double MaxWaitMs = 0.0; // while it runs and after the final dialog
    double AfterWaitMs = 0.0;
    int Probes = 0;
    double RoundTripNs = 0.0;
    double RunMs = 0.0; // from Start to the window's first turn after the final dialog
    bool Engine = false;
};

// The best of iTimes processes for each figure on its own (the machine's
// other load only ever adds), and the lowest peak of iPeakTimes traced ones.
TWindowRun Window(const std::string &aSelf, const std::string &aFile, int iTimes, int iPeakTimes, bool bTrace = false)
{
    std::vector<std::string> args = { aSelf, "--window", aFile };
    if (bTrace)
        args.push_back("--trace");
    TWindowRun best;
    for (int i = 0; i < iTimes; ++i) {
        TWindowRun run;
        run.Run = ChildProcess::Timed(args, true);
        int engine = 0;
        double runWaitMs = 0.0;
        if (!run.Run.Ok
            || std::sscanf(run.Run.Output.c_str(), "%lf %lf %lf %d %lf %lf %d", &run.LoadWaitMs, &runWaitMs,
                   &run.AfterWaitMs, &run.Probes, &run.RoundTripNs, &run.RunMs, &engine)
                != 7)
            return run;
        run.MaxWaitMs = std::max(runWaitMs, run.AfterWaitMs);
        run.Engine = engine != 0;
        if (i == 0) {
            best = run;
            continue;
        }
        const auto keepLower = [](double &aBest, double aValue) { aBest = std::min(aBest, aValue); };
        keepLower(best.Run.Ms, run.Run.Ms);
        keepLower(best.RunMs, run.RunMs);
        keepLower(best.LoadWaitMs, run.LoadWaitMs);
        keepLower(best.MaxWaitMs, run.MaxWaitMs);
        keepLower(best.AfterWaitMs, run.AfterWaitMs);
        keepLower(best.RoundTripNs, run.RoundTripNs);
        best.Engine = best.Engine || run.Engine;
    }
    for (int i = 0; i < iPeakTimes; ++i) {
        const TRun peak = ChildProcess::Peak(args);
        if (!peak.Ok) {
            best.Run.Ok = false;
            return best;
        }
        best.Run.PeakMb = i == 0 ? peak.PeakMb : std::min(best.Run.PeakMb, peak.PeakMb);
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
    if (argc >= 3 && std::strcmp(argv[1], "--window") == 0)
        return RunWindow(
            argc, argv, QString::fromLocal8Bit(argv[2]), argc >= 4 && std::strcmp(argv[3], "--trace") == 0);

    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    // The window runs keep their settings and results out of the user's.
    qputenv("XDG_CONFIG_HOME", QDir(dir.path()).filePath("config").toLocal8Bit());
    qputenv("XDG_DATA_HOME", QDir(dir.path()).filePath("data").toLocal8Bit());
    const std::string self = QCoreApplication::applicationFilePath().toStdString();
    const std::string cli = TEVRIN_CLI_PATH;
    const std::string one = dir.filePath("one.tvd").toStdString();
    const std::string single = dir.filePath("single.tvd").toStdString();
    const std::string cases = dir.filePath("cases.tvd").toStdString();
    if (!Write(QString::fromStdString(one), Definition(1, 1))
        || !Write(QString::fromStdString(single), Definition(1, cSteps))
        || !Write(QString::fromStdString(cases), Definition(cCases, cSteps / cCases))) {
        std::fprintf(stderr, "cannot write the definitions\n");
        return 1;
    }

    const auto headless = [&](const std::string &aFile) {
        return ChildProcess::Best({ cli, "run", "--quiet", "--operator", "QA", aFile }, 5, 0);
    };
    const TRun cliSingle = headless(single);
    const TRun cliCases = headless(cases);
    const TWindowRun winOne = Window(self, one, 3, 3);
    const TWindowRun winSingle = Window(self, single, 5, 2);
    const TWindowRun winCases = Window(self, cases, 5, 0);
    const TWindowRun winTrace = Window(self, single, 3, 0, true);
    if (!cliSingle.Ok || !cliCases.Ok || !winOne.Run.Ok || !winSingle.Run.Ok || !winCases.Run.Ok || !winTrace.Run.Ok) {
        std::fprintf(stderr, "a run failed\n");
        return 1;
    }

    for (const auto &[name, window, headlessRun] :
        { std::tuple { "100,000 steps in one expanded case", winSingle, cliSingle },
            std::tuple { "10,000 expanded cases of 10 steps", winCases, cliCases } }) {
        const double ratio = window.Run.Ms / headlessRun.Ms;
        std::printf("%s: window %.0f ms, headless %.0f ms: %.2f times (target <= 3: %s); longest wait of an input "
                    "event while it runs and after the final dialog %.1f ms (after the dialog %.1f ms; target <= 50: "
                    "%s) over %d probes; during the load %.1f ms\n",
            name, window.Run.Ms, headlessRun.Ms, ratio, Verdict(ratio <= 3.0), window.MaxWaitMs, window.AfterWaitMs,
            Verdict(window.MaxWaitMs <= 50.0), window.Probes, window.LoadWaitMs);
    }
    // The run alone, from Start on: the lines of a case's own cost loading
    // time the steps of one case do not have.
    const double caseUs = (winCases.RunMs - winSingle.RunMs) * 1e3 / cCases;
    const double processCaseUs = (winCases.Run.Ms - winSingle.Run.Ms) * 1e3 / cCases;
    const double cliCaseUs = (cliCases.Ms - cliSingle.Ms) * 1e3 / cCases;
    std::printf("a test case costs the window's run %.1f us beyond its steps (target <= 20: %s); the whole window "
                "process %.1f us, headless %.1f us (loading its lines included)\n",
        caseUs, Verdict(caseUs <= 20.0), processCaseUs, cliCaseUs);
    const double stepBytes = (winSingle.Run.PeakMb - winOne.Run.PeakMb) * 1024 * 1024 / cSteps;
    std::printf("window memory: one step %.1f MB, web engine %s (target <= 120: %s); %.0f bytes per step "
                "(target <= 500: %s)\n",
        winOne.Run.PeakMb, winOne.Engine ? "started" : "not started",
        Verdict(winOne.Run.PeakMb <= 120.0 && !winOne.Engine), stepBytes, Verdict(stepBytes <= 500.0));
    std::printf("with trace lines shown: window %.0f ms for the 100,000 steps; longest wait %.1f ms; a bare queued "
                "round trip of the window's event loop %.0f ns\n",
        winTrace.Run.Ms, winTrace.MaxWaitMs, winTrace.RoundTripNs);
    return 0;
}
