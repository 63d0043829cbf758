#pragma once

// The Extras dialog: the persistent options of the test process and of the
// user interface, each check box bound to one user setting.

#include <QDialog>

class QCheckBox;
class TRegIO;

class TfrmExtras : public QDialog
{
    Q_OBJECT
public:
    explicit TfrmExtras(QWidget *aParent = nullptr);

    // Shows the settings' values; on "Ok" copies them back and returns true
    // (the window writes them to the store when it closes). "Cancel"
    // changes nothing.
    bool Execute(TRegIO &aSettings);

    void LoadFrom(const TRegIO &aSettings);
    void StoreTo(TRegIO &aSettings) const;

    QCheckBox *cbEndOnFailure;
    QCheckBox *cbShowErrorReport;
    QCheckBox *cbShowCmdLine;
    QCheckBox *cbShowTreeButtons;
    QCheckBox *cbShowToolbarTips;
    QCheckBox *cbShowToolbarText;
};
