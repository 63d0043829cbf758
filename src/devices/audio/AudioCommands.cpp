/*
 * Runs the audio steps that both stream directions share. A waiting command puts its own handler
 * into the device's OnResult slot, starts or stops the stream and returns; when the device calls
 * the handler, the slot is freed and the command concludes. The slot and fbWaiting change
 * together, so a command frees only a slot it took itself. The endpoint and volume commands do not
 * wait: they act on the device inside Execute, turn a std::exception into an error text and
 * conclude at once.
 */
#include "devices/audio/AudioCommands.h"

#include "engine/EngineUtils.h"
#include "foundation/CommaSeparatedValue.h"

namespace DeviceAudio {

// Everything up to the last quote is cut first, so a mark inside the quotes does not count: "Mic §
// 1" § Level gives Level. A caption without quotes is searched from its start.
QString CaptionLogName(const QString &aCaption)
{
    QString rest = aCaption.trimmed();
    const int lastQuote = int(rest.lastIndexOf(QLatin1Char('"')));
    if (lastQuote >= 0)
        rest = rest.mid(lastQuote + 1);
    const int mark = int(rest.indexOf(QChar(0x00A7)));
    return mark < 0 ? QString() : rest.mid(mark + 1).trimmed();
}

// --- waiting commands -------------------------------------------------------

TCmdAudioWaiting::~TCmdAudioWaiting()
{
    // The handler in the slot captures this command, so it must not outlive it.
    Release();
}

void TCmdAudioWaiting::StartWaiting(
    std::uint32_t iBusyId, const QString &sBusyText, const std::function<bool()> &aStart, ECmdResult eRefused)
{
    if (Owner()->OnResult)
        throw EMsg(sBusyText, iBusyId, 0);
    fbWaiting = true;
    Owner()->OnResult = [this](void *) {
        Release();
        Conclusion();
    };
    bool started = false;
    try {
        started = aStart();
    } catch (...) {
        Release();
        throw;
    }
    // A refused start concludes here instead of through the slot. With crDone, as TCmdStop passes,
    // the refusal counts as success and no device error is taken.
    if (!started) {
        Release();
        if (eRefused == crFailed)
            TakeDeviceError();
        Conclude(eRefused);
    }
}

// Only the slot's holder frees it: a command refused as busy is cancelled by
// its job, and must not take the slot from the command still waiting.
void TCmdAudioWaiting::Release()
{
    if (!fbWaiting)
        return;
    fbWaiting = false;
    Owner()->OnResult = nullptr;
}

void TCmdAudioWaiting::Cancel()
{
    // Released before the base cancels, so a result that comes later no longer reaches Conclusion.
    Release();
    TCommand::Cancel();
}

void TCmdAudioWaiting::TakeDeviceError()
{
    // An empty device text leaves the step's error text as it was.
    if (!AudioDevice()->ErrorText().isEmpty())
        SetErrorText(AudioDevice()->ErrorText());
}

void TCmdAudioWaiting::ConcludeStarted()
{
    if (AudioDevice()->State() == easStarted) {
        Conclude(crDone);
        return;
    }
    TakeDeviceError();
    Conclude(crFailed);
}

// --- Stop -------------------------------------------------------------------

TCmdStop::TCmdStop(TDevice *AOwner, const QString &sPrefix, std::uint32_t iBusyId)
    : TCmdAudioWaiting(AOwner)
    , FsPrefix(sPrefix)
    , FiBusyId(iBusyId)
{
}

TCommand *TCmdStop::Init(const QString &, const QString &)
{
    return this;
}

void TCmdStop::Execute(const QString &)
{
    TMsg::Debug(FsPrefix + QStringLiteral(" TCmdStop.Execute"));
    StartWaiting(
        FiBusyId, FsPrefix + QStringLiteral(" \"Stop\" not finished last time!"),
        [this] { return AudioDevice()->Stop(); }, crDone);
}

void TCmdStop::Conclusion()
{
    TMsg::Debug(FsPrefix + QStringLiteral(" TCmdStop.Conclusion"));
    // A stream that ended on request gives crOk, while a refused stop has already concluded with
    // crDone in StartWaiting.
    Conclude(crOk);
}

// --- endpoint controls ------------------------------------------------------

TCommand *TCmdEndpointControl::Init(const QString &, const QString &)
{
    return this;
}

void TCmdEndpointControl::Execute(const QString &)
{
    TDeviceAudioBase *device = static_cast<TDeviceAudioBase *>(Owner());
    // Preset to failed, so only an Apply that returns normally turns it into crDone.
    CmdResult = crFailed;
    try {
        Apply(device);
        CmdResult = crDone;
    } catch (const std::exception &e) {
        // The operator's text names just the device; the exception's own text goes to the debug
        // line.
        SetErrorTextFmt(FailureFormat(), { device->Name });
        TMsg::Error(FailureFormat(), { device->Name });
        TMsg::Debug(QStringLiteral("COM Error: ") + ExceptionText(e));
    }
    Conclude(CmdResult);
}

// --- volume -----------------------------------------------------------------

void TCmdSetVolume::Init(const QString &sDefinition)
{
    TMsg::Debug(QStringLiteral("Audio TCmdSetVolume.Init: ") + sDefinition);
    TCommaSeparatedValue csv;
    csv.SetStringLineWithLast(sDefinition);
    const QString type = csv.GetValueTrimmed(1);
    if (type.compare(QLatin1String("dB"), Qt::CaseInsensitive) == 0)
        fValueType = evDecibel;
    else if (type.compare(QLatin1String("Scalar"), Qt::CaseInsensitive) == 0)
        fValueType = evScalar;
    else
        throw EMsg(QStringLiteral("Unknown volume value type \"%s\"!"), { type }, 0x402100, 0);
    // Field 1 is the type and the levels follow from field 2, one per channel: "Name,dB,-10,-12.5"
    // gives -10 and -12.5. Clearing first keeps a repeated Init from appending to old levels.
    fValueArray.clear();
    for (int i = 2; i < csv.ValueCount(); ++i)
        fValueArray.push_back(float(csv.GetFloat(i)));
    static_cast<TDeviceAudioBase *>(Owner())->SetVolume(fValueType, fValueArray);
}

void TCmdSetVolume::Execute(const QString &)
{
    TMsg::Debug(QStringLiteral("Audio TCmdSetVolume.Execute"));
    CmdResult = crFailed;
    try {
        // Init has already set these levels; setting them again restores them if another step
        // changed the volume in between.
        static_cast<TDeviceAudioBase *>(Owner())->SetVolume(fValueType, fValueArray);
        CmdResult = crDone;
    } catch (const std::exception &e) {
        const QString text = ExceptionText(e);
        SetErrorTextFmt(QStringLiteral("Cannot set volume: %s"), { text });
        TMsg::Error(QStringLiteral("Cannot set volume: %s"), { text });
    }
    Conclude(CmdResult);
}

} // namespace DeviceAudio
