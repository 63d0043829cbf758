// The System function Print: its eight values checked at load time, the
// template printed with variables and dates expanded, and the failures of a
// run (printer gone, printing error) concluding the step as failed.

#include "FakeLabelPrinter.h"
#include "SysTestSupport.h"
#include "TestSupport.h"

#include "devices/system/DeviceSys.h"
#include "devices/system/SysCommon.h"
#include "engine/Job.h"
#include "foundation/CodePage.h"
#include "foundation/FileNames.h"

#include <QDate>
#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <ostream>

namespace {

// --- load-time checks -----------------------------------------------------------

struct TInitRow {
    const char *fsName;
    const char *fsParameters; // %T: the template's full name
    const char *fsError; // empty: the line binds
};

// gtest finds this overload through the type's namespace and prints the row's name in place of its
// raw bytes, so it has to stay beside TInitRow.
void PrintTo(const TInitRow &aRow, std::ostream *aOut)
{
    *aOut << aRow.fsName;
}

// Binds one Print line per row and never runs it. The device is declared last and so destroyed
// first, while the fake printer and the folder still exist.
class PrintInitTest : public ::testing::TestWithParam<TInitRow>
{
protected:
    void SetUp() override
    {
        // A fatal failure here keeps gtest from running the test body.
        ASSERT_TRUE(FDir.isValid());
        fsTemplate = FDir.filePath("label.rtf");
        // Print looks for its template while it binds, so the file has to exist before Init; the
        // template_missing row shows what happens otherwise.
        ASSERT_TRUE(TestSupport::WriteFile(fsTemplate, "{\\rtf1 x}"));
    }
    QTemporaryDir FDir;
    QString fsTemplate;
    TFakeLabelPrinter fPrinter;
    TDeviceSys fDevice;
};

TEST_P(PrintInitTest, ChecksItsValues)
{
    const TInitRow &row = GetParam();
    const QString parameters = QString::fromUtf8(row.fsParameters).replace("%T", fsTemplate);
    TCommand *factory = fDevice.Command("Print");
    ASSERT_NE(factory, nullptr);
    // A row without an error text takes the success path. The values expected there are literals
    // of the all_values row, so a second binding row with other values would fail.
    if (*row.fsError == 0) {
        TCommand *cmd = factory->Init("Print", parameters);
        // The cast gives null for a null command as well as for one of another class, so one
        // assertion covers both.
        auto *print = dynamic_cast<TCmdPrint *>(cmd);
        ASSERT_NE(print, nullptr);
        EXPECT_EQ(print->fsCaption, "Label");
        EXPECT_EQ(print->fsTemplateFile, fsTemplate);
        // The row writes "landscape" in lower case with blanks around it, and neither matters.
        EXPECT_EQ(print->fPaper->FOrientation, poLandscape);
        EXPECT_FLOAT_EQ(print->fPaper->FMarginLeft, 10.5f);
        EXPECT_FLOAT_EQ(print->fPaper->FMarginTop, 2.0f);
        EXPECT_FLOAT_EQ(print->fPaper->FMarginRight, 3.0f);
        EXPECT_FLOAT_EQ(print->fPaper->FMarginBottom, 4.0f);
        return;
    }
    try {
        factory->Init("Print", parameters);
        // FAIL returns from the test and does not throw, so the handler below cannot take it for
        // the expected error.
        FAIL() << "no error";
    } catch (const std::exception &e) {
        const auto *coded = dynamic_cast<const EMsg *>(&e);
        // An EMsg keeps its number apart from its text, so the two are joined as the rows write
        // them: "Unknown printer orientation "Upright"! ID: 11811E:0". Other exceptions, such as
        // the one for the margin "wide", are compared by their message alone.
        const QString text = coded ? coded->Text() + " ID: " + coded->MsgNo() : SysCmd::ErrorMessage(e);
        EXPECT_EQ(text, QString::fromUtf8(row.fsError).replace("%T", fsTemplate));
    }
}

// A full line has eight values, index 0 to 7: caption, template, printer, orientation, then the
// left, top, right and bottom margins. With seven values the read of index 7 fails. The row names
// become part of the test names, so they must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Rows, PrintInitTest,
    ::testing::Values(TInitRow { "all_values", "\"Label\"; %T; labelwriter; landscape ; 10.5; 2; 3; 4", "" },
        TInitRow {
            "seven_values", "\"Label\"; %T; LabelWriter; Portrait; 1; 2; 3", "Invalid csv index 7 to list count 7!" },
        TInitRow { "template_missing", "\"Label\"; %T.gone; LabelWriter; Portrait; 1; 2; 3; 4",
            "File not found: \"%T.gone\" ID: 02010A:0" },
        TInitRow { "printer_unknown", "\"Label\"; %T; Office; Portrait; 1; 2; 3; 4",
            "Printer \"Office\" not found! ID: 118114:0" },
        TInitRow { "orientation_unknown", "\"Label\"; %T; LabelWriter; Upright; 1; 2; 3; 4",
            "Unknown printer orientation \"Upright\"! ID: 11811E:0" },
        TInitRow { "margin_not_a_number", "\"Label\"; %T; LabelWriter; Portrait; 1; wide; 3; 4",
            "'wide' is not a valid floating point value" }),
    [](const auto &aInfo) { return std::string(aInfo.param.fsName); });

// --- page rectangle ---------------------------------------------------------------

TEST(RichEditPaperTest, MarginsBecomePrinterPixelsLessTheOffset)
{
    TRichEditPaper paper;
    // Margins are in millimetres. Right and bottom lose the offset too, since pixels count from
    // the printable corner: the result is 186, 176, 4674, 6720.
    paper.FMarginLeft = paper.FMarginTop = paper.FMarginRight = paper.FMarginBottom = 10;
    // A4 at 600 dpi with a printable area 50 and 60 pixels in from the edges.
    const TPrinterMetrics metrics { 600, 600, 50, 60, 4960, 7016 };
    // 10 / 25.4 * 600 = 236.2
    EXPECT_EQ(paper.PageRect(metrics), (TPageRect { 236 - 50, 236 - 60, 4960 - 236 - 50, 7016 - 236 - 60 }));
    paper.FMarginLeft = 0;
    paper.FMarginBottom = 25.4f;
    // Different resolutions across and down expose swapped axes: the right margin of 10 mm is 118
    // pixels at 300 dpi, the top one 236 at 600 dpi. The bottom margin of 25.4 mm is one inch, so
    // 600 pixels.
    const TPrinterMetrics mixed { 300, 600, 0, 0, 2480, 7016 };
    EXPECT_EQ(paper.PageRect(mixed), (TPageRect { 0, 236, 2480 - 118, 7016 - 600 }));
}

// --- running ---------------------------------------------------------------------

class PrintRunTest : public ::testing::Test
{
protected:
    // Writes the template first, because loading the program already checks that it exists. A step
    // ahead of Print sets Mode to Auto, which gives %Mode its value in the template.
    bool Load(const QByteArray &aTemplate, const QString &aPrinter = "labelwriter")
    {
        fsTemplate = fStation.Path("label.rtf");
        if (!TestSupport::WriteFile(fsTemplate, aTemplate))
            return false;
        return fStation.Load({ "Device.Create(SystemControl; Sys)", "Set(String; Mode)", "Test.Case(\"Main\")", "{",
            "Sys.AssignVariable(\"Set mode\"; Auto; Mode)",
            "Sys.Print(\"Error label\"; " + fsTemplate + "; " + aPrinter + "; Portrait; 1; 2; 3; 4)", "}" });
    }
    // Declared first, so it exists before the station is built and outlives it.
    TMsgCatcher fMsgs;
    TFakeLabelPrinter fPrinter;
    TStation fStation;
    QString fsTemplate;
};

TEST_F(PrintRunTest, PrintsTheTemplateWithVariablesThenDates)
{
    ASSERT_TRUE(Load("{\\rtf1 Mode=%Mode Day=%DD.%MM.%YYYY \\'e4}"));
    ASSERT_TRUE(fStation.Run());
    EXPECT_EQ(fStation.Image("Error label"), siDone);
    // Stops the test before the first job is accessed when nothing was printed.
    ASSERT_EQ(fPrinter.fJobs.size(), 1u);
    const TPrintedJob &job = fPrinter.fJobs[0];
    // The program says "labelwriter", so the name is matched without case and the job does not
    // simply repeat the program's spelling.
    EXPECT_EQ(job.fsPrinter, "LabelWriter");
    EXPECT_EQ(job.fsTitle, "Error label");
    // "%Mode" is the variable, not the month followed by "ode".
    EXPECT_EQ(job.fText, "{\\rtf1 Mode=Auto Day=" + QDate::currentDate().toString("dd.MM.yyyy").toLatin1() + " \\'e4}");
    EXPECT_FLOAT_EQ(job.fPaper.FMarginTop, 2.0f);
    EXPECT_FALSE(fMsgs.Containing(eDebug, "TCmdPrint.Execute: ").isEmpty());
}

TEST_F(PrintRunTest, TemplateWithByteOrderMarkIsUnicode)
{
    // The literal is split before the "e" because a hex escape takes in every hex digit that
    // follows it. C3 BC and C3 9F are the UTF-8 forms of two letters that the job holds as the
    // single bytes FC and DF; the leading mark is dropped.
    ASSERT_TRUE(Load("\xEF\xBB\xBF{\\rtf1 Gr\xC3\xBC\xC3\x9F"
                     "e}"));
    ASSERT_TRUE(fStation.Run());
    ASSERT_EQ(fPrinter.fJobs.size(), 1u);
    // Printed in the 8-bit code page the template would have had on Windows.
    EXPECT_EQ(fPrinter.fJobs[0].fText,
        "{\\rtf1 Gr\xFC\xDF"
        "e}");
}

struct TRunFailureRow {
    const char *fsName;
    bool fbPrinterGone;
    bool fbTemplateGone;
    const char *fsFailWith;
    // Level at which the failure text must also appear among the messages.
    TMsgTypeId fLevel;
    const char *fsError;
};

void PrintTo(const TRunFailureRow &aRow, std::ostream *aOut)
{
    *aOut << aRow.fsName;
}

// PrintRunTest already derives from testing::Test, so just the parameter interface is added;
// TestWithParam would bring in a second Test base.
class PrintRunFailureTest : public PrintRunTest, public ::testing::WithParamInterface<TRunFailureRow>
{
};

TEST_P(PrintRunFailureTest, FailsTheStepWithItsReason)
{
    const TRunFailureRow &row = GetParam();
    // Loading must succeed with printer and template in place. They are taken away afterwards, so
    // the failure belongs to the run and not to the load-time checks.
    ASSERT_TRUE(Load("{\\rtf1 x}"));
    if (row.fbPrinterGone)
        fPrinter.fInstalled.clear();
    if (row.fbTemplateGone) {
        ASSERT_TRUE(QFile::remove(fsTemplate));
    }
    fPrinter.fsFailWith = row.fsFailWith;
    // Run returns true although the step fails; the failure shows in the step's image and error
    // text.
    ASSERT_TRUE(fStation.Run());
    const QString expected = QString::fromUtf8(row.fsError).replace("%T", fsTemplate);
    EXPECT_EQ(fStation.Image("Error label"), siFailed);
    EXPECT_EQ(fStation.ErrorText("Error label"), expected);
    EXPECT_TRUE(fMsgs.Has(row.fLevel, expected)) << fMsgs.Texts(row.fLevel).join("\n").toStdString();
    EXPECT_TRUE(fPrinter.fJobs.empty());
}

// A missing printer is reported by itself, as an error. What fails later is fatal and gets the
// prefix "Printing failed with error: ", and the template's message keeps its number on a second
// line.
INSTANTIATE_TEST_SUITE_P(Rows, PrintRunFailureTest,
    ::testing::Values(TRunFailureRow { "printer_gone", true, false, "", eError, "Printer \"labelwriter\" not found!" },
        TRunFailureRow { "printing_error", false, false, "Paper jam", eFatal, "Printing failed with error: Paper jam" },
        TRunFailureRow { "template_gone", false, true, "", eFatal,
            "Printing failed with error: Template file not found: %T\r\nID: 11810A:0" }),
    [](const auto &aInfo) { return std::string(aInfo.param.fsName); });

} // namespace
