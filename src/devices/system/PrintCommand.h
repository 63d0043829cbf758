#pragma once

// Printing rich-text templates: the paper (printer, orientation, margins in
// millimetres), the printing service the program installs, and the System
// function "Print". The service lives above this library (it needs Qt
// PrintSupport); without one no printer is installed, so Print lines and
// error report configurations fail with "Printer ... not found!".

#include "engine/Command.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>

enum EPrintOrientation : std::uint8_t {
    poPortrait = 0,
    poLandscape = 1,
};

class TRichEditPaper;

class TLabelPrinter
{
public:
    virtual ~TLabelPrinter() = default;

    // The installed printer's name as the system spells it, the letter case
    // of sName ignored; empty when no usable printer has that name.
    virtual QString FindPrinter(const QString &sName) = 0;
    // Prints the rich text (8-bit bytes) on sPrinter with the paper's
    // orientation and margins; raises with the reason when it cannot.
    virtual void PrintRichText(
        const QString &sPrinter, const QString &sTitle, const QByteArray &aRichText, const TRichEditPaper &aPaper)
        = 0;

    // The program's service; null (the default) when none is installed.
    static TLabelPrinter *Current();
    static void SetCurrent(TLabelPrinter *aPrinter);
};

// Where the text goes on a page, in printer pixels relative to the
// printable area's origin.
struct TPageRect {
    int Left = 0;
    int Top = 0;
    int Right = 0;
    int Bottom = 0;
    bool operator==(const TPageRect &) const = default;
};

struct TPrinterMetrics {
    int DpiX = 0;
    int DpiY = 0;
    int OffsetX = 0; // physical offset of the printable area
    int OffsetY = 0;
    int Width = 0; // page in pixels
    int Height = 0;
};

class TRichEditPaper
{
public:
    int FOrientation = poPortrait;
    float FMarginLeft = 0;
    float FMarginTop = 0;
    float FMarginRight = 0;
    float FMarginBottom = 0;

    // "Portrait" or "Landscape", trimmed, any letter case; anything else
    // raises EMsg iErrorId "Unknown printer orientation \"%s\"!".
    void SetOrientation(const QString &sText, std::uint32_t iErrorId);
    // Values iFirst to iFirst + 3: left, top, right, bottom.
    void SetMargins(const class TCommaSeparatedValue &aValues, int iFirst);

    TPageRect PageRect(const TPrinterMetrics &aMetrics) const;

    // Selects the installed printer of that name (letter case ignored).
    bool SelectPrinter(const QString &sName);
    QString PrinterName() const { return FsPrinterName; }
    // Converts the text to the 8-bit code page and prints it on the selected
    // printer; raises when there is none or printing fails.
    void Print(const QString &sTitle, const QString &sText);

private:
    QString FsPrinterName;
};

// True when the service lists a usable printer of that name.
bool PrinterInstalled(const QString &sName);

// "Print": a rich-text template with variables and date placeholders
// expanded, on a named printer.
class TCmdPrint : public TCommand
{
public:
    explicit TCmdPrint(TDevice *AOwner);
    ~TCmdPrint() override;

    using TCommand::Init;
    void Init(const QString &sParameter) override;
    void Execute(const QString &sParameter) override;

    std::unique_ptr<TRichEditPaper> fPaper;
    QString fsCaption;
    QString fsTemplateFile;
    QString fsPrinterName;

private:
    QString TemplateText() const;
    void PrintTemplate();
};
