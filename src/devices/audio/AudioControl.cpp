#include "devices/audio/AudioControl.h"

#include "foundation/Msg.h"

bool TAudioControl::Init(EAudioIoType aAudioType, const QString &sDeviceName)
{
    fDevice.reset();
    fsFullDeviceName.clear();
    fDevice = TAudioDeviceList::GetDevice(aAudioType, sDeviceName, fsFullDeviceName);
    if (!fDevice)
        return false;
    fsDeviceName = sDeviceName;
    FiChannelCount = fDevice->fiChannels;
    fvMin = -96.0f;
    fvMax = 0.0f;
    fvStep = 0.0f;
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

void TAudioControl::SetMute(bool)
{
    if (!fDevice)
        throw Exception(QStringLiteral("Audio Volume Error: Volume interface not assigend"));
}

void TAudioControl::SetDefaultEndpointDevice()
{
    if (!fDevice)
        throw Exception(QStringLiteral("No audio device assigned!"));
}

void TAudioControl::CheckValues(const std::vector<float> &, bool) const
{
}

void TAudioControl::ApplyVolumes(const std::vector<float> &, bool)
{
}
