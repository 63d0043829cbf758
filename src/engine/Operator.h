#pragma once

// What the runner and the commands need from a person or a window. The main
// window implements it with dialogs, the headless runner from its command
// line and answer script, the tests with a scripted fake. Every call comes
// on the main thread; the dialog calls are modal (they return the answer).

#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

class TJob;

// The platform message box's buttons and answers (the values the definition
// files' button styles map to).
enum EDialogButtons : unsigned {
    dbOk = 0,
    dbOkCancel = 1,
    dbYesNo = 4,
};

enum EDialogAnswer : int {
    daNone = 0,
    daOk = 1,
    daCancel = 2,
    daAbort = 3,
    daYes = 6,
    daNo = 7,
};

class TOperator
{
public:
    virtual ~TOperator() = default;

    // Asked before a run while the operator name is empty; returns the name
    // (the runner trims it; an empty answer leaves the name empty).
    virtual QString AskOperatorName(const QString &sCurrent) = 0;

    // Modal message box with the given title, text and buttons.
    virtual EDialogAnswer MessageBox(const QString &sCaption, const QString &sText, EDialogButtons eButtons) = 0;
    // Modal input box: the edited text on OK, sDefault unchanged on Cancel.
    virtual QString InputBox(const QString &sCaption, const QString &sPrompt, const QString &sDefault) = 0;
    // An information box ("Select an active test step!").
    virtual void InformationBox(const QString &sText) = 0;

    // A message box whose answer comes later, for a question asked on behalf
    // of a peer that waits for it while the main loop keeps running. It is
    // shown now, modal for the window, without an icon, with sText as plain
    // text and one button per entry of aButtons (daYes, daNo, daOk,
    // daCancel, daAbort), in that order; an empty caption shows the
    // program's title. aOnAnswer gets the answer exactly once on the main
    // thread, never from inside this call. Returns the id that closes the
    // box, or 0 when none can be shown (aOnAnswer is then never called).
    virtual int OpenMessageDialog(const QString &sCaption, const QString &sText,
        const std::vector<EDialogAnswer> &aButtons, std::function<void(EDialogAnswer)> aOnAnswer)
    {
        (void)sCaption;
        (void)sText;
        (void)aButtons;
        (void)aOnAnswer;
        return 0;
    }
    // Closes a box of OpenMessageDialog that is still shown: its answer is
    // daCancel, handed over before this returns. Unknown ids are ignored.
    virtual void CloseMessageDialog(int iId) { (void)iId; }

    // The error report: queues the failure of a job (only the first one of
    // a run is kept until it was shown), shows the queued report and returns
    // whether the operator chose there to stop the test process.
    virtual void QueueFailedJob(TJob *aJob) = 0;
    virtual bool ShowQueuedError(const QString &sOperatorName) = 0;

    // The final dialog: the outcome and the "Error: ", "Paused: " and
    // "Stopped: " entries of the run; true when the operator chose "Next".
    virtual bool ShowFinalDialog(bool bPassed, const QStringList &aFailures) = 0;

    // The "Skip Errors" option.
    virtual bool SkipErrors() const = 0;

    // The header above the test manual (" Test Case: " and the node text).
    virtual void ShowTestCaseHeader(const QString &sText) { (void)sText; }
    // An empty line in the protocol at the start of a run.
    virtual void ProtocolSeparator() { }

    // Loads a definition file queued with InitNewDefFile. The runner calls
    // it from a queued invocation, outside the stack of the command that
    // asked; the loader sets the process state itself.
    virtual void LoadDefinitionFile(const QString &sFileName) { (void)sFileName; }

    // Called by the definition keywords while a file loads.
    virtual void SetFileLabel(const QString &sLabel, const QString &sVersion)
    {
        (void)sLabel;
        (void)sVersion;
    }
    // The test manual page shown while idle; false when no such file.
    virtual bool SetScriptDoc(const QString &aFileName, QString &aFullFileName)
    {
        (void)aFileName;
        aFullFileName.clear();
        return false;
    }
    // Assigns a keyboard key to an action by its caption; false when no
    // action has that caption.
    virtual bool AssignKey(int iKeyCode, const QString &sAction)
    {
        (void)iKeyCode;
        (void)sAction;
        return false;
    }
};
