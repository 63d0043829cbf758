// The error report window: what it shows, where the focus goes, when Print
// is enabled, the label printed with what the operator typed, a printer
// that went away, and "Stop Test Process".

#include "DialogTestSupport.h"
#include "TestSupport.h"

#include "devices/system/DeviceSys.h"
#include "engine/Job.h"
#include "engine/TestTree.h"
#include "print/LabelPrinter.h"
#include "ui/ErrorReportDlg.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

namespace {

// Does nothing when executed; the tests need a command only to carry the error text of a failed
// job.
class TCmdStub : public TCommand
{
public:
    using TCommand::TCommand;
    void Execute(const QString &) override { }
};

// Prepares a dialog with one failed job pending and a printer that writes to a PDF file, so the
// tests can read back what was printed.
class ErrorReportDlgTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(FDir.isValid());
        fsPdf = FDir.filePath("label.pdf");
        fPrinter.fsPdfOutput = fsPdf;
        TLabelPrinter::SetCurrent(&fPrinter);
        const QString tpl = FDir.filePath("label.rtf");
        // Each field has its own paragraph, which lets the tests compare whole lines of the
        // extracted text.
        ASSERT_TRUE(TestSupport::WriteFile(
            tpl, "{\\rtf1 Operator %OPERATOR\\par Function %FUNCTION\\par Remark %REMARK\\par}"));
        // The printer name here has to match the entry in fPrinters, or printing ends in the "not
        // found" error.
        fDlg.Init("ErrorReport; " + tpl + "; LabelWriter; Portrait; 10; 10; 10; 10");
        fDlg.SetActive(true);
        fDlg.OnError = [this](const QString &aMessage) { fErrors << aMessage; };
        fCmd.SetErrorText("Timeout");
        // This makes one report pending. Without it ShowQueuedError opens nothing, as the last
        // test shows once its report is used up.
        fDlg.SetFailedJob(TJob::CreateNewJob("Read version", &fTree, nullptr, &fCmd, ecNormalCase, false));
    }
    // The current printer points to a member of this fixture, so it is cleared before that member
    // is destroyed.
    void TearDown() override { TLabelPrinter::SetCurrent(nullptr); }

    // Shows the pending report; aOperator runs inside the open dialog.
    void Show(const QString &aName, std::function<void()> aOperator)
    {
        bool ran = false;
        // The zero timer fires in the dialog's own event loop, while ShowQueuedError is still
        // blocking.
        QTimer::singleShot(0, &fDlg, [&] {
            ran = true;
            aOperator();
            // Closes the dialog even when a fatal check left aOperator early; otherwise the call
            // below would not return.
            if (fDlg.isVisible())
                fDlg.btCancel->click();
        });
        fDlg.ShowQueuedError(aName);
        EXPECT_TRUE(ran);
    }

    QTemporaryDir FDir;
    QString fsPdf;
    // Declared before fPrinter, whose source keeps a pointer to this list, so a change made during
    // a test is seen at the next query. Members are destroyed in reverse order, so the dialog goes
    // before the tree, the command and the printer.
    std::vector<TPrinterStatus> fPrinters { { "LabelWriter", true, {} } };
    TQtLabelPrinter fPrinter { std::make_unique<TListedPrinters>(&fPrinters) };
    TDeviceSys fDevice;
    TCmdStub fCmd { &fDevice };
    TTestTree fTree;
    TfrmErrorDlg fDlg;
    QStringList fErrors;
};

TEST_F(ErrorReportDlgTest, WithoutOperatorPrintWaitsForAName)
{
    Show("", [&] {
        EXPECT_EQ(fDlg.windowTitle(), "Error Report");
        // The label on screen starts with a space; the printed function name, checked further
        // down, does not.
        EXPECT_EQ(fDlg.stTestCase->text(), " 1. Read version");
        EXPECT_EQ(fDlg.stErrorText->text(), " Timeout");
        EXPECT_EQ(fDlg.focusWidget(), fDlg.tbOperator);
        EXPECT_FALSE(fDlg.btPrint->isEnabled());
        fDlg.tbOperator->setText("Anna");
        EXPECT_TRUE(fDlg.btPrint->isEnabled());
        // Emptying the field must disable Print again, not only the first entry enable it.
        fDlg.tbOperator->clear();
        EXPECT_FALSE(fDlg.btPrint->isEnabled());
        fDlg.tbOperator->setText("Anna");
        fDlg.Memo1->setPlainText("line one\nline two");
        fDlg.btPrint->click();
        EXPECT_FALSE(fDlg.isVisible());
    });
    EXPECT_EQ(fDlg.result(), QDialog::Accepted);
    EXPECT_TRUE(fErrors.isEmpty()) << fErrors.join("\n").toStdString();
    const QStringList lines = PdfPages::Text(fsPdf).split('\n');
    EXPECT_TRUE(lines.contains("Operator Anna")) << lines.join("\n").toStdString();
    EXPECT_TRUE(lines.contains("Function 1. Read version"));
    EXPECT_TRUE(lines.contains("Remark line one"));
    // The line break in the remark is kept on the label, so the second line stands without the
    // word "Remark".
    EXPECT_TRUE(lines.contains("line two"));
    EXPECT_EQ(fDlg.FsOperatorName, "Anna");
    EXPECT_TRUE(fDlg.ReadyForNewError());
}

TEST_F(ErrorReportDlgTest, WithOperatorTheRemarkHasTheFocus)
{
    // A remark left from before must not reach the new report; Memo1 is expected to be empty.
    fDlg.FsRemark = "left over";
    Show("Tester", [&] {
        EXPECT_EQ(fDlg.tbOperator->text(), "Tester");
        EXPECT_EQ(fDlg.Memo1->toPlainText(), "");
        EXPECT_EQ(fDlg.focusWidget(), fDlg.Memo1);
        EXPECT_TRUE(fDlg.btPrint->isEnabled());
        EXPECT_TRUE(fDlg.btPrint->isDefault());
        EXPECT_FALSE(fDlg.cbStopTestProcess->isChecked());
        fDlg.btCancel->click();
    });
    EXPECT_EQ(fDlg.result(), QDialog::Rejected);
    EXPECT_FALSE(QFile::exists(fsPdf));
    EXPECT_FALSE(fDlg.GetExitAfterFailure());
}

// Alt+P is the button's key, not a letter of the remark.
TEST_F(ErrorReportDlgTest, AltPPrintsFromTheRemark)
{
    Show("Tester", [&] {
        ASSERT_EQ(fDlg.focusWidget(), fDlg.Memo1);
        // A shortcut works only in the active window, so the test waits for activation before it
        // sends keys.
        fDlg.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&fDlg));
        QTest::keyClicks(fDlg.Memo1, "ok");
        QTest::keyClick(fDlg.Memo1, Qt::Key_P, Qt::AltModifier);
        // A button's key presses it as a click would, after its press shows.
        EXPECT_TRUE(TestSupport::WaitFor([&] { return !fDlg.isVisible(); }));
    });
    EXPECT_EQ(fDlg.result(), QDialog::Accepted);
    const QStringList lines = PdfPages::Text(fsPdf).split('\n');
    // Had the P gone into the memo, the remark would no longer be exactly "ok".
    EXPECT_TRUE(lines.contains("Remark ok")) << lines.join("\n").toStdString();
}

TEST_F(ErrorReportDlgTest, PrinterGoneKeepsTheDialogOpen)
{
    Show("Tester", [&] {
        // The printer disappears after the dialog has opened, so it is the click that meets the
        // missing entry. The dialog stays open, and Show then cancels it, which gives the Rejected
        // result.
        fPrinters.clear();
        fDlg.btPrint->click();
        EXPECT_TRUE(fDlg.isVisible());
        EXPECT_EQ(fErrors, QStringList { "Printer \"LabelWriter\" not found!\r\nID: 0B210A:0" });
    });
    EXPECT_EQ(fDlg.result(), QDialog::Rejected);
    EXPECT_FALSE(QFile::exists(fsPdf));
}

TEST_F(ErrorReportDlgTest, StopTestProcessIsReadAfterClosing)
{
    // Show clicks Cancel after the box is checked, so the choice has to outlast the closing.
    Show("Tester", [&] { fDlg.cbStopTestProcess->setChecked(true); });
    EXPECT_TRUE(fDlg.GetExitAfterFailure());
    // Nothing pending: not shown, and the check box is unchecked again.
    bool shown = false;
    // If a dialog did open, this would run inside it, note it as shown and reject it, so the test
    // could not hang. As none opens, it runs in processEvents below and finds the dialog hidden.
    QTimer::singleShot(0, &fDlg, [&] {
        shown = fDlg.isVisible();
        fDlg.reject();
    });
    fDlg.ShowQueuedError("Tester");
    QCoreApplication::processEvents();
    EXPECT_FALSE(shown);
    EXPECT_FALSE(fDlg.GetExitAfterFailure());
}

} // namespace
