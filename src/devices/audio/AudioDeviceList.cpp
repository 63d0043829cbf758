#include "devices/audio/AudioDeviceList.h"

#include "foundation/Msg.h"

std::optional<TAudioEndpoint> TAudioDeviceList::Match(
    const std::vector<TAudioEndpoint> &aList, const QString &sDeviceName)
{
    for (const TAudioEndpoint &endpoint : aList)
        if (endpoint.fsDescription.startsWith(sDeviceName, Qt::CaseSensitive))
            return endpoint;
    return std::nullopt;
}

std::vector<TAudioEndpoint> TAudioDeviceList::Endpoints(EAudioIoType)
{
    return {};
}

std::optional<TAudioEndpoint> TAudioDeviceList::GetDevice(
    EAudioIoType aAudioType, const QString &sDeviceName, QString &sFullName)
{
    sFullName.clear();
    std::optional<TAudioEndpoint> found = Match(Endpoints(aAudioType), sDeviceName);
    if (found)
        sFullName = found->fsDescription;
    return found;
}

TWaveFormatEx TAudioDeviceList::MixFormat(const TAudioEndpoint &aEndpoint)
{
    TWaveFormatEx format;
    format.wFormatTag = cWaveFormatIeeeFloat;
    format.nChannels = aEndpoint.fiChannels;
    format.nSamplesPerSec = aEndpoint.fiRate;
    format.wBitsPerSample = 32;
    format.nBlockAlign = std::uint16_t(format.nChannels * 4);
    format.nAvgBytesPerSec = format.nBlockAlign * format.nSamplesPerSec;
    format.cbSize = 0;
    return format;
}
