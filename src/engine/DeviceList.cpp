#include "DeviceList.h"

#include "Device.h"

#include "foundation/CommaSeparatedValue.h"
#include "foundation/Msg.h"

#include <algorithm>

// --- type keywords ----------------------------------------------------------

std::vector<std::pair<QString, TDeviceTypes::TCreator>> &TDeviceTypes::Table()
{
    // Built at the first call, so registering does not depend on the order in which static objects
    // are initialised.
    static std::vector<std::pair<QString, TCreator>> table;
    return table;
}

void TDeviceTypes::Register(const QString &sKeyName, TCreator aCreator)
{
    for (auto &entry : Table()) {
        if (entry.first == sKeyName) {
            entry.second = std::move(aCreator);
            return;
        }
    }
    Table().emplace_back(sKeyName, std::move(aCreator));
}

void TDeviceTypes::Unregister(const QString &sKeyName)
{
    auto &table = Table();
    table.erase(
        std::remove_if(table.begin(), table.end(), [&](const auto &e) { return e.first == sKeyName; }), table.end());
}

bool TDeviceTypes::IsRegistered(const QString &sKeyName)
{
    const auto &table = Table();
    return std::any_of(table.begin(), table.end(), [&](const auto &e) { return e.first == sKeyName; });
}

std::unique_ptr<TDevice> TDeviceTypes::Create(const QString &sKeyName)
{
    for (const auto &entry : Table()) {
        if (entry.first == sKeyName)
            return entry.second();
    }
    return nullptr;
}

std::vector<QString> TDeviceTypes::KeyNames()
{
    std::vector<QString> names;
    for (const auto &entry : Table())
        names.push_back(entry.first);
    return names;
}

// --- registry ---------------------------------------------------------------

namespace {
TDeviceList *gDeviceList = nullptr;
}

TDeviceList *TDeviceList::Instance()
{
    // After a release the next call starts a new, empty registry.
    if (!gDeviceList)
        gDeviceList = new TDeviceList;
    return gDeviceList;
}

void TDeviceList::InstanceRelease()
{
    // The pointer is reset only after the delete: devices and hooks that call Instance() meanwhile
    // get the registry being freed, not a new one.
    delete gDeviceList;
    gDeviceList = nullptr;
}

TDeviceList::~TDeviceList()
{
    Clear();
    for (const auto &hook : FReleaseHooks)
        hook();
}

TDevice *TDeviceList::Append(const QString &sDefinition)
{
    TCommaSeparatedValue csv;
    csv.SetStringLineWithLast(sDefinition);
    const QString name = csv.GetValueTrimmed(1);
    const QString keyName = csv.GetValueTrimmed(0);
    if (Device(name))
        throw EMsg(QStringLiteral("Device name \"%s\" already defined"), { name }, 0x10010A, Count());
    std::unique_ptr<TDevice> device = TDeviceTypes::Create(keyName);
    if (!device)
        throw EMsg(QStringLiteral("Unknown device type \"%s\"!"), { keyName }, 0x100163, Count());
    device->Name = name;
    device->Init(sDefinition); // raising leaves the device unlisted
    TDevice *result = device.get();
    FDevices.emplace_back(name, std::move(device));
    return result;
}

TDevice *TDeviceList::Device(const QString &sName) const
{
    for (const auto &entry : FDevices) {
        if (entry.first == sName)
            return entry.second.get();
    }
    return nullptr;
}

// Also usable on its own: the registry stays, and its release hooks do not run.
void TDeviceList::Clear()
{
    // Later devices may use earlier ones; free in reverse order.
    while (!FDevices.empty())
        FDevices.pop_back();
}
