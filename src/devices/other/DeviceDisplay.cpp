#include "devices/other/DeviceDisplay.h"

#include "devices/other/ManualDisplay.h"
#include "devices/other/OperatorInterface.h"
#include "engine/EngineUtils.h"
#include "foundation/CommaSeparatedValue.h"
#include "foundation/FileNames.h"

#include <functional>

namespace {

QString Parameter1(const QString &sDefinition)
{
    TCommaSeparatedValue csv;
    csv.SetStringLineWithLast(sDefinition);
    return csv.GetString(1);
}

// The cast is unchecked, so these commands must be created with a TDeviceDisplay as owner.
TDeviceDisplay *DisplayOf(TCommand *aCmd)
{
    return static_cast<TDeviceDisplay *>(aCmd->Owner());
}

// The device operation of a step; a failure is the step's, never the run's.
ECmdResult RunDisplayOperation(TCommand *aCmd, const QString &sTarget, const std::function<void()> &aOperation)
{
    // The text goes both to the log and to the step; the caller hands the returned result to
    // Conclude.
    try {
        aOperation();
        return crDone;
    } catch (const std::exception &e) {
        const QString text = ExceptionText(e);
        TMsg::Error(QStringLiteral("Not found \"%s\": \"%s\"!"), { sTarget, text });
        aCmd->SetErrorTextFmt(QStringLiteral("Not found \"%s\": \"%s\"!"), { sTarget, text });
        return crFailed;
    }
}

} // namespace

TManualDisplay *CurrentManualDisplay()
{
    return CurrentOperatorAs<TManualDisplay>(QStringLiteral("No test manual pane"));
}

DeviceDisplay::TCmdCreateCmd::TCmdCreateCmd(TDevice *AOwner)
    : TCmdFactory(AOwner, QStringLiteral("DeviceDisplay TCmdCreateCmd.Init: %s %s"), 0x12010A, 0x12020A)
{
    Add<TCmdOpen>(QStringLiteral("Open"));
    Add<TCmdGoTo>(QStringLiteral("Goto"));
}

TDeviceDisplay::TDeviceDisplay()
{
    // The device owns the factory from its first listing on.
    (new DeviceDisplay::TCmdCreateCmd(this))->RegisterAll();
}

void TDeviceDisplay::Init(const QString &sDefinition)
{
    TMsg::Debug(QStringLiteral("TDeviceDisplay.Init: ") + sDefinition);
    fPathAndFileName.clear();
}

void TDeviceDisplayHTML::Info(QString &sName, QString &sVersion) const
{
    sName = QStringLiteral("HTML Viewer");
    sVersion = QStringLiteral("V1.01.02");
}

void TDeviceDisplayHTML::OpenFile(const QString &sFileName)
{
    // Stored before navigating, so a later Goto refers to this page even if the pane raised an
    // error.
    fPathAndFileName = sFileName;
    CurrentManualDisplay()->NavigateManual(sFileName);
}

void TDeviceDisplayHTML::GoToAnchor(const QString &sAnchor)
{
    // Page "test.html" with anchor "step3" becomes "test.html#step3".
    CurrentManualDisplay()->NavigateManual(Format(QStringLiteral("%s#%s"), { fPathAndFileName, sAnchor }));
}

void DeviceDisplay::TCmdOpen::Init(const QString &sDefinition)
{
    TCommand::Init(sDefinition);
    // A missing page is a load error, not a surprise during the run.
    fPathAndFileName = ResolveFileName(Parameter1(sDefinition), true);
}

void DeviceDisplay::TCmdOpen::Execute(const QString &)
{
    Conclude(RunDisplayOperation(this, fPathAndFileName, [this] { DisplayOf(this)->OpenFile(fPathAndFileName); }));
}

void DeviceDisplay::TCmdGoTo::Init(const QString &sDefinition)
{
    TCommand::Init(sDefinition);
    fAnchor = Parameter1(sDefinition);
}

void DeviceDisplay::TCmdGoTo::Execute(const QString &)
{
    Conclude(RunDisplayOperation(this, fAnchor, [this] { DisplayOf(this)->GoToAnchor(fAnchor); }));
}
