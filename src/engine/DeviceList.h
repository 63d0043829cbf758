#pragma once

// The device registry of the loaded definition and the table of device type
// keywords.

#include <QString>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

class TDevice;

// Type keyword -> device class. A device family adds itself with one line,
// TDeviceTypes::Register("RS232", [] { return std::make_unique<TDeviceRS232>(); });
// from the program's registration function (static registration does not
// survive linking from static libraries). Keywords are matched exactly.
class TDeviceTypes
{
public:
    using TCreator = std::function<std::unique_ptr<TDevice>()>;

    // A keyword registered again replaces the class and keeps its place.
    static void Register(const QString &sKeyName, TCreator aCreator);
    static void Unregister(const QString &sKeyName);
    static bool IsRegistered(const QString &sKeyName);
    // Null for an unknown keyword.
    static std::unique_ptr<TDevice> Create(const QString &sKeyName);
    // Keywords in the order they are tested.
    static std::vector<QString> KeyNames();

private:
    static std::vector<std::pair<QString, TCreator>> &Table();
};

class TDeviceList
{
public:
    static TDeviceList *Instance();
    // Frees all devices (new load, failed or cancelled load, closing).
    static void InstanceRelease();

    ~TDeviceList();

    // One "Device.Create(" parameter text: value 0 the type keyword, value
    // 1 the device name. Raises 10010A for a name in use, 100163 for an
    // unknown keyword; an error from the device's Init propagates and the
    // device is not listed.
    TDevice *Append(const QString &sDefinition);
    // Exactly that name (case-sensitive), or null.
    TDevice *Device(const QString &sName) const;
    void Clear();
    // Runs aHook when this registry is freed, after its devices: helpers
    // that belong to one definition go with it.
    void AtRelease(std::function<void()> aHook) { FReleaseHooks.push_back(std::move(aHook)); }

    int Count() const { return int(FDevices.size()); }
    TDevice *Items(int iIndex) const { return FDevices.at(std::size_t(iIndex)).second.get(); }

private:
    TDeviceList() = default;
    std::vector<std::pair<QString, std::unique_ptr<TDevice>>> FDevices;
    std::vector<std::function<void()>> FReleaseHooks;
};
