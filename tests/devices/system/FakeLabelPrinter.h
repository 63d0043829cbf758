/*
 * Constructing the fake installs it as the current label printer, and destroying it leaves none
 * installed, so it has to live as long as the code that prints and there should be one at a time.
 * Printer names match in any letter case and come back as installed, or empty if unknown.
 */
#pragma once

// A printing service that records its jobs instead of printing, with a list
// of installed printers the test changes at will.

#include "devices/system/PrintCommand.h"

#include <QStringList>

#include <vector>

struct TPrintedJob {
    QString fsPrinter;
    QString fsTitle;
    QByteArray fText;
    TRichEditPaper fPaper;
};

class TFakeLabelPrinter : public TLabelPrinter
{
public:
    TFakeLabelPrinter() { TLabelPrinter::SetCurrent(this); }
    ~TFakeLabelPrinter() override { TLabelPrinter::SetCurrent(nullptr); }

    QString FindPrinter(const QString &sName) override
    {
        for (const QString &name : fInstalled)
            if (name.compare(sName, Qt::CaseInsensitive) == 0)
                return name;
        return QString();
    }
    void PrintRichText(const QString &sPrinter, const QString &sTitle, const QByteArray &aRichText,
        const TRichEditPaper &aPaper) override
    {
        // A set failure text throws before the job is recorded.
        if (!fsFailWith.isEmpty())
            throw Exception(fsFailWith);
        fJobs.push_back({ sPrinter, sTitle, aRichText, aPaper });
    }

    QStringList fInstalled { QStringLiteral("LabelWriter") };
    QString fsFailWith;
    std::vector<TPrintedJob> fJobs;
};
