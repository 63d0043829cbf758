/*
 * Shows a failed test function with its error text, takes the operator's name and remark, and
 * passes both to PrintLabel. The constructor builds the controls before it connects any signal,
 * because the connections need the widgets to exist. For each showing, ShowReport copies the
 * report's fields into the controls, runs the dialog modally and copies the stop check box and the
 * remark back. Print closes the dialog only when PrintLabel raised nothing.
 */
#include "ui/ErrorReportDlg.h"

#include "devices/system/SysCommon.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>

namespace {

QLabel *SunkenText(QWidget *aParent)
{
    auto *label = new QLabel(aParent);
    label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    label->setTextFormat(Qt::PlainText);
    label->setMinimumHeight(21);
    return label;
}

} // namespace

TfrmErrorDlg::TfrmErrorDlg(QWidget *aParent)
    : QDialog(aParent)
{
    setWindowTitle(QStringLiteral("Error Report"));
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    CreateControls();
    resize(401, 223);
    OnError = [this](const QString &sMessage) { QMessageBox::critical(this, windowTitle(), sMessage); };
    // The name alone decides whether Print can be pressed; the remark may stay empty.
    connect(tbOperator, &QLineEdit::textChanged, this,
        [this](const QString &aText) { btPrint->setEnabled(!aText.isEmpty()); });
    connect(btPrint, &QPushButton::clicked, this, &TfrmErrorDlg::PrintClicked);
    connect(btCancel, &QPushButton::clicked, this, &QDialog::reject);
}

void TfrmErrorDlg::CreateControls()
{
    stTestCase = SunkenText(this);
    stErrorText = SunkenText(this);
    tbOperator = new QLineEdit(this);
    Memo1 = new QPlainTextEdit(this);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Tab moves on to the next control instead of typing a tab character into the remark.
    Memo1->setTabChangesFocus(true);
    // Alt+P presses it from the remark, where a plain P is text.
    btPrint = new QPushButton(QStringLiteral("&Print"), this);
    btPrint->setDefault(true);
    btPrint->setEnabled(false);
    btCancel = new QPushButton(QStringLiteral("Close"), this);
    cbStopTestProcess = new QCheckBox(QStringLiteral("Stop Test Process"), this);

    auto *grid = new QGridLayout(this);
    grid->addWidget(new QLabel(QStringLiteral("Test Function: "), this), 0, 0);
    grid->addWidget(stTestCase, 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("Error: "), this), 1, 0);
    grid->addWidget(stErrorText, 1, 1);
    grid->addWidget(new QLabel(QStringLiteral("Operator:"), this), 2, 0);
    grid->addWidget(tbOperator, 2, 1);
    grid->addWidget(new QLabel(QStringLiteral("Remark:"), this), 3, 0, Qt::AlignTop);
    grid->addWidget(Memo1, 3, 1);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(cbStopTestProcess);
    buttons->addStretch();
    buttons->addWidget(btPrint);
    buttons->addWidget(btCancel);
    grid->addLayout(buttons, 4, 0, 1, 2);
}

void TfrmErrorDlg::PrepareControls()
{
    stTestCase->setText(QLatin1Char(' ') + FsTestFunction);
    stErrorText->setText(QLatin1Char(' ') + FsErrorText);
    tbOperator->setText(FsOperatorName);
    Memo1->setPlainText(FsRemark);
    cbStopTestProcess->setChecked(fbStopTestProcess);
    // Set here as well, because setText emits textChanged only when the text differs from the one
    // already shown.
    btPrint->setEnabled(!FsOperatorName.isEmpty());
    if (FsOperatorName.isEmpty())
        tbOperator->setFocus();
    else
        Memo1->setFocus();
}

void TfrmErrorDlg::ShowReport()
{
    PrepareControls();
    if (parentWidget() != nullptr)
        move(parentWidget()->window()->geometry().center() - rect().center());
    exec();
    // The result of exec is not looked at: "Close" carries the check box and the remark back just
    // as "Print" does.
    fbStopTestProcess = cbStopTestProcess->isChecked();
    // "Show Last Error Report" shows the remark as the operator left it.
    FsRemark = Memo1->toPlainText();
}

void TfrmErrorDlg::PrintClicked()
{
    try {
        PrintLabel(tbOperator->text(), Memo1->toPlainText());
    } catch (const std::exception &e) {
        // Returning before accept keeps the dialog open with the typed name and remark, so the
        // operator can press Print again.
        const QString message = SysCmd::ErrorMessage(e);
        TMsg::Error(message);
        OnError(message);
        return;
    }
    accept();
}
