#pragma once

// What the dialog and label tests share: readable texts in failures, a
// printer list of our own, and a look at the PDF pages a label produced.

#include "definition/PrintersOnline.h"

#include <QPointF>
#include <QProcess>
#include <QRegularExpression>
#include <QSizeF>
#include <QString>
#include <QStringList>

#include <ostream>
#include <vector>

inline void PrintTo(const QString &aText, std::ostream *aOut)
{
    *aOut << '"' << aText.toStdString() << '"';
}

class TListedPrinters : public TPrinterSource
{
public:
    explicit TListedPrinters(std::vector<TPrinterStatus> *aList)
        : FList(aList)
    {
    }
    std::vector<TPrinterStatus> Printers() override { return *FList; }

private:
    std::vector<TPrinterStatus> *FList;
};

namespace PdfPages {

inline QString Run(const QString &aProgram, const QStringList &aArguments)
{
    QProcess process;
    process.start(aProgram, aArguments);
    if (!process.waitForFinished(30000))
        return QString();
    return QString::fromUtf8(process.readAllStandardOutput());
}

// The text of every page, laid out as on the page.
inline QString Text(const QString &aPdf)
{
    return Run(QStringLiteral("pdftotext"), { QStringLiteral("-layout"), aPdf, QStringLiteral("-") });
}

// Page size in points (1/72 inch) of the first page.
inline QSizeF PageSize(const QString &aPdf)
{
    const QString info = Run(QStringLiteral("pdfinfo"), { aPdf });
    const QRegularExpressionMatch m
        = QRegularExpression(QStringLiteral("Page size:\\s+([0-9.]+) x ([0-9.]+) pts")).match(info);
    return m.hasMatch() ? QSizeF(m.captured(1).toDouble(), m.captured(2).toDouble()) : QSizeF();
}

inline int PageCount(const QString &aPdf)
{
    const QString info = Run(QStringLiteral("pdfinfo"), { aPdf });
    const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("Pages:\\s+(\\d+)")).match(info);
    return m.hasMatch() ? m.captured(1).toInt() : 0;
}

// The top-left corner, in points, of the first word with that text.
inline QPointF WordPosition(const QString &aPdf, const QString &aWord)
{
    const QString boxes = Run(QStringLiteral("pdftotext"), { QStringLiteral("-bbox"), aPdf, QStringLiteral("-") });
    const QRegularExpression word(QStringLiteral("<word xMin=\"([0-9.]+)\" yMin=\"([0-9.]+)\"[^>]*>%1</word>")
                                      .arg(QRegularExpression::escape(aWord)));
    const QRegularExpressionMatch m = word.match(boxes);
    return m.hasMatch() ? QPointF(m.captured(1).toDouble(), m.captured(2).toDouble()) : QPointF(-1, -1);
}

} // namespace PdfPages

#include "foundation/Msg.h"

// Collects the texts of every message of one level while it lives.
class TMsgLines
{
public:
    explicit TMsgLines(TMsgTypeId aType)
    {
        TMsgClass::ReleaseSingleton();
        TMsgClass::Instance()->OnNewMsg = [this, aType](void *, TMsgId aId, const QString &aText) {
            if (TMsgTypeId(aId.TypeNo()) == aType)
                fLines << aText;
        };
    }
    ~TMsgLines() { TMsgClass::ReleaseSingleton(); }
    QStringList fLines;
};
