#pragma once

// The indicator device: a labelled seven-segment display in the indicator
// panel that test steps write a caption and a value to.
// Device.Create(Indicator; name; caption; digits; colour 00BBGGRR in hex)
// Function: Indicate(caption; label; number or variable name).

#include "engine/Command.h"
#include "engine/Device.h"

#include <QString>

#include <memory>

class TMeterWindow;

namespace DeviceIndicator {
// One factory under "Indicate": a new command per step.
class TCmdCreateCmd : public TCmdFactory
{
public:
    explicit TCmdCreateCmd(TDevice *AOwner);
};

// "%g" of a number text with the thousand separators removed; empty for a
// text that is no number.
QString NumberText(const QString &sText);
} // namespace DeviceIndicator

class TDeviceIndicator : public TDevice
{
public:
    TDeviceIndicator();
    ~TDeviceIndicator() override;

    static QString KeyName() { return QStringLiteral("Indicator"); }

    void Info(QString &sName, QString &sVersion) const override;
    // The meter window is made here rather than with the device: the about
    // box makes every device type to ask for its version.
    void Init(const QString &sDefinition) override;

    // Shows sText as the caption and sValue, every "," shown as ".".
    void Indicate(const QString &sText, const QString &sValue);

    TMeterWindow *MeterWindow() const { return fDMM.get(); }

private:
    std::unique_ptr<TMeterWindow> fDMM;
};

class TCmdIndicate : public TCommand
{
public:
    using TCommand::Init;
    using TCommand::TCommand;
    void Init(const QString &sDefinition) override;
    void Execute(const QString &sParameter) override;

    QString Text() const { return fsText; }
    QString VariableName() const { return fsVariableName; }

private:
    QString fsText;
    QString fsVariableName;
};
