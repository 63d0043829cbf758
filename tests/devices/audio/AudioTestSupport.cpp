/*
 * Drives a PulseAudio server through the pactl program and keeps captured samples for tests to
 * examine. Null sinks load and unload their module through the same pactl helper, which reports
 * failure on stderr and through an optional flag. The sample tap receives a capture's blocks,
 * storing channel 0 under a mutex and its frame counters as atomics, so that a test can read them
 * while blocks still arrive.
 */
#include "AudioTestSupport.h"

#include <QCoreApplication>
#include <QProcess>

#include <cstdio>
#include <cstdlib>

namespace AudioTest {

bool ServerAnswers()
{
    // Initialised once, so pactl runs at most once here per process and a server that comes or
    // goes later does not change the answer.
    static const bool answers = [] {
        if (qEnvironmentVariableIsEmpty("PULSE_SERVER"))
            return false;
        bool ok = false;
        Pactl({ "info" }, &ok);
        return ok;
    }();
    return answers;
}

QString Pactl(const QStringList &aArgs, bool *pOk)
{
    QProcess process;
    process.start(QStringLiteral("pactl"), aArgs);
    const bool ok
        = process.waitForFinished(20000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    // A program that failed to start is already NotRunning; one that outlived the 20 seconds is
    // killed and waited for before QProcess is destroyed.
    if (!ok && process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(1000);
    }
    // Said where the test's output shows it: a refused module is otherwise
    // only a failed expectation.
    if (!ok)
        std::fprintf(stderr, "pactl %s failed: %s\n", qPrintable(aArgs.join(QLatin1Char(' '))),
            process.readAllStandardError().constData());
    if (pOk)
        *pOk = ok;
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

QString Tag()
{
    return QStringLiteral("T%1").arg(QCoreApplication::applicationPid());
}

TNullSink::TNullSink(const QString &sLabel, int iChannels, int iRate)
{
    static int counter = 0;
    // The process id separates parallel programs, the counter the sinks within one: the second
    // sink of process 41 is tevrin_41_2.
    FsName = QStringLiteral("tevrin_%1_%2").arg(QCoreApplication::applicationPid()).arg(++counter);
    FsDescription = Tag() + QLatin1Char(' ') + sLabel;
    bool ok = false;
    const QString module = Pactl({ "load-module", "module-null-sink", "sink_name=" + FsName,
                                     QStringLiteral("rate=%1").arg(iRate), QStringLiteral("channels=%1").arg(iChannels),
                                     "norewinds=1", "sink_properties=\"device.description='" + FsDescription + "'\"" },
        &ok);
    // load-module prints the module's index, which unloading needs; left empty after a failure, it
    // keeps Unload() from calling pactl.
    if (ok)
        FsModule = module;
}

TNullSink::~TNullSink()
{
    Unload();
}

void TNullSink::Unload()
{
    if (Loaded())
        Pactl({ "unload-module", FsModule });
    FsModule.clear();
}

void TNullSink::Wake() const
{
    Pactl({ "suspend-sink", FsName, "1" });
    Pactl({ "suspend-sink", FsName, "0" });
}

bool TSampleTap::Write(const std::uint8_t *pData, std::uint32_t nFrameCount)
{
    {
        std::lock_guard<std::mutex> lock(FLock);
        for (std::uint32_t frame = 0; frame < nFrameCount; ++frame) {
            std::int16_t s = 0;
            if (pData) {
                // Takes the frame's first two bytes as little-endian: 0x18 0xFC gives 0xFC18,
                // which is -1000. A null block is stored as silence.
                const std::uint8_t *p = pData + size_t(frame) * fFormat.nBlockAlign;
                s = std::int16_t(std::uint16_t(p[0]) | (std::uint16_t(p[1]) << 8));
            }
            FChannel0.push_back(s);
        }
    }
    if (nFrameCount < FiSmallestBlock)
        FiSmallestBlock = nFrameCount;
    if (nFrameCount > FiLargestBlock)
        FiLargestBlock = nFrameCount;
    FiFrames += nFrameCount;
    return true;
}

std::vector<std::int16_t> TSampleTap::Channel0(std::uint64_t iFrom) const
{
    std::lock_guard<std::mutex> lock(FLock);
    if (iFrom >= FChannel0.size())
        return {};
    return std::vector<std::int16_t>(FChannel0.begin() + std::ptrdiff_t(iFrom), FChannel0.end());
}

std::uint64_t LoudFrames(const std::vector<std::int16_t> &aSamples, int iLevel)
{
    std::uint64_t loud = 0;
    for (std::int16_t s : aSamples)
        if (std::abs(int(s)) > iLevel)
            ++loud;
    return loud;
}

} // namespace AudioTest
