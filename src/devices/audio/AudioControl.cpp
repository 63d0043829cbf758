/*
 * Binds one endpoint of the audio server and changes its volume, mute or default role. Init looks
 * the endpoint up and keeps a copy of its description; the controls need that binding and raise an
 * exception without it. Each control opens its own short-lived connection, addresses the endpoint
 * by its server name and raises if the server does not confirm the change. Volume calls first pass
 * CheckValues, then ApplyVolumes.
 */
#include "devices/audio/AudioControl.h"

#include "devices/audio/PulseConnection.h"
#include "foundation/Msg.h"

#include <cmath>

namespace {

// Main thread: every call to the server is short, and none waits for long.
constexpr std::chrono::milliseconds ciControlLimit { 2000 };

// The server's software volume spans any level in dB; the range offered is
// that of a desktop mixer, continuous (step 0).
constexpr float cfMinDb = -96.0f;
constexpr float cfMaxDb = 0.0f;
constexpr float cfStepDb = 0.0f;

// The two scales differ. A scalar is a linear share of PA_VOLUME_NORM, so 0.5 gives 32768 of
// 65536, which the server's cubic volume curve turns into about -18 dB. A dB value goes through
// that curve directly, and 0 dB gives PA_VOLUME_NORM.
pa_volume_t ToVolume(float fValue, bool bScalar)
{
    if (bScalar)
        return pa_volume_t(std::lround(double(fValue) * PA_VOLUME_NORM));
    return pa_sw_volume_from_dB(double(fValue));
}

} // namespace

bool TAudioControl::Init(EAudioIoType aAudioType, const QString &sDeviceName)
{
    // The old binding is dropped before the lookup, so a lookup that finds nothing or raises
    // leaves the object unbound instead of still controlling the previous endpoint.
    fDevice.reset();
    fsFullDeviceName.clear();
    fDevice = TAudioDeviceList::GetDevice(aAudioType, sDeviceName, fsFullDeviceName);
    if (!fDevice)
        return false;
    fsDeviceName = sDeviceName;
    // The channel count is the one reported at this lookup; CheckValues measures later calls
    // against it.
    FiChannelCount = fDevice->fiChannels;
    fvMin = cfMinDb;
    fvMax = cfMaxDb;
    fvStep = cfStepDb;
    return true;
}

QString TAudioControl::Info() const
{
    if (!fDevice)
        return QStringLiteral("No audio device initialized!");
    return Format(QStringLiteral("Device \"%s\", Channels = %d, Volume Range = %.4f .. %.4f dB, Step = %.4f"),
        { fsFullDeviceName, FiChannelCount, double(fvMin), double(fvMax), double(fvStep) });
}

void TAudioControl::SetVolume(const std::vector<float> &aArgs)
{
    CheckValues(aArgs, false);
    ApplyVolumes(aArgs, false);
}

void TAudioControl::SetVolumeScalar(const std::vector<float> &aArgs)
{
    CheckValues(aArgs, true);
    ApplyVolumes(aArgs, true);
}

void TAudioControl::CheckValues(const std::vector<float> &aArgs, bool bScalar) const
{
    // This test must come first, because ApplyVolumes reads fDevice without testing it again.
    if (!fDevice)
        throw Exception(bScalar ? QStringLiteral("Audio Volume Error: Scalar volume interface not assigend!")
                                : QStringLiteral("Audio Volume Error: Volume interface not assigned!"));
    const int count = int(aArgs.size());
    // Fewer values than channels are accepted: on a stereo endpoint one value sets the first
    // channel only, while three raise an error.
    if (count > FiChannelCount)
        throw Exception(bScalar ? QStringLiteral("Audio Volume Error: Scalar value count = %d > %d available channels!")
                                : QStringLiteral("Audio Volume Error: Value count = %d > %d available channels!"),
            { count, FiChannelCount });
    // Both bounds are inclusive: -96.0 and 0.0 dB pass, 0.1 dB raises.
    for (float value : aArgs) {
        if (bScalar && (value < 0.0f || value > 1.0f))
            throw Exception(QStringLiteral("Audio Volume Error: Scalar value %.4f out of range! (min=0.0, max=1.0)"),
                { double(value) });
        if (!bScalar && (value < fvMin || value > fvMax))
            throw Exception(QStringLiteral("Audio Volume Error: Value %.4f out of range! (min=%.4f, max=%.4f)"),
                { double(value), double(fvMin), double(fvMax) });
    }
}

void TAudioControl::ApplyVolumes(const std::vector<float> &aArgs, bool bScalar)
{
    // An empty list is a valid request that changes nothing, so the server is not contacted.
    if (aArgs.empty())
        return;
    const EAudioIoType type = fDevice->feType;
    // The UTF-8 copy has to live until Run returns, because the request lambda passes on a pointer
    // into it.
    const QByteArray name = fDevice->fsName.toUtf8();
    // Connect, Volume and Run are each given the full limit, so a slow server can hold the main
    // thread for longer than 2000 ms in total.
    TPulseConnection connection;
    pa_cvolume volume;
    pa_cvolume_init(&volume);
    // The channels not given keep their level: read them first.
    if (!connection.Connect(ciControlLimit) || !connection.Volume(type, fDevice->fsName, volume, ciControlLimit))
        throw Exception(QStringLiteral("Audio Volume Server Error: ") + connection.LastError());
    // The server's current channel count bounds the loop too, as it may differ from the one seen
    // at Init. With scalar 0.5 on a stereo endpoint at full level, the values go from 65536, 65536
    // to 32768, 65536.
    for (size_t i = 0; i < aArgs.size() && i < volume.channels; ++i)
        volume.values[i] = ToVolume(aArgs[i], bScalar);
    pa_context *context = connection.Context();
    const bool set = connection.Run(
        [&](pa_context_success_cb_t aDone, void *aUserData) {
            return type == eaOutput
                ? pa_context_set_sink_volume_by_name(context, name.constData(), &volume, aDone, aUserData)
                : pa_context_set_source_volume_by_name(context, name.constData(), &volume, aDone, aUserData);
        },
        ciControlLimit);
    if (!set)
        throw Exception(QStringLiteral("Audio Volume Server Error: ") + connection.LastError());
}

void TAudioControl::SetMute(bool bMuteOn)
{
    if (!fDevice)
        throw Exception(QStringLiteral("Audio Volume Error: Volume interface not assigend"));
    // Sinks and sources have separate server calls, so the stored direction decides which one is
    // sent.
    const EAudioIoType type = fDevice->feType;
    const QByteArray name = fDevice->fsName.toUtf8();
    TPulseConnection connection;
    if (!connection.Connect(ciControlLimit))
        throw Exception(connection.LastError());
    pa_context *context = connection.Context();
    const bool set = connection.Run(
        [&](pa_context_success_cb_t aDone, void *aUserData) {
            return type == eaOutput
                ? pa_context_set_sink_mute_by_name(context, name.constData(), bMuteOn, aDone, aUserData)
                : pa_context_set_source_mute_by_name(context, name.constData(), bMuteOn, aDone, aUserData);
        },
        ciControlLimit);
    // The connection's error is raised without a prefix; TCmdEndpointControl::Execute writes it to
    // the debug log and gives the step its own text.
    if (!set)
        throw Exception(connection.LastError());
}

// The server keeps one default sink and one default source, so changing one direction leaves the
// other as it was.
void TAudioControl::SetDefaultEndpointDevice()
{
    if (!fDevice)
        throw Exception(QStringLiteral("No audio device assigned!"));
    const EAudioIoType type = fDevice->feType;
    const QByteArray name = fDevice->fsName.toUtf8();
    TPulseConnection connection;
    if (!connection.Connect(ciControlLimit))
        throw Exception(QStringLiteral("Server connection failed: ") + connection.LastError());
    pa_context *context = connection.Context();
    const bool set = connection.Run(
        [&](pa_context_success_cb_t aDone, void *aUserData) {
            return type == eaOutput ? pa_context_set_default_sink(context, name.constData(), aDone, aUserData)
                                    : pa_context_set_default_source(context, name.constData(), aDone, aUserData);
        },
        ciControlLimit);
    if (!set)
        throw Exception(QStringLiteral("Change to default device failed: ") + connection.LastError());
}
