/*
 * Runs two limit checks on an audio input, one on averages and peaks, the other on sample extremes
 * and steps, both of which the operator can end with Enter or Esc. Init parses the limits per
 * channel, Execute goes through StartCheck, which hooks the keys and starts a recorder on the
 * device, and results come back through the event methods. The average check judges in
 * CaptureCompleteEvent, while the peak check notes violations as they arrive and decides in
 * Conclusion. CmdResult carries the verdict between these steps: crUnknown means undecided, and a
 * crFailed set by Esc is never turned into a pass.
 */
#include "devices/audio/AudioCheckCommands.h"

#include "engine/EngineUtils.h"
#include "engine/ProcessRunner.h"
#include "foundation/CommaSeparatedValue.h"
#include "foundation/Format.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

namespace DeviceAudioIn {

namespace {

constexpr int ciEnter = 13;
constexpr int ciEscape = 27;

// The cast is unchecked, so these commands must be owned by a TDeviceAudioIn.
TDeviceAudioIn *InputOf(TCommand *aCmd)
{
    return static_cast<TDeviceAudioIn *>(aCmd->Owner());
}

// One channel's group "a:b:c..." of exactly iCount integers; another count
// raises iId with the channel and the count found.
TIntegerArray Group(const QString &aText, int iCount, int iChannel, std::uint32_t iId)
{
    // Empty parts count too: "1:2:3" asked for 4 integers raises with the value 3, "1:2:3:4:" with
    // 5, and an empty text with 1.
    const QStringList parts = aText.split(QLatin1Char(':'));
    if (parts.size() != iCount)
        throw EMsg(QStringLiteral("Invalid parameter count for channel %d!"), { iChannel }, iId, int(parts.size()));
    TIntegerArray values;
    for (const QString &part : parts)
        values.push_back(StrToInt(part.trimmed()));
    return values;
}

QString Joined(const TIntegerArray &aValues)
{
    QStringList parts;
    for (const std::int32_t v : aValues)
        parts << QString::number(v);
    return parts.join(QLatin1Char(','));
}

// A check that ends by key: Esc cancels it.
const QString &EscText()
{
    // Static, so the returned reference stays valid; the log line and the step's error text share
    // the wording.
    static const QString text = QStringLiteral("Testcase cancelled by ESC!");
    return text;
}

} // namespace

// --- key checks -------------------------------------------------------------

TCmdAudioKeyCheck::~TCmdAudioKeyCheck()
{
    // The hook's lambda captures this, so it must not outlive the command.
    UnhookKey();
}

// Common start of both checks. aStart is captured by reference, so the start callback must have
// run before this method returns and must not be stored.
void TCmdAudioKeyCheck::StartCheck(std::uint32_t iBusyId, const QString &sBusyText, const std::function<bool()> &aStart)
{
    StartWaiting(
        iBusyId, sBusyText,
        [this, &aStart] {
            // Clears the verdict of an earlier run; without this an old crFailed would stand,
            // because the later steps only replace crUnknown.
            CmdResult = crUnknown;
            // Hooked before the recorder starts, so the keys already work when the first report
            // arrives. Each way a start can fail, by exception or by returning false, must
            // therefore take the hook off again.
            HookKey();
            bool started = false;
            try {
                started = aStart();
            } catch (...) {
                UnhookKey();
                throw;
            }
            if (!started)
                UnhookKey();
            return started;
        },
        crFailed);
}

// Enter and Esc both end the recording; only Esc decides the result. After Enter, CmdResult is
// still crUnknown and the measured values decide.
void TCmdAudioKeyCheck::UserKeyEvent(int iKeyCode, bool &bHandled)
{
    TMsg::Debug(QStringLiteral("AudioIn ") + ClassName() + QStringLiteral(".UserKeyEvent"));
    // Other keys return with bHandled unchanged and the check goes on.
    if (iKeyCode != ciEnter && iKeyCode != ciEscape)
        return;
    if (iKeyCode == ciEscape) {
        TMsg::Info(EscText());
        // Set before Stop, so whatever runs as a consequence of stopping finds the result decided
        // and does not replace it with crOk.
        CmdResult = crFailed;
        SetErrorText(EscText());
    }
    InputOf(this)->Stop();
    UnhookKey();
    bHandled = true;
}

void TCmdAudioKeyCheck::HookKey()
{
    TProcessRunner *runner = TProcessRunner::Current();
    if (runner == nullptr)
        return; // nobody to press a key: AutoError or a stop ends the check
    // Remembered so that UnhookKey can tell whether the runner it hooked is still the current one.
    // Without a runner this stays as it was and no hook is set.
    FHookRunner = runner;
    runner->SetKeyHook([this](int iKeyCode, bool &bHandled) { UserKeyEvent(iKeyCode, bHandled); }, true);
    runner->AnnounceKeys(QStringLiteral("Press Enter to end the check, Esc to fail"));
}

void TCmdAudioKeyCheck::UnhookKey()
{
    // The hook may belong to a later step by now, or its runner be gone.
    if (FHookRunner != nullptr && FHookRunner == TProcessRunner::Current())
        FHookRunner->ClearKeyHook();
    // Makes repeated calls harmless: Esc, Conclusion and the destructor may each call this for the
    // same run.
    FHookRunner = nullptr;
}

// Only the check that holds the device stops it: one refused as busy leaves
// the running check alone.
void TCmdAudioKeyCheck::Cancel()
{
    if (Hooked() || Waiting()) {
        UnhookKey();
        InputOf(this)->ReleaseEvents();
        InputOf(this)->Stop();
    }
    // Runs in either case, also for a command that never got hold of the device.
    TCmdAudioWaiting::Cancel();
}

// --- Start.AVG.Check --------------------------------------------------------

void TCmdStartAvgCheck::Init(const QString &sDefinition)
{
    TMsg::Debug(QStringLiteral("AudioIn TCmdStartAvgCheck.Init: ") + sDefinition);
    TCommaSeparatedValue csv;
    csv.SetStringLineWithLast(sDefinition);
    fsLogValNamePrefix = DeviceAudio::CaptionLogName(csv.GetValueTrimmed(0));
    fbEndOnError = csv.GetValueTrimmed(1).compare(QLatin1String("AutoError"), Qt::CaseInsensitive) == 0;
    // Cleared first because the groups are appended: a second Init would otherwise shift the
    // channel numbers.
    fOffsets.clear();
    fThresholds.clear();
    fMaxAverages.clear();
    fMaxPeaks.clear();
    for (int i = 2; i < csv.ValueCount(); ++i) {
        const int channel = i - 2;
        const TIntegerArray group = Group(csv.GetValueTrimmed(i), 4, channel, 0x417100);
        fOffsets.push_back(group[0]);
        fThresholds.push_back(group[1]);
        fMaxAverages.push_back(group[2]);
        fMaxPeaks.push_back(group[3]);
        // Without a prefix nothing is logged under a name, so there is nothing to register. The
        // four kinds must match those CaptureCompleteEvent passes to LogValue.
        if (fsLogValNamePrefix.isEmpty())
            continue;
        for (const char *kind : { "Accu", "Count", "AVG", "Peak" })
            RegisterLogValue(LogName(kind, channel));
    }
}

// A prefix "Mic" with kind "AVG" and channel 0 gives "MicAVG0".
QString TCmdStartAvgCheck::LogName(const char *sKind, int iChannel) const
{
    return Format(QStringLiteral("%s%s%d"), { fsLogValNamePrefix, sKind, iChannel });
}

QString TCmdStartAvgCheck::OffsetsText() const
{
    return Joined(fOffsets);
}

QString TCmdStartAvgCheck::ThresholdsText() const
{
    return Joined(fThresholds);
}

// A recording can have more channels than the definition has groups. Those get the limit 0, which
// the callers treat as not checked.
std::int32_t TCmdStartAvgCheck::Limit(const TIntegerArray &aLimits, std::uint32_t iChannel)
{
    return iChannel < aLimits.size() ? aLimits[iChannel] : 0;
}

void TCmdStartAvgCheck::Execute(const QString &)
{
    TMsg::Debug(QStringLiteral("AudioIn TCmdStartAvgCheck.Execute"));
    StartCheck(0x417200, QStringLiteral("AudioIn \"Start.AverageCheck\" not finished last time!"),
        [this] { return InputOf(this)->StartAvgRecorder(this); });
}

QString TCmdStartAvgCheck::ClassName() const
{
    return QStringLiteral("TCmdStartAvgCheck");
}

// Judges the running average while recording. Exceeding the limit only warns, or stops the
// recording with AutoError; CmdResult stays untouched, because the final average decides. With a
// limit of 500, a passing 510 warns, yet a final 480 passes.
void TCmdStartAvgCheck::AverageUpdateEvent(std::uint32_t aSource, std::int32_t aValue)
{
    const std::int32_t max = Limit(fMaxAverages, aSource);
    if (max > 0 && aValue > max) {
        TMsg::Warning(QStringLiteral("Channel %d AVG: %d > %d!"), { int(aSource), int(aValue), int(max) });
        if (fbEndOnError)
            InputOf(this)->Stop();
        return;
    }
    TMsg::Trace(QStringLiteral("Channel %d AVG: %d"), { int(aSource), int(aValue) });
}

// Only reports: a peak over its limit does not stop the recording, even with AutoError. The
// failure is recorded once the capture is complete.
void TCmdStartAvgCheck::PeakUpdateEvent(std::uint32_t aSource, std::int32_t aValue)
{
    const std::int32_t max = Limit(fMaxPeaks, aSource);
    if (max > 0 && aValue > max)
        TMsg::Warning(QStringLiteral("Channel %d new peak: %d > %d!"), { int(aSource), int(aValue), int(max) });
    else
        TMsg::Trace(QStringLiteral("Channel %d new peak: %d"), { int(aSource), int(aValue) });
}

void TCmdStartAvgCheck::AccuResetEvent(std::uint32_t aSource, std::int32_t)
{
    TMsg::Info(QStringLiteral("Channel %d sample accumulator reset"), { int(aSource) });
}

// Delivers the verdict of the average check: takes the final figures of each channel, logs and
// measures them, and fails the step if one limit is exceeded. Every path through here leaves
// CmdResult decided, which is how Conclusion knows that the capture completed.
void TCmdStartAvgCheck::CaptureCompleteEvent(TWaveCapture *aSender)
{
    TDeviceAudioIn *device = InputOf(this);
    device->ReleaseEvents();
    if (device->State() == easError) {
        SetErrorText(QStringLiteral("No measured values"));
        TMsg::Error(QStringLiteral("No measured values!"));
        CmdResult = crFailed;
        return;
    }
    // Also null when aSender itself is null, so the branch below covers both cases.
    const auto *analyser = dynamic_cast<const TWaveCaptureAvg *>(aSender);
    if (analyser == nullptr) {
        // Raised inside the capture's event: reported as the application's
        // error handler would, and the step cannot pass.
        TMsg::Fatal(EMsg(0x417300, 0).Message());
        CmdResult = crFailed;
        return;
    }
    // A provisional pass that any exceeded limit below turns into crFailed. A crFailed from Esc is
    // kept, although the channels are still logged and measured.
    if (CmdResult == crUnknown)
        CmdResult = crOk;
    QString summary;
    // The shortest of the four lists bounds the loop, so no index runs past the end of any of
    // them.
    const std::size_t channels = std::min({ analyser->SampleAccu().size(), analyser->SampleCounts().size(),
        analyser->Averages().size(), analyser->PeakValues().size() });
    for (std::size_t c = 0; c < channels; ++c) {
        const std::uint64_t accu = analyser->SampleAccu()[c];
        const std::uint64_t count = analyser->SampleCounts()[c];
        const std::int32_t average = analyser->Averages()[c];
        const std::int32_t peak = analyser->PeakValues()[c];
        const int channel = int(c);
        TMsg::Info(QStringLiteral("Channel %d: Sample Accu=%d, Sample Count=%d, AVG=%d, Peak=%d"),
            { channel, (unsigned long long)accu, (unsigned long long)count, int(average), int(peak) });
        if (!fsLogValNamePrefix.isEmpty()) {
            LogValue(LogName("Accu", channel), QString::number(accu));
            LogValue(LogName("Count", channel), QString::number(count));
            LogValue(LogName("AVG", channel), QString::number(average));
            LogValue(LogName("Peak", channel), QString::number(peak));
        }
        // Limits are looked up by channel and may be missing; 0 then skips the comparison. A value
        // equal to its limit passes: 500 against 500 is fine, 501 fails.
        const std::int32_t maxAverage = Limit(fMaxAverages, std::uint32_t(c));
        const std::int32_t maxPeak = Limit(fMaxPeaks, std::uint32_t(c));
        MeasureChannel(channel, average, maxAverage, peak, maxPeak);
        if (maxAverage > 0) {
            if (average > maxAverage) {
                // Collects all failures into one text, for example "AVG 0: 510>500; Peak 0:
                // 2100>2000; ".
                summary += Format(QStringLiteral("AVG %d: %d>%d; "), { channel, int(average), int(maxAverage) });
                TMsg::Error(
                    QStringLiteral("Channel %d AVG failed: %d > %d!"), { channel, int(average), int(maxAverage) });
                CmdResult = crFailed;
            } else {
                TMsg::Info(
                    QStringLiteral("Channel %d AVG passed: %d <= %d"), { channel, int(average), int(maxAverage) });
            }
        }
        if (maxPeak > 0) {
            if (peak > maxPeak) {
                summary += Format(QStringLiteral("Peak %d: %d>%d; "), { channel, int(peak), int(maxPeak) });
                TMsg::Error(QStringLiteral("Channel %d peak failed: %d > %d!"), { channel, int(peak), int(maxPeak) });
                CmdResult = crFailed;
            } else {
                TMsg::Info(QStringLiteral("Channel %d peak passed: %d <= %d"), { channel, int(peak), int(maxPeak) });
            }
        }
    }
    // With no limit exceeded the error text is not touched, so the one set by Esc remains.
    if (!summary.isEmpty())
        SetErrorText(summary);
}

// A limit of 0 or below is not checked, so measures nothing.
void TCmdStartAvgCheck::MeasureChannel(
    int iChannel, std::int32_t iAverage, std::int32_t iMaxAverage, std::int32_t iPeak, std::int32_t iMaxPeak) const
{
    const auto measure = [&](const char *sKind, std::int32_t iValue, std::int32_t iMax) {
        if (iMax <= 0)
            return;
        // The qualifier, such as "AVG0", tells the channels apart even when no prefix is given and
        // the name is empty.
        Measure(TMeasurement::AtMost(QString::number(iValue), iValue, iMax, iValue <= iMax)
                    .WithName(fsLogValNamePrefix.isEmpty() ? QString() : LogName(sKind, iChannel))
                    .WithQualifier(QString::fromLatin1(sKind) + QString::number(iChannel))
                    .WithUnit(DeviceAudio::SampleUnit()));
    };
    measure("AVG", iAverage, iMaxAverage);
    measure("Peak", iPeak, iMaxPeak);
}

// Closes the step. A result that is still crUnknown means CaptureCompleteEvent never ran for this
// run, so the device is released and stopped here and the step fails for lack of values.
void TCmdStartAvgCheck::Conclusion()
{
    TMsg::Debug(QStringLiteral("AudioIn TCmdStartAvgCheck.Conclusion"));
    // Needed here because a recording can end without a key press, which leaves the hook in place.
    UnhookKey();
    if (CmdResult == crUnknown) {
        SetErrorText(QStringLiteral("No measured values"));
        TMsg::Error(QStringLiteral("No measured values!"));
        InputOf(this)->ReleaseEvents();
        InputOf(this)->Stop();
        CmdResult = crFailed;
    }
    Conclude(CmdResult);
}

// --- Start.Peak.Check -------------------------------------------------------

void TCmdStartPeakCheck::Init(const QString &sDefinition)
{
    TMsg::Debug(QStringLiteral("Audio TCmdStartPeakCheck.Init: ") + sDefinition);
    TCommaSeparatedValue csv;
    csv.SetStringLineWithLast(sDefinition);
    fMinLimits.clear();
    fMaxLimits.clear();
    fMaxValueDelta.clear();
    fMaxSampleIncrease.clear();
    fMaxSampleDelta.clear();
    for (int i = 1; i < csv.ValueCount(); ++i) {
        const TIntegerArray group = Group(csv.GetValueTrimmed(i), 5, i - 1, 0x418100);
        fMinLimits.push_back(group[0]);
        fMaxLimits.push_back(group[1]);
        fMaxValueDelta.push_back(group[2]);
        fMaxSampleIncrease.push_back(group[3]);
        fMaxSampleDelta.push_back(group[4]);
    }
    // Sizes the value lists to the number of channels just read. The event methods index them
    // after checking against fMinLimits only, so all lists must keep that length.
    ResetValues();
}

// Every run measures afresh: extremes of an earlier run must not count.
void TCmdStartPeakCheck::ResetValues()
{
    const std::size_t n = fMinLimits.size();
    // Placeholders until the first report; fHasMin and fHasMax tell whether a real value has
    // replaced them.
    fMinValues.assign(n, std::numeric_limits<std::int32_t>::max());
    fMaxValues.assign(n, std::numeric_limits<std::int32_t>::min());
    fSampleDeltaValues.assign(n, 0);
    fHasMin.assign(n, false);
    fHasMax.assign(n, false);
    fLargestDelta.assign(n, 0);
    fLargestIncrease.assign(n, 0);
    fbViolated = false;
}

void TCmdStartPeakCheck::Execute(const QString &)
{
    TMsg::Debug(QStringLiteral("AudioIn TCmdStartPeakCheck.Execute"));
    StartCheck(0x418200, QStringLiteral("AudioIn \"Start.PeakCheck\" not finished last time!"), [this] {
        // Done inside the start callback, so values are cleared only when a start is really
        // attempted, and before the recorder can report.
        ResetValues();
        return InputOf(this)->StartPeakRecorder(this);
    });
}

QString TCmdStartPeakCheck::ClassName() const
{
    return QStringLiteral("TCmdStartPeakCheck");
}

// Guards every event method: a channel without a group in the definition has no entry in the
// lists, so its reports are traced and dropped.
bool TCmdStartPeakCheck::KnownChannel(std::uint32_t aSource, const char *sKind) const
{
    if (aSource < fMinLimits.size())
        return true;
    TMsg::Trace(QStringLiteral("Channel %d has no limits: %s update ignored"), { int(aSource), sKind });
    return false;
}

bool TCmdStartPeakCheck::HasMinAndMax(std::uint32_t iChannel) const
{
    return fHasMin[iChannel] && fHasMax[iChannel];
}

// Gives minimum, span in braces and maximum: -900 and 800 read "-900 {1700} 800". The span is
// computed in 64 bits because the difference of two 32-bit values, or of the placeholders, can
// overflow 32 bits.
QString TCmdStartPeakCheck::Summary(std::uint32_t iChannel) const
{
    const std::int64_t min = fMinValues[iChannel];
    const std::int64_t max = fMaxValues[iChannel];
    return Format(QStringLiteral("%d {%d} %d"), { (long long)min, (long long)(max - min), (long long)max });
}

// Logs every violation but keeps only the first as the step's error text. The recording goes on;
// fbViolated makes Conclusion fail the step.
void TCmdStartPeakCheck::Violation(const QString &aFormat, const TFormatArgs &aArgs)
{
    const QString text = Format(aFormat, aArgs);
    TMsg::Error(text);
    if (!fbViolated)
        SetErrorText(text);
    fbViolated = true;
}

void TCmdStartPeakCheck::PeakToPeakTest(std::uint32_t iChannel)
{
    // With one extreme still a placeholder the span would be meaningless.
    if (!HasMinAndMax(iChannel))
        return;
    const std::int64_t limit = fMaxValueDelta[iChannel];
    // Widened before subtracting to avoid overflow. With -900 and 800 the span is 1700, which
    // violates a limit of 1500; a limit of 0 or below switches the test off.
    const std::int64_t delta = std::int64_t(fMaxValues[iChannel]) - fMinValues[iChannel];
    if (limit > 0 && delta > limit)
        Violation(
            QStringLiteral("Channel %d peak to peak: %d > %d!"), { int(iChannel), (long long)delta, (long long)limit });
}

void TCmdStartPeakCheck::MinSampleUpdateEvent(std::uint32_t aSource, std::int32_t aValue)
{
    if (!KnownChannel(aSource, "min"))
        return;
    // Stored without comparing to the previous value, so the sender must report only new minimums.
    fMinValues[aSource] = aValue;
    fHasMin[aSource] = true;
    // Tested before the channel's own limit, so if one report breaks both, the peak to peak text
    // becomes the step's error text.
    PeakToPeakTest(aSource);
    // Unlike the span and step limits, 0 is a real limit here: a sample of -1 then violates it.
    const std::int32_t limit = fMinLimits[aSource];
    if (aValue < limit)
        Violation(QStringLiteral("Channel %d min sample update: %s (%d < %d)!"),
            { int(aSource), Summary(aSource), int(aValue), int(limit) });
    else
        TMsg::Trace(QStringLiteral("Channel %d min sample update: %s"), { int(aSource), Summary(aSource) });
}

void TCmdStartPeakCheck::MaxSampleUpdateEvnt(std::uint32_t aSource, std::int32_t aValue)
{
    if (!KnownChannel(aSource, "max"))
        return;
    // The counterpart of the minimum update: the value replaces the old one unchecked, and the
    // flag must be set before PeakToPeakTest looks at it.
    fMaxValues[aSource] = aValue;
    fHasMax[aSource] = true;
    PeakToPeakTest(aSource);
    const std::int32_t limit = fMaxLimits[aSource];
    if (aValue > limit)
        Violation(QStringLiteral("Channel %d max sample update: %s (%d > %d)!"),
            { int(aSource), Summary(aSource), int(aValue), int(limit) });
    else
        TMsg::Trace(QStringLiteral("Channel %d max sample update: %s"), { int(aSource), Summary(aSource) });
}

// Checks a reported step against two limits: its own size, and its change from the previously
// reported step. With limits of 300 and 200, a step of 350 after one of 100 changes by 250 and
// breaks both, giving one violation with both texts.
void TCmdStartPeakCheck::SampleDeltaUpdateEvent(std::uint32_t aSource, std::int32_t aValue)
{
    if (!KnownChannel(aSource, "step"))
        return;
    const std::int64_t last = fSampleDeltaValues[aSource];
    // Counts a change in either direction. The previous step starts at 0, so the first report
    // counts in full as a change.
    const std::int64_t increase = std::llabs(last - aValue);
    QString text;
    if (fMaxSampleIncrease[aSource] > 0 && increase > fMaxSampleIncrease[aSource])
        text += Format(
            QStringLiteral("Max sample increase %d > %d! "), { (long long)increase, int(fMaxSampleIncrease[aSource]) });
    if (fMaxSampleDelta[aSource] > 0 && aValue > fMaxSampleDelta[aSource])
        text
            += Format(QStringLiteral("Max Sample difference %d > %d!"), { int(aValue), int(fMaxSampleDelta[aSource]) });
    // Replaced only after the comparison above has used the old value. The largest step and change
    // are kept separately, for the measurements at the end.
    fSampleDeltaValues[aSource] = aValue;
    fLargestDelta[aSource] = std::max<std::int64_t>(fLargestDelta[aSource], aValue);
    fLargestIncrease[aSource] = std::max(fLargestIncrease[aSource], increase);
    // Lists the latest step of every channel, not just the reporting one.
    QStringList steps;
    for (const std::int32_t step : fSampleDeltaValues)
        steps << QString::number(step);
    const QString list = steps.join(QStringLiteral(", "));
    if (text.isEmpty()) {
        TMsg::Trace(QStringLiteral("Sample difference update: %s"), { list });
        return;
    }
    Violation(QStringLiteral("Sample difference update: %s %s"),
        { list, Format(QStringLiteral("Channel %d: %s"), { int(aSource), text }) });
}

// Each limit the check watched, against the extreme the run reached: a
// report beyond it was a violation the moment it came.
void TCmdStartPeakCheck::MeasureChannels() const
{
    const auto measure = [this](TMeasurement aMeasurement, const char *sKind, std::size_t iChannel) {
        Measure(aMeasurement.WithQualifier(QString::fromLatin1(sKind) + QString::number(iChannel))
                    .WithUnit(DeviceAudio::SampleUnit()));
    };
    // A limit of 0 or below measures nothing, matching the tests made during the run. Minimum and
    // maximum bypass this helper, since for them 0 is a limit like any other.
    const auto atMost = [&](const char *sKind, std::size_t c, std::int64_t iValue, std::int64_t iLimit) {
        if (iLimit > 0)
            measure(TMeasurement::AtMost(QString::number(iValue), double(iValue), double(iLimit), iValue <= iLimit),
                sKind, c);
    };
    for (std::size_t c = 0; c < fMinLimits.size(); ++c) {
        // An extreme never reported is left out, so a placeholder cannot show up as a measurement.
        if (fHasMin[c])
            measure(TMeasurement::AtLeast(
                        QString::number(fMinValues[c]), fMinValues[c], fMinLimits[c], fMinValues[c] >= fMinLimits[c]),
                "Min", c);
        if (fHasMax[c])
            measure(TMeasurement::AtMost(
                        QString::number(fMaxValues[c]), fMaxValues[c], fMaxLimits[c], fMaxValues[c] <= fMaxLimits[c]),
                "Max", c);
        if (HasMinAndMax(std::uint32_t(c)))
            atMost("PeakToPeak", c, std::int64_t(fMaxValues[c]) - fMinValues[c], fMaxValueDelta[c]);
        atMost("Step", c, fLargestDelta[c], fMaxSampleDelta[c]);
        atMost("Increase", c, fLargestIncrease[c], fMaxSampleIncrease[c]);
    }
}

void TCmdStartPeakCheck::Conclusion()
{
    TMsg::Debug(QStringLiteral("AudioIn TCmdStartPeakCheck.Conclusion"));
    UnhookKey();
    // Done whatever the result, because this check has no completion handler here that would
    // release the events.
    InputOf(this)->ReleaseEvents();
    // Measured before the verdict and also after Esc: a cancelled run still records what it
    // reached, unless the device is in its error state.
    if (InputOf(this)->State() != easError)
        MeasureChannels();
    // Only an undecided run is judged here. After Enter, one violation at any time fails it, even
    // if later reports were within the limits; after Esc the crFailed stands.
    if (CmdResult == crUnknown) {
        if (InputOf(this)->State() == easError) {
            SetErrorText(QStringLiteral("No measured values"));
            TMsg::Error(QStringLiteral("No measured values!"));
            InputOf(this)->Stop();
            CmdResult = crFailed;
        } else {
            CmdResult = fbViolated ? crFailed : crOk;
        }
    }
    Conclude(CmdResult);
}

} // namespace DeviceAudioIn
