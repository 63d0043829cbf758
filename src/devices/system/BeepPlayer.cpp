/*
 * Plays a short sequence of tones through PulseAudio on a worker thread, so the caller does not
 * wait for the sound. Beep counts a request and wakes Run, which opens a new server connection for
 * each one and plays the samples prepared when the thread started. Report then queues the outcome
 * to the application's thread, where the fallback is called if playing failed and OnOutcome is
 * told. The state that worker, player and queued reports have in common lives in TShared, which
 * can outlive the player.
 */
#include "devices/system/BeepPlayer.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <numbers>

namespace {

constexpr int ciSampleRate = 44100;
constexpr pa_usec_t ciTargetLatencyUs = 100000;
// Beyond the tones themselves, how long a beep may take to play through the
// server (a null sink renders in chunks of about two seconds).
constexpr std::chrono::milliseconds ciServerGrace { 5000 };

// The function is static, so one fallback serves all players in the process.
std::function<void()> &Fallback()
{
    static std::function<void()> fallback;
    return fallback;
}

int TotalDurationMs(const std::vector<TTone> &aTones)
{
    int total = 0;
    for (const TTone &tone : aTones)
        total += tone.fiDurationMs;
    return total;
}

// One connection to the audio server for one beep, freed in any case.
class TPulseStream
{
public:
    TPulseStream()
        : FLoop(pa_mainloop_new())
        , FContext(pa_context_new(pa_mainloop_get_api(FLoop), "Tevrin"))
    {
    }
    ~TPulseStream()
    {
        // The order matters: the drain operation and the stream belong to the context, and the
        // context uses the main loop's API, so the loop is freed last.
        if (FDrain)
            pa_operation_unref(FDrain);
        if (FStream) {
            pa_stream_disconnect(FStream);
            pa_stream_unref(FStream);
        }
        pa_context_disconnect(FContext);
        pa_context_unref(FContext);
        pa_mainloop_free(FLoop);
    }
    TPulseStream(const TPulseStream &) = delete;
    TPulseStream &operator=(const TPulseStream &) = delete;

    // Plays the samples to the default sink; false with the server's reason.
    bool Play(const std::vector<std::int16_t> &aSamples, const std::atomic<bool> &bStop,
        std::chrono::steady_clock::time_point aDeadline, QString &sReason)
    {
        // Never start a server of our own: a station without one rings the fallback.
        if (pa_context_connect(FContext, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            return Fail(sReason);
        const auto *data = reinterpret_cast<const std::uint8_t *>(aSamples.data());
        const size_t size = aSamples.size() * sizeof(std::int16_t);
        size_t written = 0;
        bool drained = false;
        // Each round moves on as far as the server's states allow: context ready, stream opened,
        // stream ready, samples written, drain requested, drain done. The stop flag and the
        // deadline are tested between rounds, so neither has to interrupt a blocking call.
        while (!bStop && std::chrono::steady_clock::now() < aDeadline) {
            const pa_context_state_t contextState = pa_context_get_state(FContext);
            if (!PA_CONTEXT_IS_GOOD(contextState))
                return Fail(sReason);
            if (contextState == PA_CONTEXT_READY && !FStream && !OpenStream())
                return Fail(sReason);
            if (FStream) {
                const pa_stream_state_t streamState = pa_stream_get_state(FStream);
                if (!PA_STREAM_IS_GOOD(streamState))
                    return Fail(sReason);
                if (streamState == PA_STREAM_READY) {
                    if (!Write(data, size, written))
                        return Fail(sReason);
                    // FDrain doubles as the mark that the end has been handled; without it each
                    // further round would request another drain.
                    if (written == size && !FDrain) {
                        // The tones may be shorter than the prebuffer: start them now.
                        if (pa_operation *trigger = pa_stream_trigger(FStream, nullptr, nullptr))
                            pa_operation_unref(trigger);
                        // Written is not yet heard: only the drain tells that the server has
                        // played the buffer out. Its callback runs inside Iterate on this same
                        // thread, so a plain local bool is enough.
                        FDrain = pa_stream_drain(FStream, &TPulseStream::Drained, &drained);
                    }
                    if (drained)
                        return true;
                }
            }
            Iterate();
        }
        sReason = bStop ? QStringLiteral("Beep abandoned") : QStringLiteral("The audio server did not answer in time");
        return false;
    }

private:
    static void Drained(pa_stream *, int, void *aUserData) { *static_cast<bool *>(aUserData) = true; }

    bool OpenStream()
    {
        const pa_sample_spec sampleFormat { PA_SAMPLE_S16NE, ciSampleRate, 1 };
        FStream = pa_stream_new(FContext, "Beep", &sampleFormat, nullptr);
        // A short target length, or the server buffers (and drains) about two seconds.
        pa_buffer_attr attr;
        // In these fields the value -1 leaves the choice to the server.
        attr.maxlength = std::uint32_t(-1);
        // With 44100 mono samples of two bytes a second, 100000 microseconds come to 8820 bytes. A
        // 40 ms tone has only 3528 bytes and would not fill that, which is why Play triggers the
        // start itself.
        attr.tlength = std::uint32_t(pa_usec_to_bytes(ciTargetLatencyUs, &sampleFormat));
        attr.prebuf = std::uint32_t(-1);
        attr.minreq = std::uint32_t(-1);
        attr.fragsize = std::uint32_t(-1);
        return FStream
            && pa_stream_connect_playback(FStream, nullptr, &attr, PA_STREAM_ADJUST_LATENCY, nullptr, nullptr) >= 0;
    }

    bool Write(const std::uint8_t *aData, size_t iSize, size_t &iWritten)
    {
        const size_t writable = pa_stream_writable_size(FStream);
        if (writable == size_t(-1))
            return false;
        const size_t chunk = std::min(writable, iSize - iWritten);
        // Having nothing to write is no failure: either the server has no room yet, or all samples
        // are out and Play is waiting for the drain. With 5000 bytes to send and room for 3000,
        // the first call writes 3000 and the next at most 2000.
        if (chunk == 0)
            return true;
        if (pa_stream_write(FStream, aData + iWritten, chunk, nullptr, 0, PA_SEEK_RELATIVE) < 0)
            return false;
        iWritten += chunk;
        return true;
    }

    void Iterate()
    {
        // A short poll so that a stop request or the deadline is seen soon.
        if (pa_mainloop_prepare(FLoop, 20000) < 0)
            return;
        pa_mainloop_poll(FLoop);
        pa_mainloop_dispatch(FLoop);
    }

    bool Fail(QString &sReason) const
    {
        sReason = QString::fromUtf8(pa_strerror(pa_context_errno(FContext)));
        return false;
    }

    pa_mainloop *FLoop;
    pa_context *FContext;
    pa_stream *FStream = nullptr;
    pa_operation *FDrain = nullptr;
};

} // namespace

const std::vector<TTone> &BeepTones()
{
    static const std::vector<TTone> tones { { 800, 40 }, { 500, 20 } };
    return tones;
}

std::vector<std::int16_t> ToneSamples(const std::vector<TTone> &aTones, int iRate)
{
    std::vector<std::int16_t> samples;
    // The ramp lasts about one millisecond, 44 samples at 44100. The lower bound of 1 avoids a
    // division by zero at rates below 1000.
    const int ramp = std::max(1, iRate / 1000);
    for (const TTone &tone : aTones) {
        // The product is formed in 64 bits: 44100 times 60000 ms is 2646000000, more than a 32-bit
        // int holds. A 40 ms tone gives 1764 samples.
        const int count = int(std::int64_t(iRate) * tone.fiDurationMs / 1000);
        for (int i = 0; i < count; ++i) {
            // The volume rises from 0 at the first sample to full and falls back to 0 at the last,
            // which avoids clicks at the ends and between tones. With a ramp of 44, sample 11 has
            // a quarter of the volume and sample 22 half.
            const double envelope = std::min({ 1.0, double(i) / ramp, double(count - 1 - i) / ramp });
            const double phase = 2.0 * std::numbers::pi * tone.fiFrequency * i / iRate;
            // The peak of 16000 is about half the 16-bit range, so the cast cannot overflow.
            samples.push_back(std::int16_t(std::lround(16000.0 * envelope * std::sin(phase))));
        }
    }
    return samples;
}

struct TBeepPlayer::TShared {
    // Guards fiPending and goes with fWake. fbStop is atomic as well because Play reads it without
    // the lock.
    std::mutex fMutex;
    std::condition_variable fWake;
    int fiPending = 0;
    std::atomic<bool> fbStop { false };
    // Main thread only: cleared when the player goes, so late reports are dropped.
    TBeepPlayer *fOwner = nullptr;
};

TBeepPlayer::TBeepPlayer()
    : FShared(std::make_shared<TShared>())
{
    FShared->fOwner = this;
}

TBeepPlayer::~TBeepPlayer()
{
    // Reports already queued hold TShared and may run after this destructor; they find no owner
    // and leave OnOutcome alone. This has to happen on the main thread, where those reports run.
    FShared->fOwner = nullptr;
    {
        // Setting the flag under the lock keeps the worker from missing the wake-up between
        // testing its condition and going to sleep.
        std::lock_guard<std::mutex> lock(FShared->fMutex);
        FShared->fbStop = true;
    }
    FShared->fWake.notify_all();
    // The worker uses this, so it must have ended before the members go. Play tests the stop flag
    // every round, so a beep in progress is cut short.
    if (FWorker.joinable())
        FWorker.join();
}

void TBeepPlayer::Beep()
{
    // Most definitions never beep: the thread starts with the first beep.
    if (!FWorker.joinable())
        FWorker = std::thread([this] { Run(); });
    {
        std::lock_guard<std::mutex> lock(FShared->fMutex);
        // Requests are counted, not merged: three quick calls give three beeps, one after the
        // other.
        ++FShared->fiPending;
    }
    FShared->fWake.notify_all();
}

void TBeepPlayer::SetFallback(std::function<void()> aFallback)
{
    Fallback() = std::move(aFallback);
}

void TBeepPlayer::Run()
{
    const std::vector<std::int16_t> samples = ToneSamples(BeepTones(), ciSampleRate);
    const auto duration = std::chrono::milliseconds(TotalDurationMs(BeepTones()));
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(FShared->fMutex);
            // The condition also covers a request counted before the worker began to wait, and
            // wake-ups without cause. Stop is tested first, so requests still pending at the end
            // are dropped.
            FShared->fWake.wait(lock, [this] { return FShared->fbStop || FShared->fiPending > 0; });
            if (FShared->fbStop)
                return;
            --FShared->fiPending;
        }
        QString reason;
        // The lock has been released by now, so Beep can count further requests while this one
        // plays.
        TPulseStream stream;
        const bool played = stream.Play(
            samples, FShared->fbStop, std::chrono::steady_clock::now() + duration + ciServerGrace, reason);
        // A beep cut short by the destructor is no failure; without this test it would be reported
        // as one and set off the fallback.
        if (FShared->fbStop)
            return;
        Report(played ? boPlayed : boFallback, reason);
    }
}

void TBeepPlayer::Report(EOutcome eOutcome, const QString &sReason)
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!app)
        return;
    // The queued call holds the shared state instead of this, because the player may be gone when
    // it runs.
    std::shared_ptr<TShared> shared = FShared;
    QMetaObject::invokeMethod(
        app,
        [shared, eOutcome, sReason] {
            // The fallback does not depend on the owner, so a failed beep still rings it after the
            // player has been destroyed.
            if (eOutcome == boFallback && Fallback())
                Fallback()();
            if (shared->fOwner && shared->fOwner->OnOutcome)
                shared->fOwner->OnOutcome(eOutcome, sReason);
        },
        Qt::QueuedConnection);
}
