// A QPrinter on the "PDF" queue sends its pages through CUPS, and they arrive
// as a PDF in the queue's output folder with their text and page size.

#include "CupsTestSupport.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QPainter>
#include <QPrinter>
#include <QPrinterInfo>
#include <QRegularExpression>

#include <memory>

namespace {

using CupsTest::RunTool;

class CupsPrintTest : public CupsTest::TPdfQueueTest
{
protected:
    // The same number as first and last page limits the output to one page, and "-" sends the text
    // to standard output. simplified() turns line and page breaks into single blanks, so the
    // layout does not affect the comparison.
    QString PageText(int aPage) const
    {
        const QString page = QString::number(aPage);
        return RunTool("pdftotext", { "-f", page, "-l", page, fsOutput, "-" }).Output.simplified();
    }

    // Without a match the size is invalid, -1 by -1, which fails the comparison with the paper.
    QSizeF PageSizePoints() const
    {
        const QRegularExpressionMatch m = QRegularExpression("Page size:\\s+([0-9.]+) x ([0-9.]+) pts")
                                              .match(RunTool("pdfinfo", { fsOutput }).Output);
        return m.hasMatch() ? QSizeF(m.captured(1).toDouble(), m.captured(2).toDouble()) : QSizeF();
    }
};

TEST_F(CupsPrintTest, TwoPagesArriveAsPdfWithTheirText)
{
    const QPrinterInfo info = QPrinterInfo::printerInfo("PDF");
    ASSERT_FALSE(info.isNull()) << "Qt does not list the queue PDF";
    QPrinter printer(info, QPrinter::HighResolution);
    // In PDF format Qt would write a file itself and the job would never reach CUPS.
    ASSERT_EQ(printer.outputFormat(), QPrinter::NativeFormat);
    ASSERT_EQ(printer.printerName(), QStringLiteral("PDF"));
    printer.setDocName("Tevrin printer test");
    // Taken in points, the unit in which pdfinfo reports the page size.
    const QSizeF paper = printer.pageLayout().fullRect(QPageLayout::Point).size();

    QPainter painter;
    ASSERT_TRUE(painter.begin(&printer));
    QFont font = painter.font();
    font.setPointSize(14);
    painter.setFont(font);
    // The painter works in device pixels, so the area is computed at the printer's resolution.
    const QRect area = printer.pageLayout().paintRectPixels(printer.resolution());
    painter.drawText(area, Qt::AlignLeft | Qt::AlignTop, "First page through CUPS");
    ASSERT_TRUE(printer.newPage());
    painter.drawText(area, Qt::AlignLeft | Qt::AlignTop, "Second page {brace} 0B210A");
    // Ending the painter completes the job, so this must come before the wait below.
    ASSERT_TRUE(painter.end());

    ASSERT_TRUE(TestSupport::WaitFor([&] { return Pages() > 0; }, std::chrono::seconds(60)))
        << "no complete PDF at " << fsOutput.toStdString()
        << "; queue: " << RunTool("lpstat", { "-l", "-p", "PDF" }).Output.toStdString();
    EXPECT_EQ(Pages(), 2);
    EXPECT_EQ(PageText(1), QStringLiteral("First page through CUPS"));
    EXPECT_EQ(PageText(2), QStringLiteral("Second page {brace} 0B210A"));
    const QSizeF size = PageSizePoints();
    // One point, 1/72 inch, is allowed for rounding.
    EXPECT_NEAR(size.width(), paper.width(), 1.0);
    EXPECT_NEAR(size.height(), paper.height(), 1.0);
    EXPECT_TRUE(RunTool("pdfinfo", { fsOutput }).Output.contains("Tevrin printer test"));
}

} // namespace
