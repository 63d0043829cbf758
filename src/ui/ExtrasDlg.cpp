/*
 * Builds a modal dialog of six check boxes in two groups and moves their states to and from a
 * settings object. Execute is the whole path: LoadFrom fills the boxes, exec waits for the
 * operator, and StoreTo writes the boxes back after acceptance. The check boxes themselves hold
 * the pending choices, so the settings object stays unchanged until then.
 */
#include "ui/ExtrasDlg.h"

#include "foundation/RegIO.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// The boxes arrive as children of the dialog; adding them to the group's layout reparents them to
// the group box, which then shows and deletes them.
QGroupBox *Group(const QString &sCaption, std::initializer_list<QCheckBox *> aBoxes, QWidget *aParent)
{
    auto *group = new QGroupBox(sCaption, aParent);
    auto *layout = new QVBoxLayout(group);
    for (QCheckBox *box : aBoxes)
        layout->addWidget(box);
    return group;
}

} // namespace

TfrmExtras::TfrmExtras(QWidget *aParent)
    : QDialog(aParent)
{
    setWindowTitle(QStringLiteral("Extras"));
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    cbEndOnFailure = new QCheckBox(QStringLiteral("End test process after a test failure"), this);
    cbShowErrorReport = new QCheckBox(QStringLiteral("Show Error Report dialog"), this);
    cbShowCmdLine = new QCheckBox(QStringLiteral("Show command line in test process tree"), this);
    cbShowTreeButtons = new QCheckBox(QStringLiteral("Show buttons and lines in test process tree"), this);
    cbShowToolbarTips = new QCheckBox(QStringLiteral("Show toolbar tips"), this);
    cbShowToolbarText = new QCheckBox(QStringLiteral("Show toolbar text"), this);
    auto *buttons = new QDialogButtonBox(this);
    QPushButton *ok = buttons->addButton(QStringLiteral("Ok"), QDialogButtonBox::AcceptRole);
    ok->setDefault(true);
    buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(Group(QStringLiteral("Test Process "), { cbEndOnFailure, cbShowErrorReport }, this));
    layout->addWidget(Group(QStringLiteral("User Interface "),
        { cbShowCmdLine, cbShowTreeButtons, cbShowToolbarTips, cbShowToolbarText }, this));
    layout->addWidget(buttons);
    resize(368, 236);
}

void TfrmExtras::LoadFrom(const TRegIO &aSettings)
{
    cbEndOnFailure->setChecked(aSettings.EndOnFailure);
    cbShowErrorReport->setChecked(aSettings.ShowErrorReportDlg);
    cbShowCmdLine->setChecked(aSettings.ShowCmdLineInTreeView);
    cbShowTreeButtons->setChecked(aSettings.ShowTreeButtonAndLines);
    cbShowToolbarTips->setChecked(aSettings.ShowToolbarTips);
    cbShowToolbarText->setChecked(aSettings.ShowToolbarCaption);
}

void TfrmExtras::StoreTo(TRegIO &aSettings) const
{
    // LoadFrom and StoreTo must pair a box with the same setting. A new option needs a line in
    // both, or it is shown but lost, or saved without having been shown.
    aSettings.EndOnFailure = cbEndOnFailure->isChecked();
    aSettings.ShowErrorReportDlg = cbShowErrorReport->isChecked();
    aSettings.ShowCmdLineInTreeView = cbShowCmdLine->isChecked();
    aSettings.ShowTreeButtonAndLines = cbShowTreeButtons->isChecked();
    aSettings.ShowToolbarTips = cbShowToolbarTips->isChecked();
    aSettings.ShowToolbarCaption = cbShowToolbarText->isChecked();
}

bool TfrmExtras::Execute(TRegIO &aSettings)
{
    LoadFrom(aSettings);
    // Puts the dialog's middle on the middle of the parent's top-level window. At 368 x 236
    // rect().center() is (183, 117), so a parent centred on (800, 500) gives the position (617,
    // 383).
    if (parentWidget() != nullptr)
        move(parentWidget()->window()->geometry().center() - rect().center());
    if (exec() != QDialog::Accepted)
        return false;
    StoreTo(aSettings);
    return true;
}
