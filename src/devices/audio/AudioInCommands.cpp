/*
 * Runs three steps of the audio input: a check of measured levels against limits per channel, and
 * the background starts of the RMS measurement and of the wave recorder. Init parses or logs the
 * definition, Execute passes the device call to StartWaiting, and Conclusion runs once the device
 * reports its result. The two starts then judge only the device's state and do not stop the
 * stream, while the check reads the channel values and builds its result and error text from them.
 */
#include "devices/audio/AudioInCommands.h"

#include "foundation/CommaSeparatedValue.h"
#include "foundation/FileNames.h"
#include "foundation/Format.h"

namespace DeviceAudioIn {

namespace {

// The cast is unchecked, so these commands may only be created with a TDeviceAudioIn as owner.
TDeviceAudioIn *InputOf(TCommand *aCmd)
{
    return static_cast<TDeviceAudioIn *>(aCmd->Owner());
}

} // namespace

// --- Check.RMS --------------------------------------------------------------

void TCmdCheckRms::Init(const QString &sDefinition)
{
    TMsg::Debug(QStringLiteral("Audio TCmdCheckRms.Init: ") + sDefinition);
    TCommaSeparatedValue csv;
    csv.SetStringLineWithLast(sDefinition);
    fsLogName = DeviceAudio::CaptionLogName(csv.GetValueTrimmed(0));
    faiMin.clear();
    faiMax.clear();
    // Field 0 is the caption and field i + 1 holds the limits of channel i. "Mic
    // §Level,10:200,0:0" gives channel 0 the range 10 to 200, channel 1 the pair 0 and 0, and the
    // log names Level0 and Level1.
    for (int i = 0; i + 1 < csv.ValueCount(); ++i) {
        const QString pair = csv.GetValueTrimmed(i + 1);
        const int colon = int(pair.indexOf(QLatin1Char(':')));
        // The error code carries the channel: a missing colon in the pair of channel 2 raises
        // 0x414102.
        if (colon < 0)
            throw EMsg(
                QStringLiteral("Invalid limit value definition \"%s\"!"), { pair }, 0x414100 + std::uint32_t(i), 0);
        faiMin.push_back(StrToInt(pair.left(colon).trimmed()));
        faiMax.push_back(StrToInt(pair.mid(colon + 1).trimmed()));
        // The name must be built just as in Conclusion, which logs the value under it.
        if (!fsLogName.isEmpty())
            RegisterLogValue(Format(QStringLiteral("%s%d"), { fsLogName, i }));
    }
}

void TCmdCheckRms::Execute(const QString &)
{
    TMsg::Debug(QStringLiteral("AudioIn TCmdCheckRms.Execute"));
    StartWaiting(
        0x414200, QStringLiteral("AudioIn \"Check.RMS\" not finished last time!"),
        [this] { return InputOf(this)->CheckRms(); }, crFailed);
}

void TCmdCheckRms::Cancel()
{
    // Asked before the base Cancel clears the flag. A command that does not hold the slot, such as
    // one refused as busy, leaves the running stream alone.
    if (Waiting())
        InputOf(this)->Stop();
    TCmdAudioWaiting::Cancel();
}

void TCmdCheckRms::Conclusion()
{
    TMsg::Debug(QStringLiteral("AudioIn TCmdCheckRms.Conclusion"));
    TDeviceAudioIn *device = InputOf(this);
    // After a device error no channel is read; the whole step fails with one text.
    if (device->State() == easError) {
        SetErrorText(QStringLiteral("No measured values"));
        TMsg::Error(QStringLiteral("No measured values!"));
        Conclude(crFailed);
        return;
    }
    ECmdResult result = crOk;
    QString summary;
    for (std::size_t i = 0; i < faiMin.size(); ++i) {
        const int channel = int(i);
        const int min = faiMin[i];
        const int max = faiMax[i];
        // A pair whose minimum is not below its maximum switches the channel off, as 0:0 does. It
        // is then neither logged nor measured, and 5:5 cannot demand an exact value.
        if (min >= max) {
            TMsg::Info(QStringLiteral("Channel %d value ignored"), { channel });
            continue;
        }
        int value = 0;
        // A missing value ends the loop, so later channels are not evaluated; a value outside its
        // limits lets the loop go on, and the summary collects each such channel.
        if (!device->GetMeasuredValue(channel, value)) {
            summary += Format(QStringLiteral("%d: %d<=?<=%d; "), { channel, min, max });
            TMsg::Error(QStringLiteral("No measured values for channel %d (%d <= ? <= %d)!"), { channel, min, max });
            result = crFailed;
            break;
        }
        const QString logName
            = fsLogName.isEmpty() ? QString() : Format(QStringLiteral("%s%d"), { fsLogName, channel });
        if (!logName.isEmpty())
            LogValue(logName, QString::number(value));
        // Recorded before the verdict below, so passing and failing values both appear among the
        // measurements. Both limits are inclusive.
        Measure(TMeasurement::Range(QString::number(value), value, min, max, min <= value && value <= max)
                    .WithName(logName)
                    .WithQualifier(QStringLiteral("RMS%1").arg(channel))
                    .WithUnit(DeviceAudio::SampleUnit()));
        if (value < min || value > max) {
            // With limits 10 and 200, a value of 250 on channel 0 adds "0: 10<=250<=200; ".
            summary += Format(QStringLiteral("%d: %d<=%d<=%d; "), { channel, min, value, max });
            TMsg::Error(QStringLiteral("Channel %d failed: %d <= %d <= %d!"), TFormatArgs { channel, min, value, max });
            result = crFailed;
        } else {
            TMsg::Info(QStringLiteral("Channel %d passed: %d <= %d <= %d"), TFormatArgs { channel, min, value, max });
        }
    }
    // Only failures add to the summary, so a passed check sets no error text.
    if (!summary.isEmpty())
        SetErrorText(summary);
    Conclude(result);
}

// --- Start.RMS.Measurements -------------------------------------------------

void TCmdStartRms::Init(const QString &sDefinition)
{
    // This step takes no parameters; the definition is only logged.
    TMsg::Debug(QStringLiteral("AudioIn TCmdStartAnalizer.Init: ") + sDefinition);
}

void TCmdStartRms::Execute(const QString &)
{
    TMsg::Debug(QStringLiteral("AudioIn TCmdStartAnalizer.Execute"));
    StartWaiting(
        0x415200, QStringLiteral("AudioIn \"Start.Analyser\" not finished last time!"),
        [this] { return InputOf(this)->StartRmsRecorder(); }, crFailed);
}

void TCmdStartRms::Conclusion()
{
    TMsg::Debug(QStringLiteral("AudioIn TCmdStartAnalizer.Conclusion"));
    // The step is done as soon as the device is in the started state; it does not wait for
    // measured values.
    ConcludeStarted();
}

// --- Start.Recorder ---------------------------------------------------------

void TCmdStartWaveRecorder::Init(const QString &sDefinition)
{
    TMsg::Debug(QStringLiteral("AudioIn TCmdStartRecorder.Init: ") + sDefinition);
    TCommaSeparatedValue csv;
    csv.SetStringLineWithLast(sDefinition);
    // The name is resolved once, at definition time, and each Execute hands the same result to the
    // recorder.
    fsFileName = ResolveFileName(csv.GetStringTrimmed(1), false);
}

void TCmdStartWaveRecorder::Execute(const QString &)
{
    TMsg::Debug(QStringLiteral("AudioIn TCmdStartRecorder.Execute"));
    // A refused start fails the step with the device's error text; an accepted one is judged in
    // Conclusion.
    StartWaiting(
        0x416200, QStringLiteral("AudioIn \"Start.Recorder\" not finished last time!"),
        [this] { return InputOf(this)->StartWaveRecorder(fsFileName); }, crFailed);
}

void TCmdStartWaveRecorder::Conclusion()
{
    TMsg::Debug(QStringLiteral("AudioIn TCmdStartRecorder.Conclusion"));
    ConcludeStarted();
}

} // namespace DeviceAudioIn
