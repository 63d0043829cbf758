#pragma once

// The error report dialog: the failed test function and its error text, the
// operator's name and remark, "Print" for the error label and "Stop Test
// Process". What it shows, queues and prints is decided by TErrorReport;
// this class is only the window.

#include "devices/system/ErrorReportData.h"

#include <QDialog>

#include <functional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

class TfrmErrorDlg : public QDialog, public TErrorReport
{
    Q_OBJECT
public:
    explicit TfrmErrorDlg(QWidget *aParent = nullptr);

    QLabel *stTestCase;
    QLabel *stErrorText;
    QLineEdit *tbOperator;
    QPlainTextEdit *Memo1;
    QPushButton *btPrint;
    QPushButton *btCancel;
    QCheckBox *cbStopTestProcess;

    // Shows an error raised by Print while the dialog stays open; a message
    // box over the dialog unless replaced.
    std::function<void(const QString &sMessage)> OnError;

    // Fills the controls from the report and sets focus and Print as the
    // operator name allows (done whenever the dialog is shown).
    void PrepareControls();

protected:
    void ShowReport() override;

private:
    void CreateControls();
    void PrintClicked();
};
