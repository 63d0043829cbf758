#pragma once

// Fixtures for tests against the test run's PulseAudio server. Test programs
// run in parallel and share the server, so every test that plays, records or
// changes an endpoint makes null sinks of its own, named after the process.

#include "devices/audio/WaveCapture.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

namespace AudioTest {

// True when the server answers; tests skip otherwise (and fail under CI).
bool ServerAnswers();
#define AUDIO_TEST_REQUIRE_SERVER()                                                                                    \
    do {                                                                                                               \
        if (!AudioTest::ServerAnswers()) {                                                                             \
            if (qEnvironmentVariableIsSet("CI"))                                                                       \
                FAIL() << "no PulseAudio server (PULSE_SERVER)";                                                       \
            GTEST_SKIP() << "no PulseAudio server (scripts/test starts one)";                                          \
        }                                                                                                              \
    } while (false)

// Runs pactl with a time limit (generous: a loaded test machine is slow to
// start processes); its standard output, trimmed.
QString Pactl(const QStringList &aArgs, bool *pOk = nullptr);

// A text unique to this test process, for names and descriptions.
QString Tag();

// A null sink loaded for one test and unloaded after it. It never rewinds:
// a sink that rewinds to let a new stream be heard at once replaces audio
// its monitor has already handed out, and the monitor would miss the
// stream's first milliseconds.
class TNullSink
{
public:
    // The description is Tag() + " " + sLabel, so no other process matches it.
    explicit TNullSink(const QString &sLabel, int iChannels = 2, int iRate = 48000);
    ~TNullSink();
    TNullSink(const TNullSink &) = delete;
    TNullSink &operator=(const TNullSink &) = delete;

    bool Loaded() const { return !FsModule.isEmpty(); }
    // Takes the sink away now, as if it were unplugged.
    void Unload();
    QString Name() const { return FsName; }
    QString Description() const { return FsDescription; }
    // The friendly name of the sink's monitor source.
    QString MonitorDescription() const { return QStringLiteral("Monitor of ") + FsDescription; }

    // An idle null sink renders two seconds ahead, so a capture on its
    // monitor hears nothing until that time has passed. Suspending and
    // resuming the sink, once a capture is connected, makes it start over at
    // the latency the capture asked for.
    void Wake() const;

private:
    QString FsName;
    QString FsDescription;
    QString FsModule;
};

// A capture wave that keeps every sample, readable while the capture runs.
class TSampleTap : public TWaveCapture
{
public:
    bool Write(const std::uint8_t *pData, std::uint32_t nFrameCount) override;

    std::uint64_t Frames() const { return FiFrames; }
    std::uint32_t SmallestBlock() const { return FiSmallestBlock; }
    std::uint32_t LargestBlock() const { return FiLargestBlock; }
    std::uint32_t Rate() const { return fFormat.nSamplesPerSec; }
    // Samples of channel 0 from frame iFrom on.
    std::vector<std::int16_t> Channel0(std::uint64_t iFrom = 0) const;

private:
    mutable std::mutex FLock;
    std::vector<std::int16_t> FChannel0;
    std::atomic<std::uint64_t> FiFrames { 0 };
    std::atomic<std::uint32_t> FiSmallestBlock { UINT32_MAX };
    std::atomic<std::uint32_t> FiLargestBlock { 0 };
};

// Frames of channel 0 whose magnitude exceeds iLevel.
std::uint64_t LoudFrames(const std::vector<std::int16_t> &aSamples, int iLevel = 200);

} // namespace AudioTest
