// 100,000 System steps run in the main window on the offscreen platform,
// with the tree and the protocol (trace lines shown) live, beside one queued
// round trip on the same event loop in the same run. While the run goes on,
// a second thread posts a key event to the window every 5 ms and the window
// notes when each one arrives: the longest wait is how long an operator's
// key could go unanswered. Targets: at most 50 us per step, at most 50 ms
// for any input event.

#include "RoundTrip.h"

#include "devices/DeviceTypes.h"
#include "engine/ProcessRunner.h"
#include "ui/MainWindow.h"
#include "ui/ProtocolList.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QKeyEvent>
#include <QTemporaryDir>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

namespace {

constexpr int cSteps = 100000;
using TClock = std::chrono::steady_clock;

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
            fMaxMs = std::max(fMaxMs, Seconds(posted) * 1e3);
            fbArrived = true;
            ++fiCount;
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
            FiPostedAt.store(TClock::now().time_since_epoch().count());
            QCoreApplication::postEvent(aTarget, new QKeyEvent(QEvent::KeyPress, cKey, Qt::NoModifier));
        }
    }

    double fMaxMs = 0.0;
    int fiCount = 0;
    std::atomic<bool> fbArrived { false };
    std::atomic<TClock::rep> FiPostedAt { 0 };
};

QByteArray Definition()
{
    QByteArray text = "Set(String;X)\r\nDevice.Create(SystemControl;Sys)\r\nTest.Case(\"Case\")\r\n{\r\n";
    for (int i = 0; i < cSteps; ++i)
        text += "Sys.AssignVariable(\"s" + QByteArray::number(i) + "\";" + QByteArray::number(i) + ";X)\r\n";
    text += "}\r\n";
    return text;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX"))
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    QTemporaryDir dir;
    qputenv("XDG_CONFIG_HOME", QDir(dir.path()).filePath("config").toLocal8Bit());
    qputenv("XDG_DATA_HOME", QDir(dir.path()).filePath("data").toLocal8Bit());
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    RegisterDeviceTypes();

    const QString fileName = dir.filePath(QStringLiteral("Big.TVD"));
    QFile file(fileName);
    if (!file.open(QIODevice::WriteOnly) || file.write(Definition()) < 0)
        return 1;
    file.close();

    const double roundTripNs = BenchRoundTrip::BestNs(cSteps, 3);
    double stepNs = 0.0;
    double maxLatencyMs = 0.0;
    int probes = 0;
    int protocolLines = 0;
    {
        TfrmMain window({});
        window.show();
        QApplication::processEvents();
        window.LoadFile(fileName);
        TProcessRunner *runner = window.Runner();
        runner->SetOperatorName(QStringLiteral("Bench"));
        // Trace lines on: two protocol lines per step.
        for (QAction *action : window.findChildren<QAction *>())
            if (action->text() == QStringLiteral("Show Trace Messages"))
                action->setChecked(true);

        // The final dialog is closed as soon as it opens; the run ends there.
        QEventLoop done;
        QTimer closer;
        closer.setInterval(10);
        QObject::connect(&closer, &QTimer::timeout, [&] {
            if (QWidget *modal = QApplication::activeModalWidget()) {
                modal->close();
                done.quit();
            }
        });
        TLatencyProbe probe;
        app.installEventFilter(&probe);
        // The first key event makes the keyboard device; on this thread.
        QKeyEvent(QEvent::KeyPress, TLatencyProbe::cKey, Qt::NoModifier);
        std::atomic<bool> stop { false };
        const auto start = TClock::now();
        std::thread poster([&] { probe.Run(&window, stop); });
        closer.start();
        QTimer::singleShot(0, runner, [runner] { runner->Start(); });
        done.exec();
        stepNs = Seconds(start) * 1e9 / cSteps;
        stop = true;
        poster.join();
        app.removeEventFilter(&probe);
        QApplication::processEvents();
        maxLatencyMs = probe.fMaxMs;
        probes = probe.fiCount;
        protocolLines = window.ProtocolModel()->rowCount();
    }
    std::printf("bare queued round trip: %.0f ns\n", roundTripNs);
    std::printf("window run: %.2f us per step (target <= 50), %.1f round trips\n", stepNs / 1e3, stepNs / roundTripNs);
    std::printf("longest wait of an input event: %.1f ms over %d probes (target <= 50)\n", maxLatencyMs, probes);
    std::printf("protocol lines at the end: %d\n", protocolLines);
    return 0;
}
