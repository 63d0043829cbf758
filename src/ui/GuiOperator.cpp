/*
 * Turns the questions of a test run into dialogs over the main window and their buttons back into
 * answer values. MessageBox and InputBox block in exec until the person answers, while
 * OpenMessageDialog returns an id at once and delivers the answer later through a callback. Boxes
 * opened that way stand in FMessageDialogs until they are answered or closed; an entry is removed
 * before its callback runs, so each box answers once. The error report and the final dialog are
 * created with the operator and reused for every run.
 */
#include "ui/GuiOperator.h"

#include "engine/DialogKeys.h"
#include "engine/RunMonitor.h"
#include "foundation/ProgramInfo.h"
#include "foundation/RegIO.h"
#include "ui/ErrorReportDlg.h"
#include "ui/FinalDlg.h"
#include "ui/MainWindow.h"

#include <QAction>
#include <QInputDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

#include <algorithm>
#include <utility>

namespace {

// The order of this table is also the order in which OpenMessageDialog adds its buttons, whatever
// order the caller lists them in. An answer missing here would get no button.
const std::pair<EDialogAnswer, QMessageBox::StandardButton> kButtons[]
    = { { daYes, QMessageBox::Yes }, { daNo, QMessageBox::No }, { daOk, QMessageBox::Ok },
          { daCancel, QMessageBox::Cancel }, { daAbort, QMessageBox::Abort } };

// Looks the pressed button up in kButtons. Without a pressed button, or with one outside the
// table, the answer is daCancel.
EDialogAnswer ClickedAnswer(const QMessageBox &aBox)
{
    for (const auto &[answer, button] : kButtons)
        if (aBox.clickedButton() != nullptr && aBox.standardButton(aBox.clickedButton()) == button)
            return answer;
    return daCancel;
}

} // namespace

TGuiOperator::TGuiOperator(TfrmMain &aWindow)
    : FWindow(aWindow)
    , FFinalDlg(std::make_unique<TfrmFinalDlg>(&aWindow))
    , FErrorDlg(std::make_unique<TfrmErrorDlg>(&aWindow))
{
    FErrorDlg->Clear();
    // The setting is taken over at construction; nothing else in this class reads it.
    FErrorDlg->SetActive(TRegIO::Instance()->ShowErrorReportDlg);
}

TGuiOperator::~TGuiOperator() = default;

// Asks until something is left after trimming. Cancel keeps the name as it stands: with "Op1" as
// sCurrent it returns "Op1", with an empty one the error box comes and the question is put again.
// Accepting a blank field gives up the former name, so a Cancel in the next round does not bring
// it back.
QString TGuiOperator::AskOperatorName(const QString &sCurrent)
{
    QString name = sCurrent;
    for (;;) {
        QInputDialog dialog(&FWindow);
        dialog.setWindowTitle(QStringLiteral("Operator"));
        dialog.setLabelText(QStringLiteral("Enter Name"));
        dialog.setTextValue(name);
        if (dialog.exec() == QDialog::Accepted)
            name = dialog.textValue();
        name = name.trimmed();
        if (!name.isEmpty())
            break;
        ErrorBox(QStringLiteral("Operator name cannot be empty!"));
    }
    FWindow.OperatorPanel()->setText(QStringLiteral("Operator: ") + name);
    return name;
}

EDialogAnswer TGuiOperator::MessageBox(const QString &sCaption, const QString &sText, EDialogButtons eButtons)
{
    QMessageBox box(QMessageBox::NoIcon, sCaption, sText, QMessageBox::NoButton, &FWindow);
    // Each set of buttons names its escape button, so that Escape or closing the window gives the
    // declining answer: Cancel, No, or Ok where that is the only button.
    switch (eButtons) {
    case dbOkCancel:
        box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
        box.setEscapeButton(QMessageBox::Cancel);
        break;
    case dbYesNo:
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        box.setEscapeButton(QMessageBox::No);
        break;
    default:
        box.setStandardButtons(QMessageBox::Ok);
        box.setEscapeButton(QMessageBox::Ok);
        break;
    }
    switch (box.exec()) {
    case QMessageBox::Ok:
        return daOk;
    case QMessageBox::Cancel:
        return daCancel;
    case QMessageBox::Yes:
        return daYes;
    case QMessageBox::No:
        return daNo;
    default:
        // A result that is none of the four buttons gets the same answer as Escape would give for
        // these buttons.
        return eButtons == dbYesNo ? daNo : eButtons == dbOkCancel ? daCancel : daOk;
    }
}

QString TGuiOperator::InputBox(const QString &sCaption, const QString &sPrompt, const QString &sDefault)
{
    QInputDialog dialog(&FWindow);
    dialog.setWindowTitle(sCaption);
    dialog.setLabelText(sPrompt);
    dialog.setTextValue(sDefault);
    // Cancel returns sDefault, so the caller cannot tell it from accepting the default unchanged.
    return dialog.exec() == QDialog::Accepted ? dialog.textValue() : sDefault;
}

void TGuiOperator::InformationBox(const QString &sText)
{
    QMessageBox box(QMessageBox::Information, ProgramName(), sText, QMessageBox::Ok, &FWindow);
    box.exec();
}

void TGuiOperator::ErrorBox(const QString &sText)
{
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Error"), sText, QMessageBox::Ok, &FWindow);
    box.exec();
}

// Shows the box without blocking and returns its id, counted up from 1. aOnAnswer gets the
// person's answer when the box finishes, or daCancel from CloseMessageDialog. It must hold a
// function, because calling an empty std::function throws.
int TGuiOperator::OpenMessageDialog(const QString &sCaption, const QString &sText,
    const std::vector<EDialogAnswer> &aButtons, std::function<void(EDialogAnswer)> aOnAnswer)
{
    auto *box = new QMessageBox(
        QMessageBox::NoIcon, sCaption.isEmpty() ? ProgramName() : sCaption, sText, QMessageBox::NoButton, &FWindow);
    // The text comes from outside the definition: never markup.
    box->setTextFormat(Qt::PlainText);
    // The box deletes itself once closed, so the map holds it by QPointer, which becomes null
    // instead of dangling.
    box->setAttribute(Qt::WA_DeleteOnClose);
    for (const auto &[answer, button] : kButtons) {
        if (std::find(aButtons.begin(), aButtons.end(), answer) == aButtons.end())
            continue;
        QPushButton *added = box->addButton(button);
        // The keys the step strip names.
        if (answer == DialogEnterButton(aButtons))
            box->setDefaultButton(added);
        if (answer == DialogEscapeButton(aButtons))
            box->setEscapeButton(added);
    }
    const int id = ++fiLastDialogId;
    // Entered before the box opens, so that the finished handler finds its entry however soon the
    // box is answered.
    FMessageDialogs[id] = { box, std::move(aOnAnswer) };
    QObject::connect(box, &QMessageBox::finished, box, [this, id, box] {
        const auto it = FMessageDialogs.find(id);
        if (it == FMessageDialogs.end())
            return; // closed by CloseMessageDialog, which answered
        // The handler is moved out and the entry erased before the call, because the handler may
        // itself open or close boxes and so change the map.
        const std::function<void(EDialogAnswer)> onAnswer = std::move(it->second.fOnAnswer);
        FMessageDialogs.erase(it);
        onAnswer(ClickedAnswer(*box));
    });
    box->open();
    return id;
}

// Closes the box for the caller and answers daCancel, even if the box has no Cancel button. An
// unknown id, or one already answered, does nothing.
void TGuiOperator::CloseMessageDialog(int iId)
{
    const auto it = FMessageDialogs.find(iId);
    if (it == FMessageDialogs.end())
        return;
    TOpenDialog dialog = std::move(it->second);
    // Erased before close, which makes the box emit finished: that handler then finds no entry and
    // returns, leaving the one answer to the call below.
    FMessageDialogs.erase(it);
    // The box may already be gone, for instance destroyed with its parent; its handler is answered
    // all the same.
    if (dialog.fBox)
        dialog.fBox->close();
    dialog.fOnAnswer(daCancel);
}

QMessageBox *TGuiOperator::MessageDialog(int iId) const
{
    const auto it = FMessageDialogs.find(iId);
    return it == FMessageDialogs.end() ? nullptr : it->second.fBox.data();
}

void TGuiOperator::QueueFailedJob(TJob *aJob)
{
    // The report keeps the first failure until it was shown.
    FErrorDlg->SetFailedJob(aJob);
    FWindow.UpdateLastErrorAction();
}

bool TGuiOperator::ShowQueuedError(const QString &sOperatorName)
{
    FErrorDlg->ShowQueuedError(sOperatorName);
    // Read only after the showing, because the dialog takes over the stop check box when it
    // closes.
    return FErrorDlg->GetExitAfterFailure();
}

bool TGuiOperator::ShowFinalDialog(bool bPassed, const QStringList &aFailures)
{
    // The monitor saw the same entries come: each one's reason stands beside it.
    QStringList details;
    const std::vector<TRunMonitor::TFailure> &seen = FWindow.Monitor()->Failures();
    // A reason is used only where the monitor has the same entry at the same index; otherwise an
    // empty string keeps the place. With entries A, B and a monitor that saw A, C, the details are
    // A's line and an empty one, so no entry shows another's reason.
    for (int i = 0; i < aFailures.size(); ++i)
        details << (std::size_t(i) < seen.size() && seen[std::size_t(i)].Entry == aFailures[i]
                ? TRunMonitor::FailureLine(seen[std::size_t(i)])
                : QString());
    // Must come before Execute, which returns only after the dialog has closed and cleared its
    // details.
    FFinalDlg->SetDetails(details);
    return FFinalDlg->Execute(bPassed, aFailures);
}

bool TGuiOperator::SkipErrors() const
{
    // Read from the action at each call, so switching it during a run counts from the next call
    // on.
    return FWindow.acOptionsSkipErrors->isChecked();
}

void TGuiOperator::ShowTestCaseHeader(const QString &sText)
{
    FWindow.ShowTestCaseHeader(sText);
}

void TGuiOperator::ProtocolSeparator()
{
    FWindow.ProtocolSeparator();
}

void TGuiOperator::LoadDefinitionFile(const QString &sFileName)
{
    FWindow.LoadDefinitionFile(sFileName);
}

// Hands the label to the error report, the final dialog's title and the window, so that all three
// name the same file. The final dialog gets no version.
void TGuiOperator::SetFileLabel(const QString &sLabel, const QString &sVersion)
{
    FErrorDlg->FsFileInfo = sLabel;
    FErrorDlg->FsFileVersion = sVersion;
    FFinalDlg->SetFileLabel(sLabel);
    FWindow.SetFileLabel(sLabel, sVersion);
}

bool TGuiOperator::SetScriptDoc(const QString &aFileName, QString &aFullFileName)
{
    return FWindow.SetScriptDoc(aFileName, aFullFileName);
}

bool TGuiOperator::AssignKey(int iKeyCode, const QString &sAction)
{
    return FWindow.AssignKey(iKeyCode, sAction);
}

void TGuiOperator::NavigateManual(const QString &sAddress)
{
    FWindow.NavigateManual(sAddress);
}

std::unique_ptr<TMeterWindow> TGuiOperator::NewMeterWindow(const QString &sDevice)
{
    return FWindow.NewMeterWindow(sDevice);
}
