/*
 * Turns the definitions of the two playback commands into calls on the output device that owns
 * them. Init parses the comma-separated definition into fields, Execute hands StartWaiting a
 * callback that reads those fields, and Conclusion leaves the ending to ConcludeStarted. Init must
 * therefore run before Execute, which ignores its own parameter.
 */
#include "devices/audio/AudioOutCommands.h"

#include "foundation/CommaSeparatedValue.h"
#include "foundation/FileNames.h"

namespace DeviceAudioOut {

namespace {

// The cast is unchecked, so these commands may only be owned by a TDeviceAudioOut.
TDeviceAudioOut *OutputOf(TCommand *aCmd)
{
    return static_cast<TDeviceAudioOut *>(aCmd->Owner());
}

} // namespace

// --- Start.Sine -------------------------------------------------------------

void TCmdStartSine::Init(const QString &sDefinition)
{
    TMsg::Debug(QStringLiteral("AudioOut TCmdStartSine.Init: ") + sDefinition);
    TCommaSeparatedValue csv;
    csv.SetStringLineWithLast(sDefinition);
    // Two values leave the duration at 0, a third replaces it; the reset keeps a repeated Init
    // from inheriting the earlier duration.
    fiDuration = 0;
    fiFrequency = csv.GetInteger(1);
    if (csv.ValueCount() > 2)
        fiDuration = csv.GetInteger(2);
}

void TCmdStartSine::Execute(const QString &)
{
    TMsg::Debug(QStringLiteral("AudioOut TCmdStartSine.Execute"));
    StartWaiting(
        0x423200, QStringLiteral("AudioOut \"Start.Sine\" not finished last time!"),
        [this] { return OutputOf(this)->StartSine(fiFrequency, fiDuration); }, crFailed);
}

void TCmdStartSine::Conclusion()
{
    TMsg::Debug(QStringLiteral("AudioOut TCmdStartSine.Conclusion"));
    ConcludeStarted();
}

// --- Start.File -------------------------------------------------------------

void TCmdStartFile::Init(const QString &sDefinition)
{
    TMsg::Debug(QStringLiteral("AudioOut TCmdStartFile.Init: ") + sDefinition);
    TCommaSeparatedValue csv;
    csv.SetStringLineWithLast(sDefinition);
    // Resolved once here, so Execute passes on the stored result without parsing again.
    fsFileName = ResolveFileName(csv.GetStringTrimmed(1), true);
}

void TCmdStartFile::Execute(const QString &)
{
    TMsg::Debug(QStringLiteral("AudioOut TCmdStartFile.Execute"));
    StartWaiting(
        0x424200, QStringLiteral("AudioOut \"Start.File\" not finished last time!"),
        [this] { return OutputOf(this)->StartFile(fsFileName); }, crFailed);
}

void TCmdStartFile::Conclusion()
{
    TMsg::Debug(QStringLiteral("AudioOut TCmdStartFile.Conclusion"));
    ConcludeStarted();
}

} // namespace DeviceAudioOut
