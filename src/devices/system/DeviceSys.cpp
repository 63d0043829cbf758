/*
 * Builds the System device by filling its command list and offers the device to the type registry
 * under its key name. Three functions get one command object each, made with the device and used
 * by whichever step names them. The other functions go through a factory, which makes a separate
 * command per step so that captions, limits or wait times of one step never overwrite those of
 * another. Registration has to run before a setup can name the device type.
 */
#include "devices/system/DeviceSys.h"

#include "devices/system/DialogCommands.h"
#include "devices/system/Execute.h"
#include "devices/system/FlowCommands.h"
#include "devices/system/IdFile.h"
#include "devices/system/PrintCommand.h"
#include "devices/system/VariableCommands.h"
#include "devices/system/WindowCommands.h"
#include "engine/DeviceList.h"

// Each Add ties a function name to the command class made for it. A function whose command keeps
// fields filled by its Init belongs here and not in the device's constructor, where the steps
// would share one object.
DeviceSys::TCmdCreateCmd::TCmdCreateCmd(TDevice *AOwner)
    : TCmdFactory(AOwner, QStringLiteral("DeviceSys TCmdCreateCmd.Init: \"%s\" \"%s\""), 0x111163, 0x11120A)
{
    // The order in which the function names are matched and listed.
    Add<TCmdProcess>(QStringLiteral("Process"));
    Add<TCmdSetTestCaseStatus>(QStringLiteral("SetTestCaseStatus"));
    Add<TCmdGoto>(QStringLiteral("Goto"));
    Add<TCmdDelay>(QStringLiteral("Delay"));
    Add<TCmdPause>(QStringLiteral("Pause"));
    Add<TCmdBreak>(QStringLiteral("Break"));
    Add<TCmdMessageBox>(QStringLiteral("Dialog"));
    Add<TCmdInputBoxStr>(QStringLiteral("Dialog.Input.String"));
    Add<TCmdInputBoxValue>(QStringLiteral("Dialog.Input.Value"));
    Add<TCmdExecute>(QStringLiteral("Execute"));
    Add<TCmdExistWindow>(QStringLiteral("ExistWindow"));
    Add<TCmdSendKey>(QStringLiteral("SendKey"));
    Add<TCmdOpenTvd>(QStringLiteral("OpenTVD"));
    Add<TCmdPrint>(QStringLiteral("Print"));
    Add<TCmdAssignValueLog>(QStringLiteral("AssignValueLog"));
    Add<TCmdAssignVariable>(QStringLiteral("AssignVariable"));
    Add<TCmdAssignVariableEx>(QStringLiteral("AssignVariableEx"));
    Add<TCmdAssignVarConditionally>(QStringLiteral("AssignVarConditionally"));
    Add<TCmdIntToStr>(QStringLiteral("VarIntToStr"));
    Add<TCmdStrToStr>(QStringLiteral("VarStrToStr"));
    Add<TCmdCalculate>(QStringLiteral("Calculate"));
    Add<TCmdEvaluate>(QStringLiteral("Evaluate"));
    Add<TCmdIdGetNext>(QStringLiteral("GetNextID"));
    Add<TCmdIdRegister>(QStringLiteral("RegisterID"));
}

TDeviceSys::TDeviceSys()
{
    AddCommand(QStringLiteral("Beep"), std::make_unique<TCmdBeep>(this));
    AddCommand(QStringLiteral("ShowErrorReport"), std::make_unique<TCmdShowErrorReport>(this));
    AddCommand(QStringLiteral("WriteValueLog"), std::make_unique<TCmdWriteValueLog>(this));
    // The device owns the factory from its first listing on.
    (new DeviceSys::TCmdCreateCmd(this))->RegisterAll();
}

TDeviceSys::~TDeviceSys() = default;

void TDeviceSys::Info(QString &sName, QString &sVersion) const
{
    sName = QStringLiteral("System Control");
    sVersion = QStringLiteral("V2.20.20");
}

// There is no hardware to open, so the definition text is logged and otherwise ignored.
void TDeviceSys::Init(const QString &sDefinition)
{
    TMsg::Debug(QStringLiteral("TDeviceSys.Init: ") + sDefinition);
}

// Registers a maker, not a device: the device and its commands come into being when the registry
// calls the lambda.
void RegisterSystemDevice()
{
    TDeviceTypes::Register(TDeviceSys::KeyName(), [] { return std::make_unique<TDeviceSys>(); });
}
