/*
 * Turns a definition file that has already been read into settings, devices and a test tree, and
 * reduces the outcome to one result code. The directive pass runs first and the keyword pass
 * second. During the keyword pass the handlers registered here call back into this object: they
 * take the tree and the current node from it, move that node as cases open and blocks close, and
 * leave the file information here, which is passed on to the operator when there is one.
 */
#include "Interpreter.h"

#include "Keys.h"

#include "engine/Operator.h"
#include "foundation/Msg.h"
#include "foundation/RegIO.h"

#include <memory>

TInterpreter::TInterpreter(TOperator *aOperator, TErrorReportSetup *aErrorReport)
    : FOperator(aOperator)
    , FErrorReport(aErrorReport)
{
}

void TInterpreter::InitKeyList()
{
    AddKey(QStringLiteral("TKeyBlockBegin"), std::make_unique<TKeyBlockBegin>(this));
    AddKey(QStringLiteral("TKeyBlockEnd"), std::make_unique<TKeyBlockEnd>(this));
    AddKey(QStringLiteral("TKeySet"), std::make_unique<TKeySet>(this));
    AddKey(QStringLiteral("TKeyTestCase"), std::make_unique<TKeyTestCase>(this));
    AddKey(QStringLiteral("TKeyDeviceCreate"), std::make_unique<TKeyDeviceCreate>(this));
    // Has to stay last: it accepts or fails whatever line it is offered, so a handler added behind
    // it would not be asked.
    AddKey(QStringLiteral("TKeyDeviceFunction"), std::make_unique<TKeyDeviceFunction>(this));
}

TInterpreterResult TInterpreter::LoadDefinition(TTestTree *aTreeView)
{
    FTreeView = aTreeView;
    FCurrentNode = nullptr;
    TInterpreterResult result = irError;
    try {
        // These messages are logged at once because the keyword pass clears LastErrors when it
        // starts.
        if (ProcessDirectives())
            TMsg::Warning(QStringLiteral("While loading file directives ...") + LastErrors());
        const bool accepted = ProcessKeywordsReleasingLines();
        if (!LastErrors().isEmpty())
            TMsg::Error(QStringLiteral("While loading definition file...") + LastErrors());
        else if (accepted)
            result = irSuccess;
    } catch (const ELoadCancelled &e) {
        TMsg::Debug(e.Message());
        result = irCancelled;
    }
    FCurrentNode = nullptr;
    return result;
}

void TInterpreter::FileSaveAs(const QString &)
{
    throw EMsg(0x04010A, 0);
}

TTestTree *TInterpreter::TreeView() const
{
    if (FTreeView == nullptr)
        throw Exception("No test tree to build: the keyword pass runs only through LoadDefinition.");
    return FTreeView;
}

bool TInterpreter::SkipErrors() const
{
    return FOperator != nullptr ? FOperator->SkipErrors() : TRegIO::Instance()->OptionsSkipErrors;
}

void TInterpreter::SetFileInfo(const QString &sLabel, const QString &sVersion)
{
    FsFileLabel = sLabel;
    FsFileVersion = sVersion;
    if (FOperator != nullptr)
        FOperator->SetFileLabel(sLabel, sVersion);
}

void TInterpreter::SetDefaultDoc(const QString &sFileName, const QString &sFullFileName)
{
    FsDefaultDoc = sFullFileName;
    if (FOperator == nullptr)
        return;
    // The window resolves the name itself; the file was found above.
    QString windowName;
    FOperator->SetScriptDoc(sFileName, windowName);
}
