#pragma once

// The final result dialog at the end of every run: "Passed" or "%dx Failed"
// in large letters on green or red, the failed, paused and stopped steps
// with the first of them shown and, below, why the shown one failed ("5.02
// is above the upper limit 4.5"), and "Next " (test the next unit at once)
// or "Cancel".

#include <QDialog>
#include <QStringList>

class QComboBox;
class QFrame;
class QLabel;
class QPushButton;

class TfrmFinalDlg : public QDialog
{
    Q_OBJECT
public:
    explicit TfrmFinalDlg(QWidget *aParent = nullptr);

    // The window's file label ("" clears it when a new file is loaded).
    void SetFileLabel(const QString &sLabel);
    void AddFailedJob(const QString &sText);
    // Why each entry failed, in the order of the entries (kept until the
    // dialog closes).
    void SetDetails(const QStringList &aDetails);
    void SetControls(bool bPassed);
    // Adds the run's entries, shows the outcome modally and returns true
    // when the operator chose "Next ".
    bool Execute(bool bPassed, const QStringList &aFailures);

    QFrame *pnResult;
    QLabel *imgPassed;
    QLabel *imgFailed;
    QLabel *lbResult;
    QComboBox *cbFailures;
    QLabel *lbDetail;
    QPushButton *btNext;
    QPushButton *btCancel;

    void done(int iResult) override;

private:
    void ShowDetail(int iEntry);
    QStringList FDetails;
};

// The pictures of the result panel, about 75 x 68 pixels.
QPixmap PassedPicture();
QPixmap FailedPicture();
