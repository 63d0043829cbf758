/*
 * Runs one load of a test process from clearing the previous definition to a runner that is ready.
 * Load releases the old state, lets an interpreter fill the runner's tree and then either attaches
 * the jobs or discards what was built. Its outcome separates cancelled, failed, loaded and loaded
 * with errors. The runner must be set, while the operator may be null.
 */
#include "DefinitionLoader.h"

#include "engine/DeviceList.h"
#include "engine/Operator.h"
#include "engine/ProcessRunner.h"
#include "engine/ValueLog.h"
#include "foundation/Format.h"
#include "foundation/Msg.h"
#include "foundation/RegIO.h"
#include "foundation/StringUtils.h"
#include "variables/VariableManager.h"

TDefinitionLoader::TDefinitionLoader(TProcessRunner *aRunner, TOperator *aOperator)
    : FRunner(aRunner)
    , FOperator(aOperator)
{
}

void TDefinitionLoader::ReleaseDefinition(TProcessRunner *aRunner)
{
    // Jobs refer to commands the devices own: the tree goes first.
    if (aRunner != nullptr)
        aRunner->ClearTree();
    TDeviceList::InstanceRelease();
    TValueLog::InstanceRelease();
    TVariableManager::InstanceRelease();
}

void TDefinitionLoader::Discard()
{
    // The tree is cleared before the devices here too, as jobs refer to their commands. Unlike
    // ReleaseDefinition, this leaves the value log and the variables alone.
    FRunner->ClearTree();
    FRunner->SetProcessState(psNoProcess);
    TDeviceList::InstanceRelease();
}

TPresetDefines TDefinitionLoader::PresetDefines() const
{
    // The socket's defines come first and the loader's own are applied over them.
    TPresetDefines defines = TRegIO::Instance()->SocketDefines;
    for (const auto &[name, value] : Defines)
        SetPresetDefine(defines, name, value);
    return defines;
}

ELoadOutcome TDefinitionLoader::Load(const QString &sFileName)
{
    TMsg::Info("Load test process \"%s\"", { sFileName });
    ReleaseDefinition(FRunner);
    // Separators a definition set apply to that definition only.
    TFormatSettings::Current().InitFromLocale();
    // Cleared up front, so a load that ends in an exception does not show the previous file's
    // details.
    FsFileLabel.clear();
    FsFileVersion.clear();
    FsDefaultDoc.clear();
    FsFileSha256.clear();

    TInterpreter interpreter(FOperator, ErrorReport);
    interpreter.SetDefineQuery(DefineQuery);
    interpreter.SetPrinterSource(Printers);
    interpreter.SetPresetDefines(PresetDefines());
    TInterpreterResult result = irError;
    try {
        interpreter.FileLoad(sFileName);
        // Set once FileLoad has returned, so a file it throws on is not remembered, but one whose
        // definition then fails is.
        TRegIO::Instance()->LastFile = sFileName;
        result = interpreter.LoadDefinition(FRunner->Tree());
    } catch (const std::exception &e) {
        // An error that ends the directive pass leaves nothing to run. It may
        // quote the definition, escape sequences included.
        TMsg::Fatal(EscapeControlChars(QString::fromUtf8(e.what())));
        Discard();
        return loFailed;
    }
    // Taken over before the result is judged, so they are also set after a cancelled load or one
    // rejected for errors.
    FsFileLabel = interpreter.FileLabel();
    FsFileVersion = interpreter.FileVersion();
    FsDefaultDoc = interpreter.DefaultDoc();
    FsFileSha256 = QString::fromLatin1(interpreter.DefinitionSha256().toHex());

    if (result == irCancelled) {
        TMsg::Info("File loading cancelled: \"%s\"", { sFileName });
        Discard();
        return loCancelled;
    }
    const bool withErrors = result != irSuccess;
    // The operator's setting decides; the stored option counts only when there is no operator.
    if (withErrors && !(FOperator != nullptr ? FOperator->SkipErrors() : TRegIO::Instance()->OptionsSkipErrors)) {
        Discard();
        return loFailed;
    }
    FRunner->Tree()->ExpandDefault();
    FRunner->AttachJobs();
    TMsg::Info(withErrors ? QStringLiteral("Test process loaded with Errors.")
                          : QStringLiteral("Test process loaded successfully."));
    FRunner->SetProcessState(psReady);
    return withErrors ? loLoadedWithErrors : loLoaded;
}
