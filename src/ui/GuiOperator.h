#pragma once

// The operator of the window: every question the runner and the commands put
// to a person is a Qt dialog over the main window (message and input boxes,
// the boxes a peer waits for, the error report and the final dialog). What is
// no question (the test case header, the file label, the manual and the
// indicators, key assignments, loading a queued file) the window shows
// itself: those calls go on to it.

#include "devices/other/ManualDisplay.h"
#include "devices/other/MeterDisplay.h"
#include "engine/Operator.h"

#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <memory>
#include <vector>

class QMessageBox;
class TfrmErrorDlg;
class TfrmFinalDlg;
class TfrmMain;

class TGuiOperator : public TOperator, public TManualDisplay, public TMeterDisplay
{
public:
    // The dialogs open over aWindow, which outlives the operator.
    explicit TGuiOperator(TfrmMain &aWindow);
    ~TGuiOperator() override;

    QString AskOperatorName(const QString &sCurrent) override;
    EDialogAnswer MessageBox(const QString &sCaption, const QString &sText, EDialogButtons eButtons) override;
    QString InputBox(const QString &sCaption, const QString &sPrompt, const QString &sDefault) override;
    void InformationBox(const QString &sText) override;
    int OpenMessageDialog(const QString &sCaption, const QString &sText, const std::vector<EDialogAnswer> &aButtons,
        std::function<void(EDialogAnswer)> aOnAnswer) override;
    void CloseMessageDialog(int iId) override;
    // The box of OpenMessageDialog with that id while it is shown.
    QMessageBox *MessageDialog(int iId) const;
    // The error report and the final dialog: modal, at the runner's request.
    void QueueFailedJob(TJob *aJob) override;
    bool ShowQueuedError(const QString &sOperatorName) override;
    bool ShowFinalDialog(bool bPassed, const QStringList &aFailures) override;
    bool SkipErrors() const override;

    void ShowTestCaseHeader(const QString &sText) override;
    void ProtocolSeparator() override;
    void LoadDefinitionFile(const QString &sFileName) override;
    void SetFileLabel(const QString &sLabel, const QString &sVersion) override;
    bool SetScriptDoc(const QString &aFileName, QString &aFullFileName) override;
    bool AssignKey(int iKeyCode, const QString &sAction) override;
    // The devices find the manual pane and the indicator panel here.
    void NavigateManual(const QString &sAddress) override;
    std::unique_ptr<TMeterWindow> NewMeterWindow(const QString &sDevice) override;

    // A modal error box ("Operator name cannot be empty!").
    void ErrorBox(const QString &sText);

    TfrmErrorDlg *ErrorReportDialog() const { return FErrorDlg.get(); }
    TfrmFinalDlg *FinalDialog() const { return FFinalDlg.get(); }

private:
    TfrmMain &FWindow;
    std::unique_ptr<TfrmFinalDlg> FFinalDlg;
    std::unique_ptr<TfrmErrorDlg> FErrorDlg;

    // The boxes of OpenMessageDialog still shown, with their answer handlers.
    struct TOpenDialog {
        QPointer<QMessageBox> fBox;
        std::function<void(EDialogAnswer)> fOnAnswer;
    };
    std::map<int, TOpenDialog> FMessageDialogs;
    int fiLastDialogId = 0;
};
