#pragma once

// The operator of a headless run: every question the window would put to a
// person takes the next line of the answer script. With no answer left a
// question is answered as the Escape key would answer it; the second such
// question stops the process, so an unattended run always ends. An error
// report without an answer is closed and counts for nothing: closing it
// changes nothing in the run.

#include "AnswerScript.h"
#include "HeadlessErrorReport.h"

#include "definition/InterpreterBase.h"
#include "devices/other/ManualDisplay.h"
#include "devices/other/MeterDisplay.h"
#include "engine/Operator.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

class TCommand;
class TProcessRunner;
class TTestNode;

class THeadlessOperator : public QObject,
                          public TOperator,
                          public TDefineDocQuery,
                          public TManualDisplay,
                          public TMeterDisplay
{
    Q_OBJECT
public:
    THeadlessOperator(TAnswerScript &aAnswers, bool bSkipErrors, QObject *aParent = nullptr);

    // The runner whose pauses and key waits are answered.
    void Attach(TProcessRunner *aRunner);

    QString AskOperatorName(const QString &sCurrent) override;
    EDialogAnswer MessageBox(const QString &sCaption, const QString &sText, EDialogButtons eButtons) override;
    QString InputBox(const QString &sCaption, const QString &sPrompt, const QString &sDefault) override;
    void InformationBox(const QString &sText) override;
    // Answered from the script by a button's caption (Yes, No, OK, Cancel,
    // Abort); no answer, or one that names no button, is Cancel.
    int OpenMessageDialog(const QString &sCaption, const QString &sText, const std::vector<EDialogAnswer> &aButtons,
        std::function<void(EDialogAnswer)> aOnAnswer) override;
    void CloseMessageDialog(int iId) override;
    void QueueFailedJob(TJob *aJob) override;
    bool ShowQueuedError(const QString &sOperatorName) override;
    bool ShowFinalDialog(bool bPassed, const QStringList &aFailures) override;
    bool SkipErrors() const override { return fbSkipErrors; }
    void ShowTestCaseHeader(const QString &sText) override;
    void LoadDefinitionFile(const QString &sFileName) override;
    void SetFileLabel(const QString &sLabel, const QString &sVersion) override;
    bool SetScriptDoc(const QString &aFileName, QString &aFullFileName) override;
    bool AssignKey(int iKeyCode, const QString &sAction) override;

    void OnDefineQuery(TSimpleString &aDocument) override;
    // There is no manual pane: the page a step would show is logged.
    void NavigateManual(const QString &sAddress) override;
    // There is no indicator panel: every value an indicator shows is logged.
    std::unique_ptr<TMeterWindow> NewMeterWindow(const QString &sDevice) override;

    // The error report, set up by the definition's "Set(ErrorReport" line.
    TErrorReport *ErrorReport() { return &FErrorReport; }

    // Called at the end of every run with the final dialog's outcome; the
    // answer is whether to run again ("Next").
    std::function<bool(bool bPassed)> OnRunFinished;
    // Called for a definition file queued by a test step.
    std::function<void(const QString &sFileName)> OnLoadFile;

    QString FileLabel() const { return FsFileLabel; }

    // The key an answer line names for a key wait: "<Enter>", "<Esc>" or a
    // code like "0x20"; bOk false for anything else.
    static int KeyCode(const QString &aAnswer, bool &bOk);

private:
    // The next answer, or nothing after logging that none is left (and
    // stopping the process at the second time).
    std::optional<QString> Answer(const QString &sQuestion);
    void WatchKeyWait();
    void AnswerKeyWait();
    // A measurement that runs until its key comes: the next answer, "<Enter>"
    // or "<Esc>" and an optional wait in ms, is pressed that long after the
    // measurement started (Esc after the default wait without an answer).
    void ScheduleMeasureKey();
    void PressMeasureKey(std::uint64_t iToken, int iKeyCode);
    TCommand *WaitingCommand() const;
    static bool MeasureAnswer(const QString &aAnswer, int &aKeyCode, int &aWaitMs);
    void AnswerPause();
    TTestNode *NodeToContinueWith() const;

    TAnswerScript &FAnswers;
    bool fbSkipErrors;
    TProcessRunner *FRunner = nullptr;
    int FiMissingAnswers = 0;
    THeadlessErrorReport FErrorReport;
    // The measurement whose key is scheduled; the token of a pending key
    // changes once that measurement ended by itself.
    TCommand *FMeasureCmd = nullptr;
    std::uint64_t FiMeasureToken = 0;
    bool fbMeasureKeyPending = false;
    QString FsFileLabel;
    // Answers of OpenMessageDialog not handed over yet.
    std::map<int, std::function<void(EDialogAnswer)>> FDialogAnswers;
    int fiLastDialogId = 0;
};
