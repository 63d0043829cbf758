#pragma once

// Label printing for tevrin-cli without loading Qt PrintSupport (and the
// Widgets it pulls in) at start-up: the print module is opened the first
// time a label printer or the printer list is asked for. Most runs print
// nothing and start without it.

#include "definition/PrintersOnline.h"
#include "devices/system/PrintCommand.h"

#include <memory>

class TLazyLabelPrinter : public TLabelPrinter
{
public:
    TLazyLabelPrinter();
    ~TLazyLabelPrinter() override;

    // Without the module no printer is found, as on a station without one.
    QString FindPrinter(const QString &sName) override;
    // Raises with the loader's reason when the module cannot be opened.
    void PrintRichText(const QString &sPrinter, const QString &sTitle, const QByteArray &aRichText,
        const TRichEditPaper &aPaper) override;

private:
    TLabelPrinter *Printer();
    std::unique_ptr<TLabelPrinter> FPrinter;
    QString FsError;
    bool fbTried = false;
};

class TLazySystemPrinters : public TPrinterSource
{
public:
    TLazySystemPrinters();
    ~TLazySystemPrinters() override;

    // Without the module the system lists no printer; the reason is logged.
    std::vector<TPrinterStatus> Printers() override;

private:
    std::unique_ptr<TPrinterSource> FSource;
    QString FsError;
    bool fbTried = false;
};
