#pragma once

// The HTML viewer device: shows a page of the test manual and scrolls it to
// an anchor while the test runs. It has no window of its own; it drives the
// manual pane through TManualDisplay.

#include "engine/Command.h"
#include "engine/Device.h"

#include <QString>

namespace DeviceDisplay {
// One factory under "Open" and "Goto": a new command per step.
class TCmdCreateCmd : public TCmdFactory
{
public:
    explicit TCmdCreateCmd(TDevice *AOwner);
};
} // namespace DeviceDisplay

class TDeviceDisplay : public TDevice
{
public:
    TDeviceDisplay();

    void Init(const QString &sDefinition) override;

    virtual void OpenFile(const QString &sFileName) = 0;
    virtual void GoToAnchor(const QString &sAnchor) = 0;

    // The page last opened; empty after load.
    QString PathAndFileName() const { return fPathAndFileName; }

protected:
    QString fPathAndFileName;
};

class TDeviceDisplayHTML : public TDeviceDisplay
{
public:
    static QString KeyName() { return QStringLiteral("HTMLViewer"); }

    void Info(QString &sName, QString &sVersion) const override;
    void OpenFile(const QString &sFileName) override;
    void GoToAnchor(const QString &sAnchor) override;
};

// The commands carry the names the other device families use too: they live
// in the family's namespace.
namespace DeviceDisplay {

class TCmdOpen : public TCommand
{
public:
    using TCommand::Init;
    using TCommand::TCommand;
    void Init(const QString &sDefinition) override;
    void Execute(const QString &sParameter) override;

    QString PathAndFileName() const { return fPathAndFileName; }

private:
    QString fPathAndFileName;
};

class TCmdGoTo : public TCommand
{
public:
    using TCommand::Init;
    using TCommand::TCommand;
    void Init(const QString &sDefinition) override;
    void Execute(const QString &sParameter) override;

    QString Anchor() const { return fAnchor; }

private:
    QString fAnchor;
};

} // namespace DeviceDisplay
