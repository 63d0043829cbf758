// The beep: its tones as samples, the fallback when no audio server runs,
// and a real PulseAudio server with a null sink.

#include "TestSupport.h"

#include "devices/system/BeepPlayer.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// Counts sign changes between neighbours in the range from aFrom up to but not including aTo. Zero
// counts as positive, so 5, 0, 5 gives none and -5, 0, -5 gives two. An empty range or a single
// sample gives 0.
int ZeroCrossings(const std::vector<std::int16_t> &aSamples, size_t aFrom, size_t aTo)
{
    int crossings = 0;
    for (size_t i = aFrom + 1; i < aTo; ++i)
        if ((aSamples[i - 1] < 0) != (aSamples[i] < 0))
            ++crossings;
    return crossings;
}

TEST(BeepTones, AreTheTwoTonesOfTheStation)
{
    const std::vector<TTone> &tones = BeepTones();
    ASSERT_EQ(tones.size(), 2u);
    EXPECT_EQ(tones[0].fiFrequency, 800);
    EXPECT_EQ(tones[0].fiDurationMs, 40);
    EXPECT_EQ(tones[1].fiFrequency, 500);
    EXPECT_EQ(tones[1].fiDurationMs, 20);
}

TEST(BeepTones, SamplesCarryEachFrequencyForItsDuration)
{
    const std::vector<std::int16_t> samples = ToneSamples(BeepTones(), 44100);
    // 44100 samples per second times 0.040 s is 1764, times 0.020 s is 882.
    ASSERT_EQ(samples.size(), 1764u + 882u);
    // Two crossings per period: 32 periods of 800 Hz, then 10 of 500 Hz.
    EXPECT_NEAR(ZeroCrossings(samples, 0, 1764), 64, 2);
    // Starts at the second tone's first sample, so the step between the tones is not counted. The
    // tolerance covers samples that fall right on a zero at the edges.
    EXPECT_NEAR(ZeroCrossings(samples, 1764, samples.size()), 20, 2);
    // Faded at both ends of each tone, so no click is heard.
    EXPECT_EQ(samples.front(), 0);
    // 1763 is the last sample of the first tone and 1764 the first of the second, so each tone is
    // faded on its own and not just the whole sequence.
    EXPECT_EQ(samples[1763], 0);
    EXPECT_EQ(samples[1764], 0);
    EXPECT_EQ(samples.back(), 0);
    std::int16_t peak = 0;
    for (std::int16_t s : samples)
        peak = std::max<std::int16_t>(peak, std::int16_t(std::abs(s)));
    // The fade must leave the middle of a tone at nearly full level, and the peak stays far below
    // the 16-bit limit of 32767.
    EXPECT_GT(peak, 15000);
    EXPECT_LE(peak, 16000);
}

// Collects what a player reports; entry i of both lists belongs to the same beep. Attach hands out
// a pointer to this record, so it must not be copied or moved afterwards.
struct TOutcomes {
    std::vector<TBeepPlayer::EOutcome> fOutcomes;
    QStringList fReasons;
    void Attach(TBeepPlayer &aPlayer)
    {
        aPlayer.OnOutcome = [this](TBeepPlayer::EOutcome eOutcome, const QString &sReason) {
            fOutcomes.push_back(eOutcome);
            fReasons << sReason;
        };
    }
};

TEST(BeepPlayer, WithoutAServerRingsTheFallbackOnTheMainThread)
{
    // Nothing listens at this path, so connecting fails and the player has to fall back.
    qputenv("PULSE_SERVER", "unix:/nonexistent/pulse/native");
    int rung = 0;
    bool onMainThread = true;
    TBeepPlayer::SetFallback([&] {
        ++rung;
        // Combined with the earlier value, so a single ring on a wrong thread keeps the flag
        // false.
        onMainThread = onMainThread && QThread::currentThread() == QCoreApplication::instance()->thread();
    });
    {
        TBeepPlayer player;
        TOutcomes outcomes;
        outcomes.Attach(player);
        player.Beep();
        player.Beep();
        // Two beeps must give two outcomes; they may not be merged into one.
        ASSERT_TRUE(TestSupport::WaitFor([&] { return outcomes.fOutcomes.size() == 2; }));
        EXPECT_EQ(outcomes.fOutcomes[0], TBeepPlayer::boFallback);
        EXPECT_EQ(outcomes.fOutcomes[1], TBeepPlayer::boFallback);
        EXPECT_FALSE(outcomes.fReasons[0].isEmpty());
    }
    // The fallback is shared by all players and refers to this test's locals, so it is taken out
    // before they go.
    TBeepPlayer::SetFallback(nullptr);
    EXPECT_EQ(rung, 2);
    EXPECT_TRUE(onMainThread);
}

TEST(BeepPlayer, GoingAwayWithBeepsQueuedReportsNothingLater)
{
    qputenv("PULSE_SERVER", "unix:/nonexistent/pulse/native");
    int rung = 0;
    TBeepPlayer::SetFallback([&] { ++rung; });
    {
        // The inner block destroys the player right after queuing, with beeps possibly still
        // undone.
        TBeepPlayer player;
        for (int i = 0; i < 5; ++i)
            player.Beep();
    }
    // Reports already posted still arrive; none comes from a player that is gone.
    QCoreApplication::processEvents();
    const int afterDestruction = rung;
    // The condition never holds, so this spends the full 50 ms, time enough for a late report to
    // show up.
    TestSupport::WaitFor([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_EQ(rung, afterDestruction);
    // How many beeps get through before the destruction depends on timing, so only the upper bound
    // is fixed.
    EXPECT_LE(rung, 5);
    TBeepPlayer::SetFallback(nullptr);
}

// A PulseAudio server of our own with one null sink, stopped by its process.
class TPulseServer
{
public:
    // False when the program or the temporary directory is missing, when the process does not
    // start, or when it ends before its socket appears.
    bool Start()
    {
        const QString binary = QStandardPaths::findExecutable("pulseaudio");
        if (binary.isEmpty() || !FDir.isValid())
            return false;
        FSocket = FDir.filePath("pulse/native");
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The private runtime and home directories keep this server apart from one the user is
        // running and from the user's settings.
        env.insert("XDG_RUNTIME_DIR", FDir.path());
        env.insert("HOME", FDir.path());
        // An inherited value would point to a different server.
        env.remove("PULSE_SERVER");
        FProcess.setProcessEnvironment(env);
        FProcess.setProgram(binary);
        // With -n no default script is loaded, so only the two modules named here exist. The idle
        // option keeps the server up while no client is connected.
        FProcess.setArguments({ "-n", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit", "--use-pid-file=no",
            "-L", "module-null-sink sink_name=beepSink", "-L",
            "module-native-protocol-unix auth-anonymous=1 socket=" + FSocket });
        FProcess.setProcessChannelMode(QProcess::MergedChannels);
        FProcess.start();
        if (!FProcess.waitForStarted(5000))
            return false;
        // The wait ends on the socket file or on the death of the process; the second check tells
        // the two apart.
        return TestSupport::WaitFor([&] { return QFileInfo::exists(FSocket) || FProcess.state() != QProcess::Running; },
                   std::chrono::seconds(10))
            && FProcess.state() == QProcess::Running;
    }
    // Asks the server to end, kills it after 5 seconds and waits again, so that the process is
    // gone before FProcess is destroyed. FDir is declared first and so removed last, once nothing
    // uses it.
    ~TPulseServer()
    {
        if (FProcess.state() == QProcess::Running) {
            FProcess.terminate();
            if (!FProcess.waitForFinished(5000))
                FProcess.kill();
            FProcess.waitForFinished(5000);
        }
    }
    QString Address() const { return "unix:" + FSocket; }
    // Hands over what has not been read yet, error output included since the channels are merged;
    // a second call returns only newer text.
    QString Output() { return QString::fromLocal8Bit(FProcess.readAll()); }

private:
    QTemporaryDir FDir;
    QString FSocket;
    QProcess FProcess;
};

// Taken before any test points PULSE_SERVER elsewhere.
const QByteArray kRunServer = qgetenv("PULSE_SERVER");

TEST(BeepPlayer, PlaysThroughARunningServer)
{
    // The test run's own server (scripts/test exports it), else one of ours.
    const QByteArray given = kRunServer;
    // Declared outside the player's block, so the server outlives the player.
    TPulseServer server;
    if (!given.isEmpty()) {
        // Set again because the tests above point the variable at a path without a server.
        qputenv("PULSE_SERVER", given);
    } else {
        if (!server.Start()) {
            // With CI set a missing server is a failure, so the test cannot drop out unnoticed
            // there; elsewhere it is skipped.
            if (qEnvironmentVariableIsSet("CI"))
                FAIL() << "no PulseAudio server: " << server.Output().toStdString();
            GTEST_SKIP() << "no PulseAudio server could be started here: " << server.Output().toStdString();
        }
        qputenv("PULSE_SERVER", server.Address().toUtf8());
    }
    int rung = 0;
    TBeepPlayer::SetFallback([&] { ++rung; });
    {
        TBeepPlayer player;
        TOutcomes outcomes;
        outcomes.Attach(player);
        player.Beep();
        ASSERT_TRUE(TestSupport::WaitFor([&] { return !outcomes.fOutcomes.empty(); }));
        EXPECT_EQ(outcomes.fOutcomes[0], TBeepPlayer::boPlayed) << outcomes.fReasons.join("|").toStdString();
    }
    TBeepPlayer::SetFallback(nullptr);
    // The address of our own server is useless once it stops; a given one stays in place.
    if (given.isEmpty())
        qunsetenv("PULSE_SERVER");
    EXPECT_EQ(rung, 0);
}

} // namespace
