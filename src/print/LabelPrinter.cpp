/*
 * Turns rich text into a print job. PrintRichText sets up the printer or PDF file, PrintRichTextOn
 * lays the text out for that device, and DrawPages paints it page by page into the rectangle
 * inside the margins. Set-up and job failures are raised as exceptions, while the reader's remarks
 * are returned and logged once the job has ended.
 */
#include "print/LabelPrinter.h"

#include "print/PrinterList.h"
#include "print/RtfReader.h"

#include <QAbstractTextDocumentLayout>
#include <QPainter>
#include <QPrinter>
#include <QTextDocument>
#include <QTextOption>

namespace {

TPrinterMetrics Metrics(const QPrinter &aPrinter)
{
    // With the full page as the painter's origin the printable area's
    // physical offset is already part of the coordinates.
    TPrinterMetrics metrics;
    metrics.DpiX = aPrinter.logicalDpiX();
    metrics.DpiY = aPrinter.logicalDpiY();
    metrics.Width = aPrinter.width();
    metrics.Height = aPrinter.height();
    return metrics;
}

void DrawPages(QPainter &aPainter, QPrinter &aPrinter, QTextDocument &aDocument, const TPageRect &aRect)
{
    const QSizeF body(aRect.Right - aRect.Left, aRect.Bottom - aRect.Top);
    aDocument.setPageSize(body);
    for (int page = 0; page < aDocument.pageCount(); ++page) {
        // Starting the painter has already opened the first page; a call there would put out a
        // blank one.
        if (page > 0)
            aPrinter.newPage();
        const qreal top = page * body.height();
        aPainter.save();
        aPainter.translate(aRect.Left, aRect.Top - top);
        aDocument.drawContents(&aPainter, QRectF(QPointF(0, top), body));
        aPainter.restore();
    }
}

} // namespace

QStringList PrintRichTextOn(QPrinter &aPrinter, const QByteArray &aRichText, const TRichEditPaper &aPaper)
{
    // Full page and orientation must be set before Metrics is read, because both change the width
    // and height from which PageRect works out the margins.
    aPrinter.setFullPage(true);
    aPrinter.setPageOrientation(aPaper.FOrientation == poLandscape ? QPageLayout::Landscape : QPageLayout::Portrait);
    const TPageRect rect = aPaper.PageRect(Metrics(aPrinter));
    if (rect.Right <= rect.Left || rect.Bottom <= rect.Top)
        throw Exception(QStringLiteral("The margins leave no room on the page"));
    QTextDocument document;
    // The layout measures fonts on the printer itself; with screen metrics the line heights and
    // page breaks would not suit its resolution.
    document.documentLayout()->setPaintDevice(&aPrinter);
    document.setDocumentMargin(0);
    // The rich-edit control printed with word wrap off: a line is as long
    // as its template made it.
    QTextOption option = document.defaultTextOption();
    option.setWrapMode(QTextOption::NoWrap);
    document.setDefaultTextOption(option);
    const QStringList warnings = ReadRtf(aRichText, document, aPrinter.logicalDpiY());
    QPainter painter;
    if (!painter.begin(&aPrinter))
        throw Exception(QStringLiteral("Printer \"%s\" cannot start the job"),
            { aPrinter.outputFileName().isEmpty() ? aPrinter.printerName() : aPrinter.outputFileName() });
    DrawPages(painter, aPrinter, document, rect);
    // Ending explicitly makes a failed job visible, which the painter's destructor could not
    // report.
    if (!painter.end())
        throw Exception(QStringLiteral("Printer \"%s\" did not finish the job"), { aPrinter.printerName() });
    return warnings;
}

TQtLabelPrinter::TQtLabelPrinter(std::unique_ptr<TPrinterSource> aSource)
    : FSource(std::move(aSource))
{
    if (!FSource)
        FSource = std::make_unique<TSystemPrinters>();
}

TQtLabelPrinter::~TQtLabelPrinter() = default;

// Ignores case but returns the printer's own spelling, which PrintRichText needs for its exact
// comparison. Printers that are offline count as not found, and the result is then empty.
QString TQtLabelPrinter::FindPrinter(const QString &sName)
{
    for (const TPrinterStatus &printer : FSource->Printers())
        if (printer.Online && printer.Name.compare(sName, Qt::CaseInsensitive) == 0)
            return printer.Name;
    return QString();
}

void TQtLabelPrinter::PrintRichText(
    const QString &sPrinter, const QString &sTitle, const QByteArray &aRichText, const TRichEditPaper &aPaper)
{
    QPrinter printer(QPrinter::HighResolution);
    if (fsPdfOutput.isEmpty()) {
        printer.setPrinterName(sPrinter);
        // The name is read back to make sure that the job goes to the requested printer and no
        // other.
        if (!printer.isValid() || printer.printerName() != sPrinter)
            throw Exception(QStringLiteral("Printer \"%s\" cannot be opened"), { sPrinter });
    } else {
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(fsPdfOutput);
    }
    printer.setDocName(sTitle);
    printer.setCreator(QStringLiteral("Tevrin"));
    for (const QString &warning : PrintRichTextOn(printer, aRichText, aPaper))
        TMsg::Warning(QStringLiteral("Label \"%s\": %s"), { sTitle, warning });
}
