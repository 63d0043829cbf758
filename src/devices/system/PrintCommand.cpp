#include "devices/system/PrintCommand.h"

#include "devices/system/SysCommon.h"
#include "foundation/CodePage.h"
#include "foundation/FileNames.h"
#include "foundation/StringUtils.h"
#include "variables/VariableManager.h"

#include <QDateTime>
#include <QFile>
#include <QStringDecoder>

#include <cmath>

namespace {

// Borrowed: this code does not delete it, so whoever installs a service must keep it alive until
// another one or null is set.
TLabelPrinter *GPrinter = nullptr;

int MmToPixels(float aMillimetres, int iDpi)
{
    // An inch has 25.4 mm, so 10 mm at 300 dpi is 118.11 and rounds to 118 pixels.
    return int(std::lround(double(aMillimetres) / 25.4 * iDpi));
}

// A byte-order mark decides the encoding; without one the file is 8-bit
// text in the system code page, as templates written on Windows are.
QString DecodeTextFile(const QByteArray &aBytes)
{
    if (aBytes.startsWith("\xEF\xBB\xBF"))
        return QString::fromUtf8(aBytes.mid(3));
    if (aBytes.startsWith("\xFF\xFE") || aBytes.startsWith("\xFE\xFF")) {
        // FF FE means that the low byte comes first. The two bytes are cut off below so that the
        // mark does not become part of the text.
        const auto encoding = aBytes.startsWith("\xFF\xFE") ? QStringConverter::Utf16LE : QStringConverter::Utf16BE;
        QStringDecoder decode(encoding, QStringConverter::Flag::Stateless);
        return decode(aBytes.mid(2));
    }
    return CodePage::ToUnicode(aBytes);
}

} // namespace

TLabelPrinter *TLabelPrinter::Current()
{
    return GPrinter;
}

void TLabelPrinter::SetCurrent(TLabelPrinter *aPrinter)
{
    GPrinter = aPrinter;
}

bool PrinterInstalled(const QString &sName)
{
    // Without a service the answer is false, so Init reports the printer as not found.
    return GPrinter != nullptr && !GPrinter->FindPrinter(sName).isEmpty();
}

// --- TRichEditPaper -----------------------------------------------------------

void TRichEditPaper::SetOrientation(const QString &sText, std::uint32_t iErrorId)
{
    const QString word = sText.trimmed();
    if (word.compare(QLatin1String("Portrait"), Qt::CaseInsensitive) == 0)
        FOrientation = poPortrait;
    else if (word.compare(QLatin1String("Landscape"), Qt::CaseInsensitive) == 0)
        FOrientation = poLandscape;
    else
        throw EMsg(QStringLiteral("Unknown printer orientation \"%s\"!"), { word }, iErrorId, 0);
}

void TRichEditPaper::SetMargins(const TCommaSeparatedValue &aValues, int iFirst)
{
    FMarginLeft = float(aValues.GetFloat(iFirst));
    FMarginTop = float(aValues.GetFloat(iFirst + 1));
    FMarginRight = float(aValues.GetFloat(iFirst + 2));
    FMarginBottom = float(aValues.GetFloat(iFirst + 3));
}

// Margins count from the paper's edge but the result counts from the printable area, so the offset
// is subtracted on all four sides. At 600 dpi with an offset of 100, a left margin of 20 mm gives
// 472 - 100 = 372; a width of 4960 and a right margin of 10 mm give 4960 - 236 - 100 = 4624. A
// margin smaller than the offset gives a negative left or top; nothing is clamped.
TPageRect TRichEditPaper::PageRect(const TPrinterMetrics &aMetrics) const
{
    TPageRect rect;
    rect.Left = MmToPixels(FMarginLeft, aMetrics.DpiX) - aMetrics.OffsetX;
    rect.Top = MmToPixels(FMarginTop, aMetrics.DpiY) - aMetrics.OffsetY;
    rect.Right = aMetrics.Width - MmToPixels(FMarginRight, aMetrics.DpiX) - aMetrics.OffsetX;
    rect.Bottom = aMetrics.Height - MmToPixels(FMarginBottom, aMetrics.DpiY) - aMetrics.OffsetY;
    return rect;
}

bool TRichEditPaper::SelectPrinter(const QString &sName)
{
    const QString found = GPrinter ? GPrinter->FindPrinter(sName) : QString();
    // An unknown name leaves the earlier selection as it was.
    if (found.isEmpty())
        return false;
    FsPrinterName = found;
    return true;
}

void TRichEditPaper::Print(const QString &sTitle, const QString &sText)
{
    // SelectPrinter must have succeeded before, as PrintTemplate makes sure.
    if (GPrinter == nullptr || FsPrinterName.isEmpty())
        throw Exception(QStringLiteral("No printer selected"));
    GPrinter->PrintRichText(FsPrinterName, sTitle, CodePage::FromUnicode(sText), *this);
}

// --- Print --------------------------------------------------------------------

TCmdPrint::TCmdPrint(TDevice *AOwner)
    : TCommand(AOwner)
    , fPaper(std::make_unique<TRichEditPaper>())
{
}

TCmdPrint::~TCmdPrint() = default;

void TCmdPrint::Init(const QString &sParameter)
{
    TCommand::Init(sParameter);
    TMsg::Debug(QStringLiteral("TCmdPrint.Init: ") + sParameter);
    const TCommaSeparatedValue values = TCommaSeparatedValue::WithLast(sParameter);
    // Every value is read before anything is checked, so a short line fails
    // with the index error whatever else is wrong with it.
    values.GetValue(7);
    fsCaption = values.GetStringTrimmed(0);
    fsTemplateFile = ResolveFileName(values.GetStringTrimmed(1), true);
    fsPrinterName = values.GetStringTrimmed(2);
    if (!PrinterInstalled(fsPrinterName))
        throw EMsg(QStringLiteral("Printer \"%s\" not found!"), { fsPrinterName }, 0x118114, 0);
    fPaper->SetOrientation(values.GetValue(3), 0x11811E);
    fPaper->SetMargins(values, 4);
}

QString TCmdPrint::TemplateText() const
{
    QFile file(fsTemplateFile);
    if (!file.open(QIODevice::ReadOnly))
        throw EMsg(QStringLiteral("Template file not found: %s"), { fsTemplateFile }, 0x11810A, 0);
    const QString text = TVariableManager::Instance()->InsertValues(DecodeTextFile(file.readAll()));
    // Runs on the text with the variables already inserted, so a date placeholder that comes from
    // a variable's value is expanded too.
    return ExpandDateTimePlaceholders(text, QDateTime::currentDateTime());
}

void TCmdPrint::PrintTemplate()
{
    const QString text = TemplateText();
    // Init has checked the name, but the printer may have been removed since. This case does not
    // raise: the error text alone makes Execute fail the step, without the "Printing failed"
    // prefix.
    if (!fPaper->SelectPrinter(fsPrinterName)) {
        SetErrorTextFmt(QStringLiteral("Printer \"%s\" not found!"), { fsPrinterName });
        TMsg::Error(ErrorText());
        return;
    }
    fPaper->Print(fsCaption, text);
}

void TCmdPrint::Execute(const QString &sParameter)
{
    TMsg::Debug(QStringLiteral("TCmdPrint.Execute: ") + sParameter);
    // The text decides the result at the end, so one left from an earlier run would fail a good
    // print.
    SetErrorText(QString());
    try {
        PrintTemplate();
    } catch (const std::exception &e) {
        // The error report shows the step's error text, so it carries the
        // reason as well as the protocol does.
        SetErrorText(QStringLiteral("Printing failed with error: ") + SysCmd::ErrorMessage(e));
        TMsg::Fatal(ErrorText());
    }
    // Success, a missing printer and a caught exception all arrive here, so the step is concluded
    // once.
    Conclude(ErrorText().isEmpty() ? crDone : crFailed);
}
