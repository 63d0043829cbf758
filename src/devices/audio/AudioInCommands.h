#pragma once

// The functions of the audio input device that end without the operator:
// Stop, the one-shot RMS check, the continuous RMS report and the recorder.

#include "devices/audio/AudioCommands.h"

#include <QString>

#include <vector>

namespace DeviceAudioIn {

class TCmdCheckRms : public DeviceAudio::TCmdAudioWaiting
{
public:
    using TCmdAudioWaiting::TCmdAudioWaiting;
    using TCommand::Init;
    void Init(const QString &sDefinition) override;
    void Execute(const QString &sParameter) override;
    // Also stops the capture it waits for.
    void Cancel() override;

    QString fsLogName;
    std::vector<int> faiMin;
    std::vector<int> faiMax;

protected:
    void Conclusion() override;
};

class TCmdStartRms : public DeviceAudio::TCmdAudioWaiting
{
public:
    using TCmdAudioWaiting::TCmdAudioWaiting;
    using TCommand::Init;
    void Init(const QString &sDefinition) override;
    void Execute(const QString &sParameter) override;

protected:
    void Conclusion() override;
};

class TCmdStartWaveRecorder : public DeviceAudio::TCmdAudioWaiting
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

} // namespace DeviceAudioIn
