#pragma once

// The endpoint-level controls of one audio endpoint, chosen by the start of
// its friendly name: volume per channel in dB or as a 0..1 scalar, mute, and
// making it the server's default sink or source. Main thread only; every
// call to the audio server has a time limit.

#include "devices/audio/AudioDeviceList.h"

#include <QString>

#include <optional>
#include <vector>

class TAudioControl
{
public:
    // Binds the first endpoint whose friendly name begins with sDeviceName;
    // true when one was found.
    bool Init(EAudioIoType aAudioType, const QString &sDeviceName);

    // "No audio device initialized!" or "Device \"%s\", Channels = %d,
    // Volume Range = %.4f .. %.4f dB, Step = %.4f".
    QString Info() const;

    // One level per channel in channel order, every value checked before
    // any is set; raise "Audio Volume Error: ..." or
    // "Audio Volume Server Error: ...".
    void SetVolume(const std::vector<float> &aArgs);
    void SetVolumeScalar(const std::vector<float> &aArgs);
    void SetMute(bool bMuteOn);
    // Makes the endpoint the server's one default sink or source.
    void SetDefaultEndpointDevice();

    int ChannelCount() const { return FiChannelCount; }
    QString ErrorText() const { return FsErrorText; }
    QString DeviceName() const { return fsDeviceName; }
    QString FullDeviceName() const { return fsFullDeviceName; }
    bool Bound() const { return fDevice.has_value(); }
    const std::optional<TAudioEndpoint> &Device() const { return fDevice; }
    float VolumeMin() const { return fvMin; }
    float VolumeMax() const { return fvMax; }
    float VolumeStep() const { return fvStep; }

private:
    void CheckValues(const std::vector<float> &aArgs, bool bScalar) const;
    void ApplyVolumes(const std::vector<float> &aArgs, bool bScalar);

    std::optional<TAudioEndpoint> fDevice;
    QString fsDeviceName;
    QString fsFullDeviceName;
    float fvMin = 0.0f;
    float fvMax = 0.0f;
    float fvStep = 0.0f;
    int FiChannelCount = 0;
    QString FsErrorText;
};
