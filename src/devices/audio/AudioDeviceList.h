#pragma once

// Audio endpoints of the audio server: render endpoints are its sinks,
// capture endpoints its sources (sink monitors included), in the server's
// index order. The friendly name of an endpoint is its description.

#include "devices/audio/WaveFormat.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

enum EAudioIoType { eaInput = 0, eaOutput = 1 };

// One sink or source as the server reported it.
struct TAudioEndpoint {
    EAudioIoType feType = eaOutput;
    std::uint32_t fiIndex = 0;
    QString fsName; // the server's name of the sink or source
    QString fsDescription; // the friendly name
    std::uint32_t fiRate = 0;
    std::uint8_t fiChannels = 0;
    // The server's channel positions, one per channel.
    std::vector<int> fChannelMap;
};

class TAudioDeviceList
{
public:
    // The first endpoint of that direction whose friendly name begins with
    // sDeviceName (case-sensitive), its full name in sFullName; none gives
    // nullopt and an empty name. Raises "Unknown audio type %d" or
    // "Device audio server connection failed: %s".
    static std::optional<TAudioEndpoint> GetDevice(
        EAudioIoType aAudioType, const QString &sDeviceName, QString &sFullName);
    // Every endpoint of that direction, in the server's index order.
    static std::vector<TAudioEndpoint> Endpoints(EAudioIoType aAudioType);

    // The first endpoint of aList whose description begins with sDeviceName.
    static std::optional<TAudioEndpoint> Match(const std::vector<TAudioEndpoint> &aList, const QString &sDeviceName);

    // The server converts sample formats itself: every endpoint offers a
    // 32-bit float mix format at its own rate and channel count.
    static TWaveFormatEx MixFormat(const TAudioEndpoint &aEndpoint);
};
