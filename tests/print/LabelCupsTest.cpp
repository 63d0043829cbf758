// An error label through the Qt printing service to the "PDF" queue of the
// test run's CUPS server: the queue is found by any spelling of its name and
// the label arrives as a one-page PDF with its text.

#include "CupsTestSupport.h"
#include "TestSupport.h"

#include "print/LabelPrinter.h"

#include <QDir>
#include <QFile>
#include <QPrinterInfo>
#include <QRegularExpression>

#include <memory>

namespace {

using CupsTest::RunTool;

using LabelCupsTest = CupsTest::TPdfQueueTest;

TEST_F(LabelCupsTest, ALabelArrivesAsPdfWithItsText)
{
    TQtLabelPrinter printer;
    ASSERT_EQ(printer.FindPrinter("pdf"), QStringLiteral("PDF"))
        << QPrinterInfo::availablePrinterNames().join(", ").toStdString();
    // A stopped queue and one that refuses jobs are not installed printers.
    EXPECT_EQ(printer.FindPrinter("Stopped"), QString());
    EXPECT_EQ(printer.FindPrinter("Rejecting"), QString());

    TRichEditPaper paper;
    paper.FMarginLeft = paper.FMarginTop = 10;
    printer.PrintRichText("PDF", "Tevrin Error Report",
        "{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}\\f0\\fs24 Label through CUPS\\par {\\b Housing} scratched\\par}", paper);

    ASSERT_TRUE(TestSupport::WaitFor([&] { return Pages() > 0; }, std::chrono::seconds(60)))
        << "no complete PDF at " << fsOutput.toStdString()
        << "; queue: " << RunTool("lpstat", { "-l", "-p", "PDF" }).Output.toStdString();
    EXPECT_EQ(Pages(), 1);
    EXPECT_EQ(RunTool("pdftotext", { fsOutput, "-" }).Output.simplified(),
        QStringLiteral("Label through CUPS Housing scratched"));
    EXPECT_TRUE(RunTool("pdfinfo", { fsOutput }).Output.contains("Tevrin Error Report"));
}

} // namespace
