/*
 * Asks the audio server for its endpoints and picks one by the start of its friendly name.
 * GetDevice fetches a fresh list through Endpoints on each call and hands it to Match, so nothing
 * is cached. A missing device is an empty result, while a server that cannot be reached raises an
 * exception.
 */
#include "devices/audio/AudioDeviceList.h"

#include "devices/audio/PulseConnection.h"
#include "foundation/Msg.h"

namespace {

// Lookups run on the main thread at load: a local server answers in
// milliseconds, a hung one must not hold the station for long.
constexpr std::chrono::milliseconds ciLookupLimit { 2000 };

void CheckType(EAudioIoType aAudioType)
{
    if (aAudioType != eaInput && aAudioType != eaOutput)
        throw Exception(QStringLiteral("Unknown audio type %d"), { int(aAudioType) });
}

} // namespace

std::optional<TAudioEndpoint> TAudioDeviceList::Match(
    const std::vector<TAudioEndpoint> &aList, const QString &sDeviceName)
{
    // List order decides between several matches, and an empty sDeviceName matches the first
    // endpoint.
    for (const TAudioEndpoint &endpoint : aList)
        if (endpoint.fsDescription.startsWith(sDeviceName, Qt::CaseSensitive))
            return endpoint;
    return std::nullopt;
}

std::vector<TAudioEndpoint> TAudioDeviceList::Endpoints(EAudioIoType aAudioType)
{
    // An invalid type is rejected before a connection is opened.
    CheckType(aAudioType);
    TPulseConnection connection;
    std::vector<TAudioEndpoint> list;
    if (!connection.Connect(ciLookupLimit) || !connection.Endpoints(aAudioType, list, ciLookupLimit))
        throw Exception(QStringLiteral("Device audio server connection failed: %s"), { connection.LastError() });
    return list;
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
    // Four bytes per 32-bit sample: stereo at 48000 Hz gives blocks of 8 bytes and 384000 bytes
    // per second.
    format.nBlockAlign = std::uint16_t(format.nChannels * 4);
    format.nAvgBytesPerSec = format.nBlockAlign * format.nSamplesPerSec;
    format.cbSize = 0;
    return format;
}
