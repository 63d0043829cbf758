// Error labels printed to PDF through the Qt printing service: every
// placeholder on the page, the margins where the text starts, orientation,
// long templates over several pages. A job through the CUPS server of the
// test run is in tests/print (LabelCupsTest).

#include "DialogTestSupport.h"
#include "RaisesCheck.h"
#include "TestSupport.h"

#include "devices/system/ErrorReportData.h"
#include "engine/Job.h"
#include "engine/TestTree.h"
#include "foundation/Msg.h"
#include "foundation/StringUtils.h"
#include "print/LabelPrinter.h"
#include "variables/VariableManager.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QPrinter>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

class TReportWithoutWindow : public TErrorReport
{
protected:
    void ShowReport() override { }
};

class LabelPrintTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(FDir.isValid());
        fsPdf = FDir.filePath("label.pdf");
        fPrinter.fsPdfOutput = fsPdf;
        TLabelPrinter::SetCurrent(&fPrinter);
    }
    void TearDown() override
    {
        TLabelPrinter::SetCurrent(nullptr);
        TVariableManager::InstanceRelease();
    }
    void Configure(const QByteArray &aTemplate, const QString &aPaper = "Portrait; 10; 15; 10; 10")
    {
        const QString name = FDir.filePath("label.rtf");
        ASSERT_TRUE(TestSupport::WriteFile(name, aTemplate));
        fReport.Init("ErrorReport; " + name + "; labelwriter; " + aPaper);
    }

    QTemporaryDir FDir;
    QString fsPdf;
    std::vector<TPrinterStatus> fPrinters { { "LabelWriter", true, {} }, { "Stopped", false, {} } };
    TQtLabelPrinter fPrinter { std::make_unique<TListedPrinters>(&fPrinters) };
    TReportWithoutWindow fReport;
};

TEST_F(LabelPrintTest, EveryPlaceholderOnThePage)
{
    TVariableManager::Instance()->SetValue("Mode", "Auto");
    Configure("{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fswiss Arial;}}\\pard\\f0\\fs20 "
              "Label %FILEINFO V%FILEVERSION\\par File %FILENAME\\par Operator %OPERATOR\\par "
              "Function %FUNCTION\\par Error %ERRORTEXT\\par Remark %REMARK\\par Printed %DATE Mode %Mode\\par}");
    fReport.FsFileInfo = "Board {A}";
    fReport.FsFileVersion = "1.2";
    fReport.FsFileName = "/srv/tvd/board.tvd";
    fReport.FsTestFunction = "2.1. Read version";
    fReport.FsErrorText = "Expected \"{ok}\" got \\ 50%Mode";
    fReport.PrintLabel(QString::fromUtf8("Jürgen"), "first line\nsecond line");

    const QStringList lines = PdfPages::Text(fsPdf).split('\n');
    auto has = [&](const QString &aLine) { return lines.contains(aLine); };
    EXPECT_TRUE(has("Label Board {A} V1.2")) << lines.join("\n").toStdString();
    EXPECT_TRUE(has("File /srv/tvd/board.tvd"));
    EXPECT_TRUE(has(QString::fromUtf8("Operator Jürgen")));
    EXPECT_TRUE(has("Function 2.1. Read version"));
    // Braces, backslash and "%" of an inserted text print as they are.
    EXPECT_TRUE(has("Error Expected \"{ok}\" got \\ 50%Mode"));
    // Two lines of remark are two paragraphs.
    EXPECT_TRUE(has("Remark first line"));
    EXPECT_TRUE(has("second line"));
    // The date as the date placeholders write it, and the variable Mode
    // rather than the month followed by "ode".
    const QString today = ExpandDateTimePlaceholders("%DATE", QDateTime::currentDateTime());
    EXPECT_TRUE(has("Printed " + today + " Mode Auto")) << lines.join("\n").toStdString();
}

TEST_F(LabelPrintTest, TextStartsAtTheMargins)
{
    Configure("{\\rtf1\\ansi{\\fonttbl{\\f0\\fswiss Arial;}}\\f0\\fs20 Corner\\par}", "Portrait; 10; 15; 10; 10");
    fReport.PrintLabel("Tester", "");
    const QPointF corner = PdfPages::WordPosition(fsPdf, "Corner");
    // 10 mm = 28.35 pt in from the left; the line starts 15 mm = 42.5 pt
    // from the top and its first glyph a little lower.
    EXPECT_NEAR(corner.x(), 28.35, 1.5);
    EXPECT_GE(corner.y(), 41.5);
    EXPECT_LE(corner.y(), 47.0);
    EXPECT_EQ(PdfPages::PageCount(fsPdf), 1);
}

TEST_F(LabelPrintTest, LandscapeTurnsThePage)
{
    Configure("{\\rtf1 Sideways\\par}", "landscape; 5; 5; 5; 5");
    fReport.PrintLabel("Tester", "");
    const QSizeF page = PdfPages::PageSize(fsPdf);
    EXPECT_GT(page.width(), page.height());
    EXPECT_TRUE(PdfPages::Text(fsPdf).contains("Sideways"));
}

TEST_F(LabelPrintTest, LongTemplateContinuesOnTheNextPage)
{
    QByteArray rtf = "{\\rtf1\\fs24 ";
    for (int i = 1; i <= 120; ++i)
        rtf += "Row" + QByteArray::number(i) + "\\par ";
    Configure(rtf + "}");
    fReport.PrintLabel("Tester", "");
    EXPECT_GE(PdfPages::PageCount(fsPdf), 2);
    const QString text = PdfPages::Text(fsPdf);
    EXPECT_TRUE(text.contains("Row1\n"));
    EXPECT_TRUE(text.contains("Row120"));
}

TEST_F(LabelPrintTest, PrinterMatchesWithoutLetterCaseAndOnlyWhenOnline)
{
    EXPECT_EQ(fPrinter.FindPrinter("LABELWRITER"), "LabelWriter");
    EXPECT_EQ(fPrinter.FindPrinter("Stopped"), "");
    EXPECT_EQ(fPrinter.FindPrinter("Office"), "");
}

TEST_F(LabelPrintTest, MarginsThatLeaveNoRoomFail)
{
    Configure("{\\rtf1 x}", "Portrait; 150; 10; 150; 10");
    ASSERT_TRUE(
        TestSupport::Raises([&] { fReport.PrintLabel("Tester", ""); }, "The margins leave no room on the page"));
}

// --- a real queue --------------------------------------------------------------------

} // namespace
