#pragma once

// The commands both audio directions share: endpoint controls, and the base
// of every command that waits for its stream. A device has one result slot
// (its OnResult), so one command at a time waits on it; a second one raises
// its busy error instead of taking the slot.

#include "devices/audio/DeviceAudio.h"
#include "engine/Command.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <vector>

namespace DeviceAudio {

// The value-log name of a caption: the text after the first "§" behind its
// last double quote; empty without one.
QString CaptionLogName(const QString &aCaption);
// The unit of the levels the analysers report: 16-bit sample values.
inline QString SampleUnit()
{
    return QStringLiteral("LSB");
}

class TCmdAudioWaiting : public TCommand
{
public:
    using TCommand::Init;
    using TCommand::TCommand;
    ~TCmdAudioWaiting() override;

    // Frees the device's slot when it is this command's.
    void Cancel() override;

    bool Waiting() const { return fbWaiting; }

protected:
    // The waiting-command pattern: raises the busy error when another command
    // holds the slot, takes it and calls aStart. A start that returns false
    // frees the slot and concludes with eRefused at once; one that raises
    // frees it and lets the exception pass.
    void StartWaiting(
        std::uint32_t iBusyId, const QString &sBusyText, const std::function<bool()> &aStart, ECmdResult eRefused);
    // Runs from the device's slot once the stream has moved on; the slot is
    // already free.
    virtual void Conclusion() = 0;
    // Frees the slot if this command holds it.
    void Release();
    // The device's last error, as this step's error text.
    void TakeDeviceError();
    // A background start: done once the endpoint runs, failed otherwise.
    void ConcludeStarted();

    TDeviceAudioBase *AudioDevice() const { return static_cast<TDeviceAudioBase *>(Owner()); }

private:
    bool fbWaiting = false;
};

// "Stop" of either direction: concludes once the stream has ended, at once
// when the device is idle.
class TCmdStop : public TCmdAudioWaiting
{
public:
    // sPrefix names the direction in the debug lines ("AudioIn").
    TCmdStop(TDevice *AOwner, const QString &sPrefix, std::uint32_t iBusyId);
    using TCommand::Init;
    TCommand *Init(const QString &sFunctionName, const QString &sParameter) override;
    void Execute(const QString &sParameter) override;

protected:
    void Conclusion() override;

private:
    QString FsPrefix;
    std::uint32_t FiBusyId;
};

// Mute on, mute off and make default: shared objects without parameters.
class TCmdEndpointControl : public TCommand
{
public:
    using TCommand::Init;
    using TCommand::TCommand;
    TCommand *Init(const QString &sFunctionName, const QString &sParameter) override;
    void Execute(const QString &sParameter) override;

protected:
    virtual void Apply(TDeviceAudioBase *aDevice) = 0;
    // "Cannot mute \"%s\" device!" and its siblings.
    virtual QString FailureFormat() const = 0;
};

class TCmdMuteOn : public TCmdEndpointControl
{
public:
    using TCmdEndpointControl::TCmdEndpointControl;

protected:
    void Apply(TDeviceAudioBase *aDevice) override { aDevice->SetMute(true); }
    QString FailureFormat() const override { return QStringLiteral("Cannot mute \"%s\" device!"); }
};

class TCmdMuteOff : public TCmdEndpointControl
{
public:
    using TCmdEndpointControl::TCmdEndpointControl;

protected:
    void Apply(TDeviceAudioBase *aDevice) override { aDevice->SetMute(false); }
    QString FailureFormat() const override { return QStringLiteral("Cannot reset device mute \"%s\"!"); }
};

class TCmdSetAsDefault : public TCmdEndpointControl
{
public:
    using TCmdEndpointControl::TCmdEndpointControl;

protected:
    void Apply(TDeviceAudioBase *aDevice) override { aDevice->SetDefaultEndpointDevice(); }
    QString FailureFormat() const override { return QStringLiteral("Cannot set \"%s\" as default device!"); }
};

class TCmdSetVolume : public TCommand
{
public:
    using TCommand::Init;
    using TCommand::TCommand;
    // Parses the type and the values and applies them at once: a volume the
    // endpoint refuses fails the definition line.
    void Init(const QString &sDefinition) override;
    void Execute(const QString &sParameter) override;

    EVolumeValueType fValueType = evDecibel;
    std::vector<float> fValueArray;
};

} // namespace DeviceAudio
