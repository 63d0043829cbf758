// The error report's rules without a window: the configuration line, which
// failure is kept, when the report is shown, and the label text with every
// placeholder.

#include "FakeLabelPrinter.h"
#include "RaisesCheck.h"
#include "SysTestSupport.h"
#include "TestSupport.h"

#include "devices/system/DeviceSys.h"
#include "devices/system/ErrorReportData.h"
#include "devices/system/SysCommon.h"
#include "engine/Job.h"
#include "engine/TestTree.h"
#include "variables/VariableManager.h"

#include <QDate>
#include <QFile>

#include <gtest/gtest.h>

#include <functional>
#include <ostream>

namespace {

// The report with its window replaced by a record of what it was shown.
class TRecordedReport : public TErrorReport
{
public:
    // Holds copies of the texts, so later changes to the report do not alter what was recorded.
    struct TShown {
        QString fsFunction;
        QString fsError;
        QString fsOperator;
        QString fsRemark;
    };
    std::vector<TShown> fShown;
    // What the operator does in the window.
    std::function<void(TRecordedReport &)> fOnShow;

protected:
    void ShowReport() override
    {
        // Recorded before the callback runs, so an entry shows the report as the window would
        // first present it, without the operator's changes.
        fShown.push_back({ FsTestFunction, FsErrorText, FsOperatorName, FsRemark });
        // Calling an empty std::function would throw, and most tests set no callback.
        if (fOnShow)
            fOnShow(*this);
    }
};

// Does nothing when executed; Failed() only needs a command that can carry an error text.
class TCmdStub : public TCommand
{
public:
    using TCommand::TCommand;
    void Execute(const QString &) override { }
};

class ErrorReportTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running without a template.
        ASSERT_TRUE(FDir.isValid());
        fsTemplate = FDir.filePath("label.rtf");
        ASSERT_TRUE(TestSupport::WriteFile(fsTemplate, "{\\rtf1 %OPERATOR: %FUNCTION: %ERRORTEXT}"));
    }
    // After the template the default rest names printer and orientation, then the left, top, right
    // and bottom margins.
    QString Setup(const QString &aRest = "LabelWriter; Portrait; 10; 20; 30; 40") const
    {
        return "ErrorReport; " + fsTemplate + "; " + aRest;
    }
    // Adds a job with a failed command to the tree. The report names a job with its position, so
    // the second call for "Read serial" appears as "2. Read serial".
    TJob *Failed(const QString &aLabel, const QString &aError)
    {
        auto cmd = std::make_unique<TCmdStub>(&fDevice);
        cmd->SetErrorText(aError);
        // The job gets only the raw pointer. Moving the unique_ptr into fCmds keeps the command at
        // the same address and alive for the test.
        TJob *job = TJob::CreateNewJob(aLabel, &fTree, nullptr, cmd.get(), ecNormalCase, false);
        fCmds.push_back(std::move(cmd));
        return job;
    }
    void Ready()
    {
        // Both calls are needed, since a report that is not configured or not active ignores
        // failures.
        fReport.Init(Setup());
        fReport.SetActive(true);
    }

    QTemporaryDir FDir;
    QString fsTemplate;
    TMsgCatcher fMsgs;
    TFakeLabelPrinter fPrinter;
    TDeviceSys fDevice;
    TTestTree fTree;
    std::vector<std::unique_ptr<TCommand>> fCmds;
    // Declared last and therefore destroyed first, while the tree, the commands and the printer
    // fake still exist.
    TRecordedReport fReport;
};

// --- configuration ----------------------------------------------------------------

TEST_F(ErrorReportTest, InitReadsTheConfiguration)
{
    // Blanks around a field are trimmed and the orientation is read in any case, while the printer
    // name is kept in the spelling of the line.
    fReport.Init(Setup("labelwriter ; LANDSCAPE; 10; 20.5; 30; 40"));
    EXPECT_TRUE(fReport.Initialized());
    EXPECT_EQ(fReport.fsTemplateFile, fsTemplate);
    EXPECT_EQ(fReport.fsPrinterName, "labelwriter");
    EXPECT_EQ(fReport.fPrintOrientation, poLandscape);
    EXPECT_FLOAT_EQ(fReport.fPrintMarginLeft, 10.0f);
    EXPECT_FLOAT_EQ(fReport.fPrintMarginTop, 20.5f);
    EXPECT_FLOAT_EQ(fReport.fPrintMarginRight, 30.0f);
    EXPECT_FLOAT_EQ(fReport.fPrintMarginBottom, 40.0f);
}

struct TSetupRow {
    const char *fsName;
    const char *fsLine; // %T: the template
    const char *fsError;
};

// GoogleTest finds this by the argument's type and prints the row's name instead of the raw bytes
// of the struct.
void PrintTo(const TSetupRow &aRow, std::ostream *aOut)
{
    *aOut << aRow.fsName;
}

class ErrorReportSetupTest : public ErrorReportTest, public ::testing::WithParamInterface<TSetupRow>
{
};

TEST_P(ErrorReportSetupTest, BadLineKeepsThePreviousConfiguration)
{
    const TSetupRow &row = GetParam();
    // A valid configuration comes first, so the checks at the end can tell whether the bad line
    // changed anything.
    fReport.Init(Setup());
    const QString line = QString::fromUtf8(row.fsLine).replace("%T", fsTemplate);
    try {
        fReport.Init(line);
        // Reached only when the bad line was accepted; FAIL also leaves the test.
        FAIL() << "no error";
    } catch (const EMsg &e) {
        // An EMsg carries a message number, which the expected text includes after "ID:".
        EXPECT_EQ(e.Text() + " ID: " + e.MsgNo(), QString::fromUtf8(row.fsError).replace("%T", fsTemplate));
    } catch (const std::exception &e) {
        // Number conversion and missing fields raise other exceptions without a number, so only
        // the text is compared.
        EXPECT_EQ(SysCmd::ErrorMessage(e), QString::fromUtf8(row.fsError));
    }
    EXPECT_TRUE(fReport.Initialized());
    EXPECT_EQ(fReport.fsPrinterName, "LabelWriter");
    // In the row with margin "x" the top margin 2 stands before the error. Still finding 20 shows
    // that values are taken over only after the whole line has been read.
    EXPECT_FLOAT_EQ(fReport.fPrintMarginTop, 20.0f);
}

// The last row has seven fields, index 0 to 6, so reading the fourth margin asks for index 7 in a
// list of 7.
INSTANTIATE_TEST_SUITE_P(Rows, ErrorReportSetupTest,
    ::testing::Values(TSetupRow { "template_missing", "ErrorReport; %T.gone; LabelWriter; Portrait; 1; 2; 3; 4",
                          "File not found: \"%T.gone\" ID: 02010A:0" },
        TSetupRow { "printer_unknown", "ErrorReport; %T; Office; Portrait; 1; 2; 3; 4",
            "Printer \"Office\" not found! ID: 0B1114:0" },
        TSetupRow { "orientation_unknown", "ErrorReport; %T; LabelWriter; Sideways; 1; 2; 3; 4",
            "Unknown printer orientation \"Sideways\"! ID: 0B111E:0" },
        TSetupRow { "margin_not_a_number", "ErrorReport; %T; LabelWriter; Portrait; 1; 2; x; 4",
            "'x' is not a valid floating point value" },
        TSetupRow { "margin_missing", "ErrorReport; %T; LabelWriter; Portrait; 1; 2; 3",
            "Invalid csv index 7 to list count 7!" }),
    [](const auto &aInfo) { return std::string(aInfo.param.fsName); });

// --- queuing and showing -------------------------------------------------------------

TEST_F(ErrorReportTest, OnlyTheFirstFailureIsReported)
{
    Ready();
    fReport.SetFailedJob(Failed("Read version", "Timeout"));
    // The first failure is still pending, so this one is dropped with a warning and does not
    // replace it.
    fReport.SetFailedJob(Failed("Read serial", "No answer"));
    EXPECT_TRUE(fMsgs.Has(eWarning, "Pending error report ignores new error: \"2. Read serial\": \"No answer\""))
        << fMsgs.Texts(eWarning).join("\n").toStdString();
    fReport.ShowQueuedError("Tester");
    ASSERT_EQ(fReport.fShown.size(), 1u);
    EXPECT_EQ(fReport.fShown[0].fsFunction, "1. Read version");
    EXPECT_EQ(fReport.fShown[0].fsError, "Timeout");
    EXPECT_EQ(fReport.fShown[0].fsOperator, "Tester");
    // Shown once: nothing is pending any more.
    fReport.ShowQueuedError("Tester");
    EXPECT_EQ(fReport.fShown.size(), 1u);
    // Ready again: the next failure is kept.
    fReport.SetFailedJob(Failed("Read serial", "No answer"));
    fReport.ShowQueuedError("Tester");
    ASSERT_EQ(fReport.fShown.size(), 2u);
    EXPECT_EQ(fReport.fShown[1].fsError, "No answer");
}

// A failure is queued only if it has an error text and the report is both configured and active;
// each row lacks one of the three.
struct TQueueRow {
    const char *fsName;
    bool fbInit;
    bool fbActive;
    const char *fsError;
};

void PrintTo(const TQueueRow &aRow, std::ostream *aOut)
{
    *aOut << aRow.fsName;
}

class ErrorReportQueueTest : public ErrorReportTest, public ::testing::WithParamInterface<TQueueRow>
{
};

TEST_P(ErrorReportQueueTest, NothingQueuedNothingShown)
{
    const TQueueRow &row = GetParam();
    if (row.fbInit)
        fReport.Init(Setup());
    fReport.SetActive(row.fbActive);
    fReport.SetFailedJob(Failed("Step", row.fsError));
    // Still ready means that the failure was not stored, which is more than not showing it.
    EXPECT_TRUE(fReport.ReadyForNewError());
    fReport.ShowQueuedError("Tester");
    EXPECT_TRUE(fReport.fShown.empty());
    // The warning about an ignored error belongs to a second failure while one is pending, so none
    // may appear here.
    EXPECT_TRUE(fMsgs.Texts(eWarning).isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Rows, ErrorReportQueueTest,
    ::testing::Values(TQueueRow { "no_error_text", true, true, "" }, TQueueRow { "inactive", true, false, "Timeout" },
        TQueueRow { "not_configured", false, true, "Timeout" }),
    [](const auto &aInfo) { return std::string(aInfo.param.fsName); });

TEST_F(ErrorReportTest, ShowingEmptiesTheRemarkAndReadsStopTestProcess)
{
    Ready();
    fReport.FsRemark = "old remark";
    // Plays the operator ticking the box while the window is open. The flag therefore has to be
    // reset before the window shows, or the choice would be lost.
    fReport.fOnShow = [](TRecordedReport &aReport) { aReport.fbStopTestProcess = true; };
    fReport.SetFailedJob(Failed("Step", "Timeout"));
    fReport.ShowQueuedError("Tester");
    ASSERT_EQ(fReport.fShown.size(), 1u);
    // The remark is emptied before the window opens, so text from an earlier report cannot
    // reappear.
    EXPECT_EQ(fReport.fShown[0].fsRemark, "");
    EXPECT_TRUE(fReport.GetExitAfterFailure());
    // The next call unchecks it first, even with nothing to show.
    fReport.ShowQueuedError("Tester");
    EXPECT_FALSE(fReport.GetExitAfterFailure());
}

TEST_F(ErrorReportTest, ActivatingOrClearingForgetsThePendingReport)
{
    Ready();
    fReport.SetFailedJob(Failed("Step", "Timeout"));
    EXPECT_FALSE(fReport.ReadyForNewError());
    // Activating a report that is already active still discards the pending failure.
    fReport.SetActive(true);
    EXPECT_TRUE(fReport.ReadyForNewError());
    fReport.SetFailedJob(Failed("Step", "Timeout"));
    // Unlike activating, Clear also drops the configuration, so a new Init is needed before
    // failures are kept again.
    fReport.Clear();
    EXPECT_TRUE(fReport.ReadyForNewError());
    EXPECT_FALSE(fReport.Initialized());
    EXPECT_FALSE(fReport.HasFailedFunction());
    EXPECT_EQ(fReport.fsTemplateFile, "");
    fReport.ShowQueuedError("Tester");
    EXPECT_TRUE(fReport.fShown.empty());
}

// --- the label ---------------------------------------------------------------------

TEST(RichTextEscapeTest, InsertedTextsCannotBreakTheTemplate)
{
    const struct {
        const char *fsName;
        QString fsText;
        QString fsEscaped;
    } rows[] = {
        { "plain", "Timeout", "Timeout" },
        { "braces", "Expected {ok}", "Expected \\{ok\\}" },
        { "backslash", "C:\\Test\\a.tvd", "C:\\\\Test\\\\a.tvd" },
        { "percent", "50%Mode", "50\\'25Mode" },
        { "windows_1252", QString::fromUtf8("Grüße €"), "Gr\\'fc\\'dfe \\'80" },
        { "beyond_1252", QString::fromUtf8("Ω你"), "\\u937?\\u20320?" },
        { "above_32767", QString(QChar(0xFF21)), "\\u-223?" },
        { "line_breaks", "one\r\ntwo\nthree", "one\\line two\\line three" },
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.fsName);
        EXPECT_EQ(RichTextEscape(row.fsText), row.fsEscaped);
    }
}

TEST(LabelTemplateTest, EveryPlaceholderInItsOrder)
{
    TVariableManager::Instance()->SetValue("Mode", "Auto");
    // A variable with the name of a built-in placeholder must not replace it.
    TVariableManager::Instance()->SetValue("FUNCTION", "must not win");
    const QString tpl = "%FILEINFO|%FILENAME|%FILEVERSION|%OPERATOR|%FUNCTION|%ERRORTEXT|%REMARK|%Mode|%DD.%MM.%YYYY";
    // The error text contains "%Mode" on purpose: it must stay literal in the result, while the
    // template's own %Mode becomes "Auto". The line break in the remark becomes \par here, not the
    // \line that RichTextEscape writes.
    const TLabelTexts texts { "Board {A}", "\\\\srv\\tvd\\a.tvd", "1.2", "Jo", "2.1 Read", "Got 50%Mode",
        "one\r\ntwo" };
    // A fixed time keeps the result independent of the clock, and the one-digit day and month show
    // the padding to 07 and 03.
    const QDateTime now(QDate(2026, 3, 7), QTime(9, 5));
    EXPECT_EQ(ExpandLabelTemplate(tpl, texts, now),
        "Board \\{A\\}|\\\\\\\\srv\\\\tvd\\\\a.tvd|1.2|Jo|2.1 Read|Got 50\\'25Mode|one\\par two|Auto|07.03.2026");
    // The manager is shared by the whole process, so its variables would otherwise reach later
    // tests.
    TVariableManager::InstanceRelease();
}

TEST_F(ErrorReportTest, PrintLabelNeedsThePrinterStillInstalled)
{
    Ready();
    fReport.SetFailedJob(Failed("Read version", "Timeout {5 s}"));
    // The printer was there during Init and disappears afterwards, so PrintLabel has to look it up
    // again.
    fPrinter.fInstalled.clear();
    ASSERT_TRUE(TestSupport::RaisesMsg(
        [&] { fReport.PrintLabel("Tester", ""); }, 0x0B210A, 0, "Printer \"LabelWriter\" not found!"));
    EXPECT_TRUE(fPrinter.fJobs.empty());
    fPrinter.fInstalled = { "LABELWRITER" };
    // The failed attempt did not use up the failure: the same job can still be printed.
    fReport.PrintLabel("Typed name", "");
    ASSERT_EQ(fPrinter.fJobs.size(), 1u);
    // The name is matched in any case, and the job gets the installed spelling, not the configured
    // one.
    EXPECT_EQ(fPrinter.fJobs[0].fsPrinter, "LABELWRITER");
    EXPECT_EQ(fPrinter.fJobs[0].fsTitle, "Tevrin Error Report");
    // Only the braces of the inserted error text are escaped; those of the template stay as RTF
    // groups.
    EXPECT_EQ(fPrinter.fJobs[0].fText, "{\\rtf1 Typed name: 1. Read version: Timeout \\{5 s\\}}");
    EXPECT_FLOAT_EQ(fPrinter.fJobs[0].fPaper.FMarginBottom, 40.0f);
    EXPECT_EQ(fReport.FsOperatorName, "Typed name");
}

} // namespace
