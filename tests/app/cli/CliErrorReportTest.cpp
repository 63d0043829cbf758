// The error report in "tevrin-cli run": asked exactly when the window shows
// its dialog, answered by a remark line with "<End>" and "<Print>", and
// closed when no answer is left. A configured report names a printer that
// must exist, so these tests run against the test run's CUPS server.

#include "../../print/CupsTestSupport.h"
#include "CliRun.h"
#include "ErrorReportCases.h"
#include "TestSupport.h"

#include <QRegularExpression>
#include <QTemporaryDir>

namespace {

using CupsTest::RunTool;
using namespace ErrorReportCases;

using TCliRun = CliRun::TResult;

// Lets definitions fail on purpose and compares the questions asked, the log and the final tree
// with what the dialog would have led to. The fixture writes label, settings, definition and
// answers to one temporary directory, Run starts the program on them, and TreeOf and Unanswered
// pick their parts from the output lines. The fixture is a template over two CUPS base classes, as
// only the print tests need the output file of the "PDF" queue. Every run turns "--end-on-failure"
// off, so that the report's answer decides whether the steps after a failure are run.
QStringList TreeOf(const TCliRun &r)
{
    const qsizetype at = r.Lines.indexOf(QStringLiteral("--- tree"));
    return at < 0 ? QStringList() : r.Lines.mid(at + 1);
}

// The questions that found no answer, in the order asked.
QStringList Unanswered(const TCliRun &r)
{
    // Takes both levels, as a closed report is logged as Info and a dialog as Error. The short
    // match ends at the next quotation mark, so "Error report: 1.1. Voltage" is captured without
    // the ": the report is closed" that follows it.
    static const QRegularExpression missing(QStringLiteral("^(?:Info|Error): No operator answer left for \"(.*?)\""));
    QStringList questions;
    for (const QString &line : r.Lines)
        if (const QRegularExpressionMatch m = missing.match(line); m.hasMatch())
            questions << m.captured(1);
    return questions;
}

// Adds the label and the file helpers to a CUPS fixture. The temporary directory belongs to one
// test, so settings and answers do not reach the next one.
template <class TBase> class TCliReportTest : public TBase
{
protected:
    void SetUp() override
    {
        TBase::SetUp();
        // A skip or a fatal failure in the base SetUp returns from that function only, so it has
        // to be asked for here. The names need "this->" because the base class depends on the
        // template parameter.
        if (this->IsSkipped() || this->HasFatalFailure())
            return;
        ASSERT_TRUE(fTmp.isValid());
        fsLabel = fTmp.filePath("label.rtf");
        // The three fields are filled in when the label prints. Their order gives the text that
        // the print test compares.
        ASSERT_TRUE(TestSupport::WriteFile(fsLabel,
            "{\\rtf1\\ansi Operator %OPERATOR\\par Remark %REMARK\\par "
            "Error %ERRORTEXT\\par}"));
    }

    QString Write(const QString &aName, const QByteArray &aText)
    {
        // Returns the path even when writing failed; the EXPECT then marks the test as failed
        // without leaving it.
        const QString path = fTmp.filePath(aName);
        EXPECT_TRUE(TestSupport::WriteFile(path, aText));
        return path;
    }

    // The "Show Error Report dialog" setting as the window stores it.
    void StoreShowErrorReport(bool bOn)
    {
        // The file lies below the "config" directory that Run hands over, so it must be written
        // before the run. Tests that store nothing are still asked for the report, so the option
        // is on by default.
        Write("config/Orv Software Design/Tevrin2.conf", bOn ? "[General]\nsed=1\n" : "[General]\nsed=0\n");
    }

    TCliRun Run(const QStringList &aArgs) { return CliRun::Run(aArgs, fTmp.filePath("config")); }

    // A test case whose first step fails, a second case and a final case;
    // the report prints on "PDF".
    QString FailingDefinition()
    {
        // The cases are numbered 1 to 3 and their steps below them. 1 = 2 is false, so step 1.1
        // "Voltage" fails in each run. Sys.Beep has no title, which is why its tree lines end in a
        // blank, as in "done 1.2. ".
        return Write("fail.tvd",
            QStringLiteral("Set(FileInfo;\"Board\";\"3.2\")\n"
                           "Set(ErrorReport;%1;PDF;Portrait;10;10;10;10)\n"
                           "Device.Create(SystemControl;Sys)\n"
                           "Test.Case(\"A\")\n{\n"
                           "Sys.Evaluate(\"Voltage\";1 = 2)\n"
                           "Sys.Beep()\n}\n"
                           "Test.Case(\"B\")\n{\nSys.Beep()\n}\n"
                           "Test.Final(\"F\")\n{\nSys.Beep()\n}\n")
                .arg(fsLabel)
                .toUtf8());
    }

    QTemporaryDir fTmp;
    QString fsLabel;
};

using CliReportRulesTest = TCliReportTest<CupsTest::TCupsServerTest>;
using CliReportPrintTest = TCliReportTest<CupsTest::TPdfQueueTest>;

TEST_F(CliReportRulesTest, AskedExactlyWhenTheWindowWouldShowIt)
{
    for (const TCase &row : Cases()) {
        SCOPED_TRACE(row.Name);
        // In the rsOverrideOff rows the stored setting stays on, so that the command line option
        // has something to override.
        StoreShowErrorReport(row.Setup != rsOptionOff);
        QStringList args = { "run", "--end-on-failure", "off" };
        if (row.Setup == rsOverrideOff)
            args << "--error-report"
                 << "off";
        args << Write(QStringLiteral("%1.tvd").arg(row.Name),
            Definition(row, fsLabel, QStringLiteral("PDF")).join('\n').toUtf8());
        const TCliRun r = Run(args);
        // Switching the report off removes the question, not the failure, so the status is the
        // same in all rows.
        EXPECT_EQ(r.ExitCode, 1) << r.Lines.join('\n').toStdString();
        EXPECT_EQ(Unanswered(r), row.Questions) << r.Lines.join('\n').toStdString();
        EXPECT_EQ(TreeOf(r), RanTree(row));
        // A report without an answer is closed and must not count towards stopping the run.
        EXPECT_TRUE(r.Lines.filter("Process stopped by user").isEmpty());
        // Only the dialog's missing answer is an error; a closed report is not.
        EXPECT_EQ(r.Lines.filter(QRegularExpression("^Error: No operator answer")).size(), 1);
    }
}

TEST_F(CliReportRulesTest, ErrorReportOptionOnOverridesTheStoredSetting)
{
    StoreShowErrorReport(false);
    const TCliRun r = Run({ "run", "--end-on-failure", "off", "--error-report", "on", FailingDefinition() });
    // The question names the failed step by number and title, and there is one question for the
    // one failure.
    EXPECT_EQ(Unanswered(r), QStringList { "Error report: 1.1. Voltage" }) << r.Lines.join('\n').toStdString();
    EXPECT_TRUE(r.Lines.contains("Info: No operator answer left for \"Error report: 1.1. Voltage\": the report is "
                                 "closed"));
}

TEST_F(CliReportRulesTest, RemarkEndAndEmptyAnswer)
{
    // "<End>" leaves the rest of the tree as "not-run", the final case "3. F" included. The other
    // answers let the run go on with 1.2. Whether a remark stands before the tag makes no
    // difference to the tree.
    const struct {
        const char *name;
        const char *answer;
        QStringList tree;
    } rows[] = {
        { "remark_goes_on", "bad board",
            { "failed 1. A", "failed 1.1. Voltage", "done 1.2. ", "ok 2. B", "done 2.1. ", "ok 3. F", "done 3.1. " } },
        // "Stop Test Process": the run ends after the failed step.
        { "end_ends_the_process", "bad board<End>",
            { "failed 1. A", "failed 1.1. Voltage", "not-run 1.2. ", "not-run 2. B", "not-run 2.1. ", "not-run 3. F",
                "not-run 3.1. " } },
        { "end_without_remark", "<End>",
            { "failed 1. A", "failed 1.1. Voltage", "not-run 1.2. ", "not-run 2. B", "not-run 2.1. ", "not-run 3. F",
                "not-run 3.1. " } },
        { "empty_line_closes", "",
            { "failed 1. A", "failed 1.1. Voltage", "done 1.2. ", "ok 2. B", "done 2.1. ", "ok 3. F", "done 3.1. " } },
    };
    const QString file = FailingDefinition();
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        // The line feed turns the empty answer into an empty line, which is an answer. An empty
        // file would leave the question unanswered instead.
        const QString answers = Write("answers.txt", QByteArray(row.answer) + "\n");
        const TCliRun r = Run({ "run", "--end-on-failure", "off", "--answers", answers, file });
        EXPECT_EQ(r.ExitCode, 1) << r.Lines.join('\n').toStdString();
        // The answer is logged as it stands in the file, with its tags.
        EXPECT_TRUE(r.Lines.contains(QStringLiteral("Info: Operator answer \"%1\" to \"Error report: 1.1. Voltage\"")
                                         .arg(QString::fromUtf8(row.answer))))
            << r.Lines.join('\n').toStdString();
        // Shows that the report was closed by the answer and not for want of one.
        EXPECT_TRUE(Unanswered(r).isEmpty());
        EXPECT_TRUE(r.Lines.filter("Process stopped by user").isEmpty());
        EXPECT_EQ(TreeOf(r), row.tree);
    }
}

TEST_F(CliReportPrintTest, PrintAnswerPrintsTheLabelWithOperatorRemarkAndError)
{
    // The tag may stand inside the remark and is cut out: "Scratched <Print>housing" is printed as
    // "Scratched housing".
    const QString answers = Write("answers.txt", "Scratched <Print>housing\n");
    const TCliRun r
        = Run({ "run", "--end-on-failure", "off", "--operator", "Ann", "--answers", answers, FailingDefinition() });
    EXPECT_EQ(r.ExitCode, 1) << r.Lines.join('\n').toStdString();
    // The failed step's messages are the only errors: the label printed.
    EXPECT_EQ(r.Lines.filter(QRegularExpression("^Error: ")),
        (QStringList { "Error: Expression is false or evaluation failed: 1 = 2!",
            "Error: Failure occured in test case \"1.1. Voltage\"" }))
        << r.Lines.join('\n').toStdString();
    // The queue writes its file on its own time, possibly after the program has ended, so the test
    // waits up to 60 seconds for a complete PDF.
    ASSERT_TRUE(TestSupport::WaitFor([&] { return Pages() > 0; }, std::chrono::seconds(60)))
        << "no complete PDF at " << fsOutput.toStdString() << "\n"
        << r.Lines.join('\n').toStdString();
    EXPECT_EQ(Pages(), 1);
    // simplified turns line breaks into single blanks, so the lines of the label compare as one
    // string. The label has its own wording, "Expression is false: 1 = 2!", which is shorter than
    // the log line checked above.
    EXPECT_EQ(RunTool("pdftotext", { fsOutput, "-" }).Output.simplified(),
        QStringLiteral("Operator Ann Remark Scratched housing Error Expression is false: 1 = 2!"));
    // The report closes after printing and the run goes on.
    EXPECT_EQ(TreeOf(r),
        (QStringList {
            "failed 1. A", "failed 1.1. Voltage", "done 1.2. ", "ok 2. B", "done 2.1. ", "ok 3. F", "done 3.1. " }));
}

TEST_F(CliReportPrintTest, PrintFailureIsLoggedAndTheReportClosed)
{
    // The first step takes the label template away, so Print fails when the
    // report is answered.
    const QString remove = Write("remove-label.sh", QStringLiteral("#!/bin/sh\nrm -f '%1'\n").arg(fsLabel).toUtf8());
    // The step starts the script as a program, so its owner needs the right to execute it.
    QFile::setPermissions(remove, QFile::permissions(remove) | QFileDevice::ExeOwner);
    // arg with two values replaces %1 and %2 in one pass, so a percent sign in the first path
    // cannot be taken for a place marker.
    const QString file = Write("gone.tvd",
        QStringLiteral("Set(ErrorReport;%1;PDF;Portrait;10;10;10;10)\n"
                       "Device.Create(SystemControl;Sys)\n"
                       "Test.Case(\"A\")\n{\n"
                       "Sys.Execute(\"Remove label\"; %2; ; ; 10000)\n"
                       "Sys.Evaluate(\"Voltage\";1 = 2)\n"
                       "Sys.Beep()\n}\n")
            .arg(fsLabel, remove)
            .toUtf8());
    const TCliRun r = Run({ "run", "--end-on-failure", "off", "--operator", "Ann", "--answers",
        Write("answers.txt", "<Print>note\n"), file });
    EXPECT_EQ(r.ExitCode, 1) << r.Lines.join('\n').toStdString();
    // The failed print adds an error line to the log but leaves the tree alone: 1.3 below is still
    // "done".
    EXPECT_TRUE(r.Lines.contains(QStringLiteral("Error: Error label template file not found: %1").arg(fsLabel)))
        << r.Lines.join('\n').toStdString();
    EXPECT_EQ(TreeOf(r), (QStringList { "failed 1. A", "ok 1.1. Remove label", "failed 1.2. Voltage", "done 1.3. " }));
    // No label may have come out of the queue.
    EXPECT_FALSE(QFile::exists(fsOutput));
}

} // namespace
