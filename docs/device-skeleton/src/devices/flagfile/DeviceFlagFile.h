#pragma once

// The flag-file device: a step waits for another program to leave a file in
// a folder, or clears such a file. It is the skeleton a new device family
// copies (HACKING.md, "Adding a device"); no program registers its type.
// Device.Create(FlagFile; name; folder)
// Functions: Clear(caption; file name), Wait(caption; file name; timeout ms).

#include "engine/Command.h"
#include "engine/Device.h"
#include "foundation/WaitTimer.h"

#include <QString>

#include <memory>

class QFileSystemWatcher;

class TDeviceFlagFile : public TDevice
{
public:
    TDeviceFlagFile();
    ~TDeviceFlagFile() override;

    static QString KeyName() { return QStringLiteral("FlagFile"); }

    void Info(QString &sName, QString &sVersion) const override;
    // The watcher is made here rather than with the device: the about box
    // makes every device type to ask for its version.
    void Init(const QString &sDefinition) override;

    QString FilePath(const QString &sFile) const;

private:
    QString fsFolder;
    // Every change in the folder fires the waiting command's handler.
    std::unique_ptr<QFileSystemWatcher> FWatcher;
};

namespace DeviceFlagFile {

// One factory under every function name: a new command per step.
class TCmdCreateCmd : public TCmdFactory
{
public:
    explicit TCmdCreateCmd(TDevice *AOwner);
};

// A file name parameter: a name in the device's folder, never a path that
// leaves it.
QString FileName(const QString &sText);

} // namespace DeviceFlagFile

// Clear: done when the file is gone, also when it was never there.
class TCmdClearFlag : public TCommand
{
public:
    using TCommand::Init;
    using TCommand::TCommand;
    void Init(const QString &sDefinition) override;
    void Execute(const QString &sParameter) override;

private:
    QString fsFile;
};

// Wait: ok as soon as the file is there, failed when it has not come within
// the timeout. It never blocks: the device fires the result on every change
// in the folder, and a timer ends the wait.
class TCmdWaitFlag : public TCommand
{
public:
    explicit TCmdWaitFlag(TDevice *AOwner);
    using TCommand::Init;
    void Init(const QString &sDefinition) override;
    void Execute(const QString &sParameter) override;
    void Cancel() override;

    bool Waiting() const { return FTimer.isActive(); }

private:
    bool Present() const;
    void TimedOut();
    void Finish(ECmdResult aResult);

    QString fsFile;
    int fiTimeoutMs = 0;
    TWaitTimer FTimer;
};
