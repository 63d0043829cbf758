#pragma once

// Printing rich-text labels through Qt PrintSupport: CUPS printers (or a
// PDF file), the text drawn with QPainter inside the page rectangle that the
// margins leave. QTextDocument::print is not used: it adds margins and page
// numbers of its own.

#include "definition/PrintersOnline.h"
#include "devices/system/PrintCommand.h"

#include <QStringList>

#include <memory>

class QPrinter;

// Draws the rich text on an open printer (any output format) with the
// paper's orientation and margins, as many pages as it needs; returns the
// reader's warnings. Raises when the printer cannot start or the margins
// leave no room.
QStringList PrintRichTextOn(QPrinter &aPrinter, const QByteArray &aRichText, const TRichEditPaper &aPaper);

class TQtLabelPrinter : public TLabelPrinter
{
public:
    // aSource null: the system's printers (CUPS).
    explicit TQtLabelPrinter(std::unique_ptr<TPrinterSource> aSource = nullptr);
    ~TQtLabelPrinter() override;

    QString FindPrinter(const QString &sName) override;
    void PrintRichText(const QString &sPrinter, const QString &sTitle, const QByteArray &aRichText,
        const TRichEditPaper &aPaper) override;

    // When set, every job is written to this PDF file instead of the
    // printer (tests, and stations that archive their labels).
    QString fsPdfOutput;

private:
    std::unique_ptr<TPrinterSource> FSource;
};
