#pragma once

// The two interactive checks of the audio input device. Each runs a capture
// with its analyser, reports limit violations while it runs and ends when
// the operator presses Enter (finish) or Esc (cancel, the step fails).

#include "devices/audio/AudioCommands.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <vector>

using TIntegerArray = std::vector<std::int32_t>;

class TProcessRunner;

namespace DeviceAudioIn {

// Base of the two checks: the operator ends them with a key of the runner's
// continue hook, as a pause is ended. Enter (13) stops the capture, Esc (27)
// also fails the step; every other key passes.
class TCmdAudioKeyCheck : public DeviceAudio::TCmdAudioWaiting
{
public:
    using TCmdAudioWaiting::TCmdAudioWaiting;
    ~TCmdAudioKeyCheck() override;

    // Unhooks the key, releases the capture's events and stops it.
    void Cancel() override;

    bool Hooked() const { return FHookRunner != nullptr; }
    void UserKeyEvent(int iKeyCode, bool &bHandled);

protected:
    // The waiting-command pattern with the result reset and the key hooked
    // before aStart; a refused start unhooks again.
    void StartCheck(std::uint32_t iBusyId, const QString &sBusyText, const std::function<bool()> &aStart);
    void UnhookKey();
    // "TCmdStartAvgCheck", for the debug lines.
    virtual QString ClassName() const = 0;

private:
    void HookKey();
    TProcessRunner *FHookRunner = nullptr;
};

// "Start.AVG.Check": the average magnitude and the peaks of every channel,
// judged when the capture completes; with AutoError it also ends by itself
// at the first average above its maximum.
class TCmdStartAvgCheck : public TCmdAudioKeyCheck
{
public:
    using TCmdAudioKeyCheck::TCmdAudioKeyCheck;
    using TCommand::Init;
    void Init(const QString &sDefinition) override;
    void Execute(const QString &sParameter) override;

    // The capture's value and completion events.
    void AverageUpdateEvent(std::uint32_t aSource, std::int32_t aValue);
    void PeakUpdateEvent(std::uint32_t aSource, std::int32_t aValue);
    void AccuResetEvent(std::uint32_t aSource, std::int32_t aValue);
    void CaptureCompleteEvent(TWaveCapture *aSender);

    // The analyser's configuration, "," joined in channel order.
    QString OffsetsText() const;
    QString ThresholdsText() const;

    QString fsLogValNamePrefix;
    bool fbEndOnError = false;
    TIntegerArray fOffsets;
    TIntegerArray fThresholds;
    TIntegerArray fMaxAverages;
    TIntegerArray fMaxPeaks;

protected:
    void Conclusion() override;
    QString ClassName() const override;

private:
    QString LogName(const char *sKind, int iChannel) const;
    void MeasureChannel(
        int iChannel, std::int32_t iAverage, std::int32_t iMaxAverage, std::int32_t iPeak, std::int32_t iMaxPeak) const;
    // The limit of channel c, or 0 (not evaluated) for a channel without one.
    static std::int32_t Limit(const TIntegerArray &aLimits, std::uint32_t iChannel);
};

// "Start.Peak.Check": the minimum, the maximum and the largest step between
// samples of every channel, each limit checked as its report arrives.
class TCmdStartPeakCheck : public TCmdAudioKeyCheck
{
public:
    using TCmdAudioKeyCheck::TCmdAudioKeyCheck;
    using TCommand::Init;
    void Init(const QString &sDefinition) override;
    void Execute(const QString &sParameter) override;

    void MinSampleUpdateEvent(std::uint32_t aSource, std::int32_t aValue);
    void MaxSampleUpdateEvnt(std::uint32_t aSource, std::int32_t aValue);
    void SampleDeltaUpdateEvent(std::uint32_t aSource, std::int32_t aValue);

    TIntegerArray fMinValues;
    TIntegerArray fMinLimits;
    TIntegerArray fMaxValues;
    TIntegerArray fMaxLimits;
    TIntegerArray fMaxValueDelta;
    TIntegerArray fSampleDeltaValues;
    TIntegerArray fMaxSampleIncrease;
    TIntegerArray fMaxSampleDelta;

    // A limit was violated during the last run.
    bool Violated() const { return fbViolated; }

protected:
    void Conclusion() override;
    QString ClassName() const override;

private:
    // A report for a channel without a parameter group is dropped.
    bool KnownChannel(std::uint32_t aSource, const char *sKind) const;
    void PeakToPeakTest(std::uint32_t iChannel);
    bool HasMinAndMax(std::uint32_t iChannel) const;
    QString Summary(std::uint32_t iChannel) const;
    void ResetValues();
    void Violation(const QString &aFormat, const TFormatArgs &aArgs);

    void MeasureChannels() const;

    bool fbViolated = false;
    std::vector<bool> fHasMin;
    std::vector<bool> fHasMax;
    // The largest sample difference and increase reported in this run.
    std::vector<std::int64_t> fLargestDelta;
    std::vector<std::int64_t> fLargestIncrease;
};

} // namespace DeviceAudioIn
