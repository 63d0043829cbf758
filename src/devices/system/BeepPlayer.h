#pragma once

// The System device's beep: two short tones played through the audio server
// when one runs, else through a fallback the front end installs (the GUI
// rings the desktop bell; the headless runner stays silent). Playing happens
// on a worker thread of the player, so the station never waits for audio.

#include <QString>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

struct TTone {
    int fiFrequency; // Hz
    int fiDurationMs;
};

// 800 Hz for 40 ms, then 500 Hz for 20 ms.
const std::vector<TTone> &BeepTones();

// Signed 16-bit mono samples of the tones one after the other at iRate
// samples per second, each faded in and out over a millisecond so that no
// click is heard.
std::vector<std::int16_t> ToneSamples(const std::vector<TTone> &aTones, int iRate);

class TBeepPlayer
{
public:
    // How a beep ended, reported on the main thread.
    enum EOutcome { boPlayed, boFallback };
    using TOutcomeEvent = std::function<void(EOutcome eOutcome, const QString &sReason)>;

    TBeepPlayer();
    // Cuts a beep being played short and drops the queued ones.
    ~TBeepPlayer();
    TBeepPlayer(const TBeepPlayer &) = delete;
    TBeepPlayer &operator=(const TBeepPlayer &) = delete;

    // Queues one beep and returns at once.
    void Beep();

    // Called on the main thread after each beep; tests watch it.
    TOutcomeEvent OnOutcome;

    // What rings when no audio server answers; called on the main thread.
    static void SetFallback(std::function<void()> aFallback);

private:
    struct TShared;
    void Run();
    void Report(EOutcome eOutcome, const QString &sReason);

    std::shared_ptr<TShared> FShared;
    std::thread FWorker;
};
