#include "Device.h"

#include "Command.h"

TDevice::~TDevice()
{
    FreeCommands();
}

void TDevice::FireResult()
{
    const TNotifyEvent handler = OnResult;
    if (handler)
        handler(this);
}

void TDevice::FreeCommands()
{
    // No entry may point at a freed object, however often it was listed.
    FCmdList.clear();
    while (!FOwned.empty())
        FOwned.pop_back();
}

// A flag, not a search: a definition of many steps on one device hands it
// one new command per step. An object already kept, by this device or
// another, is only listed once more.
TCommand *TDevice::Keep(TCommand *aCmd)
{
    if (aCmd && !aCmd->fbOwnedByDevice) {
        aCmd->fbOwnedByDevice = true;
        FOwned.emplace_back(aCmd);
    }
    return aCmd;
}

TCommand *TDevice::Command(const QString &sName) const
{
    for (const auto &entry : FCmdList) {
        if (entry.first == sName)
            return entry.second;
    }
    return nullptr;
}

TCommand *TDevice::AddCommand(const QString &sName, std::unique_ptr<TCommand> aCmd)
{
    return AddCommand(sName, aCmd.release());
}

TCommand *TDevice::AddCommand(const QString &sName, TCommand *aCmd)
{
    FCmdList.emplace_back(sName, Keep(aCmd));
    return aCmd;
}

TCommand *TDevice::AdoptCommand(std::unique_ptr<TCommand> aCmd)
{
    return Keep(aCmd.release());
}

void TDevice::SetErrorTextFmt(const QString &aFormat, const TFormatArgs &aArgs)
{
    FsErrorText = Format(aFormat, aArgs);
}
