// "tevrin-cli sockets" against units that make it wait, timed from outside:
// 8 sockets of an I/O-bound definition (each step waits about 200 ms for its
// unit's answer) against one socket of the same definition, both in this
// run. Target: 8 sockets complete at least 7.5 times the runs per minute of
// one.
//
// Usage: bench_sockets [RUNS] (runs per socket, default 10; a run is five
// steps, about a second; each figure is the best of two).

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

constexpr int cSockets = 8;
constexpr int cSteps = 5;
constexpr int cReplyMs = 200;

QByteArray Definition()
{
    QByteArray text = "Device.Create(RS232;Dut;2000;DUT_PORT;115200;0)\r\nTest.Case(\"Unit\")\r\n{\r\n"
                      "Dut.Open(\"Open\")\r\n";
    for (int i = 0; i < cSteps; ++i)
        text += "Dut.Send(\"Measure " + QByteArray::number(i) + "\";\"MEAS:VOLT?\\r\";\"\";\"\\r\\n\";\"5.02\")\r\n";
    return text + "}\r\nTest.Final(\"Close\")\r\n{\r\nDut.Close(\"Close\")\r\n}\r\n";
}

// One simulated unit per socket, answering after cReplyMs.
bool StartUnits(const QDir &aDir, std::vector<std::unique_ptr<QProcess>> &aUnits)
{
    for (int i = 0; i < cSockets; ++i) {
        const QString link = aDir.filePath(QStringLiteral("dut-%1").arg(i));
        auto unit = std::make_unique<QProcess>();
        unit->start(QStringLiteral(TEVRIN_DUT_SIM_PATH), { "--link", link, "--delay", QString::number(cReplyMs) });
        if (!unit->waitForStarted())
            return false;
        for (int wait = 0; wait < 500 && !QFile::exists(link); ++wait)
            QThread::msleep(10);
        aUnits.push_back(std::move(unit));
    }
    return true;
}

// Runs per minute of iCount sockets with iRuns runs each; 0 on failure.
double RunsPerMinute(const QDir &aDir, int iCount, int iRuns)
{
    QProcess sockets;
    sockets.setProcessChannelMode(QProcess::MergedChannels);
    QElapsedTimer clock;
    clock.start();
    sockets.start(QStringLiteral(TEVRIN_CLI_PATH),
        { "sockets", "--count", QString::number(iCount), "--runs", QString::number(iRuns), "--define",
            "DUT_PORT=2{socket}", "--port", "COM2{socket}=" + aDir.filePath("dut-{socket}"),
            aDir.filePath("unit.tvd") });
    if (!sockets.waitForFinished(600000) || sockets.exitCode() != 0) {
        std::fprintf(stderr, "tevrin-cli sockets failed:\n%s\n", sockets.readAll().constData());
        return 0.0;
    }
    return double(iCount) * iRuns * 60000.0 / double(clock.elapsed());
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    QTemporaryDir dir;
    qputenv("XDG_CONFIG_HOME", QDir(dir.path()).filePath("config").toLocal8Bit());
    QDir(dir.path()).mkpath("runtime");
    QFile::setPermissions(
        QDir(dir.path()).filePath("runtime"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", QDir(dir.path()).filePath("runtime").toLocal8Bit());
    QFile definition(QDir(dir.path()).filePath("unit.tvd"));
    if (!definition.open(QIODevice::WriteOnly) || definition.write(Definition()) < 0) {
        std::fprintf(stderr, "cannot write the definition\n");
        return 1;
    }
    definition.close();
    std::vector<std::unique_ptr<QProcess>> units;
    if (!StartUnits(QDir(dir.path()), units)) {
        std::fprintf(stderr, "cannot start the simulated units\n");
        return 1;
    }
    // A first run brings the programs into the page cache; then the best of
    // two of each, in turns: the machine's other load only ever slows.
    RunsPerMinute(QDir(dir.path()), 1, 1);
    double one = 0.0;
    double eight = 0.0;
    for (int i = 0; i < 2; ++i) {
        const double single = RunsPerMinute(QDir(dir.path()), 1, runs);
        const double all = RunsPerMinute(QDir(dir.path()), cSockets, runs);
        if (single <= 0.0 || all <= 0.0)
            return 1;
        one = std::max(one, single);
        eight = std::max(eight, all);
    }
    for (auto &unit : units) {
        unit->terminate();
        unit->waitForFinished();
    }
    std::printf("%d sockets, %d runs each of %d steps waiting %d ms: %.1f runs per minute, %.2f times one socket's "
                "%.1f (target >= 7.5: %s)\n",
        cSockets, runs, cSteps, cReplyMs, eight, eight / one, one, eight / one >= 7.5 ? "met" : "NOT met");
    return 0;
}
