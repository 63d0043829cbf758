#pragma once

// A device declared by a "Device.Create(" line: it offers its functions by
// name and owns every command object it hands out.

#include "foundation/Format.h"
#include "foundation/Msg.h"

#include <QString>

#include <memory>
#include <utility>
#include <vector>

class TCommand;

class TDevice
{
public:
    TDevice() = default;
    // Frees every owned command exactly once, however often it is listed.
    virtual ~TDevice();

    TDevice(const TDevice &) = delete;
    TDevice &operator=(const TDevice &) = delete;

    QString Name;
    // Reserved for devices; unassigned by default.
    TNotifyEvent OnResult;

    // The device module's display name and version (about box).
    virtual void Info(QString &sName, QString &sVersion) const = 0;
    // Parses the whole "Device.Create(" parameter text and prepares the
    // device; raising makes the declaration fail.
    virtual void Init(const QString &sDefinition) = 0;

    // The command listed under exactly sName (case-sensitive), or null.
    // Commands made per step by a factory are never listed, so no function
    // line can reach them.
    TCommand *Command(const QString &sName) const;

    // Lists aCmd under sName; the device takes ownership on the first
    // listing of an object and keeps it once for every further name.
    TCommand *AddCommand(const QString &sName, std::unique_ptr<TCommand> aCmd);
    TCommand *AddCommand(const QString &sName, TCommand *aCmd);
    // Keeps a command made for one step: owned and freed with the device,
    // but listed under no name, so that no function line can reach it.
    TCommand *AdoptCommand(std::unique_ptr<TCommand> aCmd);

    // (function name, command) in registration order.
    const std::vector<std::pair<QString, TCommand *>> &CmdList() const { return FCmdList; }
    int OwnedCommandCount() const { return int(FOwned.size()); }

    QString ErrorText() const { return FsErrorText; }
    void ClearErrorText() { FsErrorText.clear(); }
    void SetErrorText(const QString &aText) { FsErrorText = aText; }
    void SetErrorTextFmt(const QString &aFormat, const TFormatArgs &aArgs);

protected:
    // Calls the waiting command's handler, if one waits. The handler is
    // copied first: it clears or replaces OnResult from inside the call.
    void FireResult();
    // Frees the commands now; a derived device whose commands use its own
    // members while they are destroyed calls this from its destructor.
    void FreeCommands();

private:
    // Takes ownership of aCmd unless a device keeps it already.
    TCommand *Keep(TCommand *aCmd);

    std::vector<std::pair<QString, TCommand *>> FCmdList;
    std::vector<std::unique_ptr<TCommand>> FOwned;
    QString FsErrorText;
};
