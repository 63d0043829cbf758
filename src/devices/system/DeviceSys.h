#pragma once

// The built-in System control device: no hardware, only the functions that
// steer the test process, talk to the operator, compute with variables and
// fill the value log.

#include "engine/Command.h"
#include "engine/Device.h"

#include <QString>

// Makes a new command for every step of a function that keeps per-step state.
// Every device family has its own factory of this name.
namespace DeviceSys {
class TCmdCreateCmd : public TCmdFactory
{
public:
    explicit TCmdCreateCmd(TDevice *AOwner);
};
} // namespace DeviceSys

class TDeviceSys : public TDevice
{
public:
    TDeviceSys();
    ~TDeviceSys() override;

    static QString KeyName() { return QStringLiteral("SystemControl"); }

    void Info(QString &sName, QString &sVersion) const override;
    void Init(const QString &sDefinition) override;
};

// Adds "SystemControl" to the device type keywords.
void RegisterSystemDevice();
