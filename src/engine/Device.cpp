#include "Device.h"

#include "Command.h"

#include <algorithm>

TDevice::~TDevice()
{
    FreeCommands();
}

void TDevice::FreeCommands()
{
    // No entry may point at a freed object, however often it was listed.
    FCmdList.clear();
    while (!FOwned.empty())
        FOwned.pop_back();
}

bool TDevice::Owns(const TCommand *aCmd) const
{
    return std::any_of(FOwned.begin(), FOwned.end(), [aCmd](const auto &p) { return p.get() == aCmd; });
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
    TCommand *cmd = aCmd.get();
    if (cmd && !Owns(cmd))
        FOwned.push_back(std::move(aCmd));
    else
        (void)aCmd.release(); // already owned: listed once more under another name
    FCmdList.emplace_back(sName, cmd);
    return cmd;
}

TCommand *TDevice::AddCommand(const QString &sName, TCommand *aCmd)
{
    if (aCmd && !Owns(aCmd))
        FOwned.emplace_back(aCmd);
    FCmdList.emplace_back(sName, aCmd);
    return aCmd;
}

TCommand *TDevice::AdoptCommand(std::unique_ptr<TCommand> aCmd)
{
    TCommand *cmd = aCmd.get();
    if (cmd && !Owns(cmd))
        FOwned.push_back(std::move(aCmd));
    else
        (void)aCmd.release();
    return cmd;
}

void TDevice::SetErrorTextFmt(const QString &aFormat, const TFormatArgs &aArgs)
{
    FsErrorText = Format(aFormat, aArgs);
}
