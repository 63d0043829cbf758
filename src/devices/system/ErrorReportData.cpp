/*
 * Keeps one failure for the operator and builds the rich text of its label. SetFailedJob stores a
 * failure only after Init and SetActive(true), and fbReadyForNewError then holds the place until
 * ShowQueuedError has shown it. PrintLabel stores the operator's entries, and LabelText reads the
 * template and fills it through ExpandLabelTemplate. The texts stay after the report is closed,
 * which lets ShowLastReport show them again.
 */
#include "devices/system/ErrorReportData.h"

#include "devices/system/SysCommon.h"
#include "engine/Command.h"
#include "engine/Job.h"
#include "foundation/CodePage.h"
#include "foundation/FileNames.h"
#include "foundation/StringUtils.h"
#include "variables/VariableManager.h"

#include <QFile>
#include <QFileInfo>

namespace {

// Two digits are needed, as rich text reads exactly two after the mark: "%" is 0x25 and becomes
// \'25.
QString HexEscape(unsigned char aByte)
{
    return QStringLiteral("\\'") + QString::asprintf("%02x", aByte);
}

QString EscapeChar(QChar aChar)
{
    const char16_t c = aChar.unicode();
    switch (c) {
    case u'\\':
        return QStringLiteral("\\\\");
    case u'{':
        return QStringLiteral("\\{");
    case u'}':
        return QStringLiteral("\\}");
    case u'%':
        return HexEscape('%');
    case u'\t':
        // The space ends the control word; without it a following letter would be read as part of
        // its name.
        return QStringLiteral("\\tab ");
    default:
        break;
    }
    if (c < 128)
        return QString(aChar);
    bool lossless = false;
    // A conversion that had to substitute something is not used, since it would print a different
    // character.
    const QByteArray byte = CodePage::UnicodeToWindows1252(QString(aChar), &lossless);
    if (lossless && byte.size() == 1)
        return HexEscape(static_cast<unsigned char>(byte[0]));
    // \u takes a signed 16-bit number; "?" stands in for readers without it.
    return QStringLiteral("\\u%1?").arg(int(static_cast<std::int16_t>(c)));
}

// Line breaks of any kind (CR LF, CR, LF) become aMark.
QString ReplaceLineBreaks(const QString &aText, const QString &aMark)
{
    QString text = aText;
    // The pair must go first, otherwise CR LF would count as two line breaks.
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text.replace(QLatin1Char('\n'), aMark);
}

QString EscapeLine(const QString &aText, const QString &aLineMark)
{
    QString out;
    // Splitting before escaping keeps the backslash of aLineMark from being escaped itself.
    const QStringList lines = ReplaceLineBreaks(aText, QStringLiteral("\n")).split(QLatin1Char('\n'));
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (i > 0)
            out += aLineMark;
        for (const QChar c : lines[i])
            out += EscapeChar(c);
    }
    return out;
}

} // namespace

QString RichTextEscape(const QString &aText)
{
    return EscapeLine(aText, QStringLiteral("\\line "));
}

QString ExpandLabelTemplate(const QString &aTemplate, const TLabelTexts &aTexts, const QDateTime &aNow)
{
    // Every inserted text has its "%" escaped, so a later replacement cannot hit an earlier text:
    // an error text "5%REMARK" goes in as "5\'25REMARK" and stays that way.
    QString text = aTemplate;
    text.replace(QLatin1String("%FILEINFO"), RichTextEscape(aTexts.FileInfo));
    // Escaping doubles every backslash of the path, as rich text wants it.
    text.replace(QLatin1String("%FILENAME"), RichTextEscape(aTexts.FileName));
    text.replace(QLatin1String("%FILEVERSION"), RichTextEscape(aTexts.FileVersion));
    text.replace(QLatin1String("%OPERATOR"), RichTextEscape(aTexts.OperatorName));
    text.replace(QLatin1String("%FUNCTION"), RichTextEscape(aTexts.TestFunction));
    text.replace(QLatin1String("%ERRORTEXT"), RichTextEscape(aTexts.ErrorText));
    text.replace(QLatin1String("%REMARK"), EscapeLine(aTexts.Remark, QStringLiteral("\\par ")));
    // Variables before dates: "%Mode" must not become the month and "ode".
    text = TVariableManager::Instance()->InsertValues(text);
    return ExpandDateTimePlaceholders(text, aNow);
}

// --- TErrorReport ---------------------------------------------------------------

TErrorReport::TErrorReport() = default;

TErrorReport::~TErrorReport() = default;

// The file, the printer and the paper are checked on local values first, so an error leaves the
// previous setup working.
void TErrorReport::Init(const QString &sParameters)
{
    const TCommaSeparatedValue values = TCommaSeparatedValue::WithLast(sParameters);
    const QString templateFile = ResolveFileName(values.GetStringTrimmed(1), true);
    if (!QFileInfo(templateFile).isFile())
        throw EMsg(QStringLiteral("Error label template file not found: %s"), { templateFile }, 0x0B110A, 0);
    const QString printer = values.GetStringTrimmed(2);
    if (!PrinterInstalled(printer))
        throw EMsg(QStringLiteral("Printer \"%s\" not found!"), { printer }, 0x0B1114, 0);
    TRichEditPaper paper;
    paper.SetOrientation(values.GetValue(3), 0x0B111E);
    paper.SetMargins(values, 4);
    // Only a complete configuration replaces the one in use.
    fsTemplateFile = templateFile;
    fsPrinterName = printer;
    fPrintOrientation = paper.FOrientation;
    fPrintMarginLeft = paper.FMarginLeft;
    fPrintMarginTop = paper.FMarginTop;
    fPrintMarginRight = paper.FMarginRight;
    fPrintMarginBottom = paper.FMarginBottom;
    FbInitialized = true;
}

// FbActive is kept, so an active report takes failures again as soon as Init succeeds.
void TErrorReport::Clear()
{
    fsTemplateFile.clear();
    fsPrinterName.clear();
    fPrintOrientation = poPortrait;
    fPrintMarginLeft = fPrintMarginTop = fPrintMarginRight = fPrintMarginBottom = 0;
    FsFileName.clear();
    FsFileInfo.clear();
    FsFileVersion.clear();
    FsOperatorName.clear();
    FsTestFunction.clear();
    FsErrorText.clear();
    FbInitialized = false;
    fbReadyForNewError = true;
    ClearRemark();
}

// Activating gives up a pending failure but keeps its texts; deactivating leaves it pending.
void TErrorReport::SetActive(bool bValue)
{
    FbActive = bValue;
    if (bValue)
        fbReadyForNewError = true;
}

// The first failure wins: if a second job fails before the report was shown, only a warning is
// logged for it.
void TErrorReport::SetFailedJob(TJob *aJob)
{
    if (!FbInitialized || !FbActive || aJob == nullptr || aJob->Cmd() == nullptr)
        return;
    const QString errorText = aJob->Cmd()->ErrorText();
    if (errorText.isEmpty())
        return;
    if (!fbReadyForNewError) {
        TMsg::Warning(
            QStringLiteral("Pending error report ignores new error: \"%s\": \"%s\""), { aJob->GetName(), errorText });
        return;
    }
    FsTestFunction = aJob->GetName();
    FsErrorText = errorText;
    fbReadyForNewError = false;
}

void TErrorReport::ShowQueuedError(const QString &sOperatorName)
{
    // Reset even when nothing is pending, so GetExitAfterFailure does not return the answer to an
    // earlier report.
    fbStopTestProcess = false;
    if (!FbInitialized || !FbActive || fbReadyForNewError)
        return;
    FsOperatorName = sOperatorName;
    ClearRemark();
    ShowReport();
    // Set only once the window is closed, so a failure arriving while it is open cannot change the
    // texts on display.
    fbReadyForNewError = true;
}

// Neither the remark nor the pending state is changed here.
void TErrorReport::ShowLastReport()
{
    if (HasFailedFunction())
        ShowReport();
}

// The template is read at each call, so an edited file takes effect without another Init.
QString TErrorReport::LabelText(const QDateTime &aNow) const
{
    QFile file(fsTemplateFile);
    if (!file.open(QIODevice::ReadOnly))
        throw EMsg(QStringLiteral("Error label template file not found: %s"), { fsTemplateFile }, 0x0B110A, 0);
    // The order must follow the fields of TLabelTexts; all are strings, so a swapped pair would
    // still compile.
    const TLabelTexts texts { FsFileInfo, FsFileName, FsFileVersion, FsOperatorName, FsTestFunction, FsErrorText,
        FsRemark };
    return ExpandLabelTemplate(CodePage::ToUnicode(file.readAll()), texts, aNow);
}

void TErrorReport::PrintLabel(const QString &sOperatorName, const QString &sRemark)
{
    // Checked again because the printer may have gone since Init. The operator's entries are
    // stored only after this check.
    if (!PrinterInstalled(fsPrinterName))
        throw EMsg(QStringLiteral("Printer \"%s\" not found!"), { fsPrinterName }, 0x0B210A, 0);
    FsOperatorName = sOperatorName;
    FsRemark = sRemark;
    TRichEditPaper paper;
    paper.FOrientation = fPrintOrientation;
    paper.FMarginLeft = fPrintMarginLeft;
    paper.FMarginTop = fPrintMarginTop;
    paper.FMarginRight = fPrintMarginRight;
    paper.FMarginBottom = fPrintMarginBottom;
    paper.SelectPrinter(fsPrinterName);
    paper.Print(JobTitle(), LabelText(QDateTime::currentDateTime()));
}
