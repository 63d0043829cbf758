#pragma once

// The functions of the audio output device: a sine tone or a WAVE file played
// in the background (the start concludes once the endpoint plays), and Stop.

#include "devices/audio/AudioCommands.h"

#include <QString>

namespace DeviceAudioOut {

class TCmdStartSine : public DeviceAudio::TCmdAudioWaiting
{
public:
    using TCmdAudioWaiting::TCmdAudioWaiting;
    using TCommand::Init;
    void Init(const QString &sDefinition) override;
    void Execute(const QString &sParameter) override;

    int fiFrequency = 0;
    int fiDuration = 0;

protected:
    void Conclusion() override;
};

class TCmdStartFile : public DeviceAudio::TCmdAudioWaiting
{
public:
    using TCmdAudioWaiting::TCmdAudioWaiting;
    using TCommand::Init;
    void Init(const QString &sDefinition) override;
    void Execute(const QString &sParameter) override;

    QString fsFileName;

protected:
    void Conclusion() override;
};

} // namespace DeviceAudioOut
