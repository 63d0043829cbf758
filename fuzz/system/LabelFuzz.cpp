// Label templates as the Print function and the error report expand them:
// the template file (any byte-order mark, else the code page), variables,
// the report's own placeholders and the date placeholders, down to the
// bytes the printer gets. The printer only keeps the bytes: reading the
// rich text has its own target.
//
// The input is a mode byte, then "template NUL remark": bit 0 of the mode
// picks the error report instead of Print.

#include "FuzzSupport.h"

#include "devices/system/DeviceSys.h"
#include "devices/system/ErrorReportData.h"
#include "devices/system/PrintCommand.h"

#include "foundation/Msg.h"
#include "variables/VariableManager.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

using FuzzSupport::Check;

QString gsFile;

class TFuzzLabelPrinter : public TLabelPrinter
{
public:
    QByteArray Printed;
    QString FindPrinter(const QString &sName) override
    {
        return sName.compare(QLatin1String("Label"), Qt::CaseInsensitive) == 0 ? QStringLiteral("Label") : QString();
    }
    void PrintRichText(const QString &, const QString &, const QByteArray &aRichText, const TRichEditPaper &) override
    {
        Printed = aRichText;
    }
};

class TFuzzErrorReport : public TErrorReport
{
protected:
    void ShowReport() override { }
};

TFuzzLabelPrinter gPrinter;

void PrintStep()
{
    static TDeviceSys device;
    TCmdPrint print(&device);
    print.Init(QStringLiteral("\"Label\";\"%1\";Label;Landscape;1;2;3;4").arg(gsFile));
    print.Execute(QStringLiteral("Label"));
    Check(print.CmdResult == crDone || !print.ErrorText().isEmpty());
}

void ErrorReport(const QString &aRemark)
{
    TFuzzErrorReport report;
    report.Init(QStringLiteral("ErrorReport;\"%1\";Label;Portrait;5;5;5;5").arg(gsFile));
    report.FsFileInfo = QStringLiteral("Board {test} \\ 1");
    report.FsFileName = QStringLiteral("C:\\tests\\board.tvd");
    report.FsFileVersion = QStringLiteral("1.0");
    report.FsTestFunction = QStringLiteral("2.1. Measure");
    report.FsErrorText = QStringLiteral("Value 5.3 above 5.25 {\\b}");
    report.PrintLabel(QStringLiteral("Anna"), aRemark);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *aArgc, char ***aArgv)
{
    static QCoreApplication app(*aArgc, *aArgv);
    gsFile = QDir(FuzzSupport::ScratchFolder()).filePath(QStringLiteral("label.rtf"));
    TLabelPrinter::SetCurrent(&gPrinter);
    TVariableManager *variables = TVariableManager::Instance();
    variables->SetValue(QStringLiteral("SerialNo"), QStringLiteral("SN-{1}\\x"));
    variables->SetValue(QStringLiteral("Count"), std::int64_t(-12));
    variables->SetValue(QStringLiteral("Volt"), 4.75);
    variables->SetValue(QStringLiteral("Mode"), QStringLiteral("%DATE"));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *aData, std::size_t aSize)
{
    if (aSize == 0)
        return 0;
    const QByteArray input(reinterpret_cast<const char *>(aData + 1), qsizetype(aSize - 1));
    const qsizetype nul = input.indexOf('\0');
    {
        QFile file(gsFile);
        const QByteArray bytes = nul < 0 ? input : input.left(nul);
        Check(file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size());
    }
    gPrinter.Printed.clear();
    try {
        if (aData[0] & 1)
            ErrorReport(QString::fromLatin1(nul < 0 ? QByteArray() : input.mid(nul + 1)));
        else
            PrintStep();
    } catch (const Exception &) {
    }
    return 0;
}
