// A whole definition load: the reader, the directive pass and the keyword
// pass of the real interpreter, with the System device registered, so
// "Set(", "Test.Case(", "Device.Create(" and the step lines with their
// commands' Init run as on a station. Ports and the other devices that
// would open hardware or sockets are not registered: their type keywords
// are unknown here.
//
// The input is split at NUL bytes into files: the first is the main file
// "a.tvd", the next ones "b.tvd", "c.tvd" and so on, so an include of
// "b.tvd" finds the second part. The last part also serves as the answer of
// every define document. The files live in memory under the program folder,
// a scratch folder that also holds a test manual page, an exit-code file
// and an ID file for the lines that name them.

#include "definition/DefinitionLoader.h"
#include "definition/Interpreter.h"

#include "devices/system/DeviceSys.h"
#include "devices/system/ErrorReportData.h"
#include "devices/system/PrintCommand.h"
#include "engine/Operator.h"
#include "engine/TestTree.h"
#include "foundation/FileNames.h"
#include "foundation/Format.h"
#include "foundation/RegIO.h"
#include "variables/DefaultWords.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

QString gsFolder;
bool gbVerbose = false;

class TMemoryInterpreter : public TInterpreter
{
public:
    using TInterpreter::TInterpreter;
    QHash<QString, QByteArray> Files;

protected:
    bool FileAvailable(const QString &aName) override { return Files.contains(aName); }
    QString FindFileIgnoringCase(const QString &aName, QString &aError) override
    {
        aError.clear();
        for (auto it = Files.cbegin(); it != Files.cend(); ++it)
            if (it.key().compare(aName, Qt::CaseInsensitive) == 0)
                return it.key();
        return aName;
    }
    QByteArray LoadFileBytes(const QString &aName) override
    {
        const QByteArray bytes = Files.value(aName);
        if (FiLoadedSize + bytes.size() > MaxDefinitionSize)
            throw Exception("too large");
        FiLoadedSize += bytes.size();
        return bytes;
    }
};

// Answers as a station's operator would without a person: defaults, keys
// assigned, documents found.
class TFuzzOperator : public TOperator
{
public:
    QString AskOperatorName(const QString &sCurrent) override { return sCurrent; }
    EDialogAnswer MessageBox(const QString &, const QString &, EDialogButtons) override { return daOk; }
    QString InputBox(const QString &, const QString &, const QString &sDefault) override { return sDefault; }
    void InformationBox(const QString &) override { }
    void QueueFailedJob(TJob *) override { }
    bool ShowQueuedError(const QString &) override { return false; }
    bool ShowFinalDialog(bool, const QStringList &) override { return false; }
    bool SkipErrors() const override { return true; }
    bool SetScriptDoc(const QString &aFileName, QString &aFullFileName) override
    {
        aFullFileName = aFileName;
        return true;
    }
    bool AssignKey(int iKeyCode, const QString &sAction) override { return iKeyCode > 0 && !sAction.isEmpty(); }
};

// The report's configuration is read as the window reads it; nothing shows.
class TFuzzErrorReport : public TErrorReport
{
protected:
    void ShowReport() override { }
};

// The station's one label printer; nothing prints while a file loads.
class TFuzzLabelPrinter : public TLabelPrinter
{
public:
    QString FindPrinter(const QString &sName) override
    {
        return sName.compare(QLatin1String("Label"), Qt::CaseInsensitive) == 0 ? QStringLiteral("Label") : QString();
    }
    void PrintRichText(const QString &, const QString &, const QByteArray &, const TRichEditPaper &) override { }
};

class TMemoryQuery : public TDefineDocQuery
{
public:
    QString Answer;
    void OnDefineQuery(TSimpleString &aDocument) override { aDocument.Value = Answer; }
};

class TMemoryPrinters : public TPrinterSource
{
public:
    std::vector<TPrinterStatus> Printers() override
    {
        return { { "Label", true, "" }, { "Offline", false, "" }, { "Broken", false, "Printer \"Broken\": no reply" } };
    }
};

// Terms go through the real compiler, up to a length: defines can blow a
// term up to the 1 MiB line limit, and compiling that only measures the
// compiler's speed under the sanitizers (its own fuzzer covers long input).
bool CompileShortTerms(const QString &aTerm)
{
    if (aTerm.size() > 4096)
        throw Exception("Term too long for the fuzzer");
    return ExpressionTermIsTrue(aTerm);
}

void WriteFile(const QString &aName, const QByteArray &aBytes)
{
    QFile file(QDir(gsFolder).filePath(aName));
    if (!file.open(QIODevice::WriteOnly) || file.write(aBytes) != aBytes.size())
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *aArgc, char ***aArgv)
{
    static QCoreApplication app(*aArgc, *aArgv);
    static QTemporaryDir folder;
    if (!folder.isValid())
        std::abort();
    gsFolder = folder.path();
    SetProgramFolder(gsFolder);
    // "TVD:" names the folder of the definition loaded last.
    TRegIO::Instance()->LastFile = QDir(gsFolder).filePath(QStringLiteral("a.tvd"));
    WriteFile(QStringLiteral("doc.html"), "<html></html>");
    WriteFile(QStringLiteral("tool.tec"), "0;Success;OK\n1;Fail;Bad\n-;Fail;Other\n");
    WriteFile(QStringLiteral("tool"), "#!/bin/sh\n");
    WriteFile(QStringLiteral("ids.txt"), "#ranges 100..200;300..400\n#start\n101\n102\n");
    WriteFile(QStringLiteral("label.rtf"), "{\\rtf1 %SN%}");
    WriteFile(QStringLiteral("next.tvd"), "Set(FileInfo;next;1)\n");
    static TFuzzLabelPrinter printer;
    TLabelPrinter::SetCurrent(&printer);
    RegisterSystemDevice();
    // To read what a load said when replaying an input.
    gbVerbose = qEnvironmentVariableIsSet("TEVRIN_FUZZ_VERBOSE");
    if (gbVerbose)
        TMsgClass::Instance()->OnNewMsg
            = [](void *, TMsgId, const QString &aText) { std::fprintf(stderr, "%s\n", qPrintable(aText)); };
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *aData, std::size_t aSize)
{
    static const TFormatSettings initial = TFormatSettings::Current();
    TFormatSettings::Current() = initial;
    ExprMath::SeedRandom(1);
    const QByteArray input(reinterpret_cast<const char *>(aData), qsizetype(aSize));
    const QList<QByteArray> parts = input.split('\0');
    TTestTree tree;
    {
        TFuzzOperator op;
        TFuzzErrorReport errorReport;
        TMemoryInterpreter interpreter(&op, &errorReport);
        TMemoryQuery query;
        TMemoryPrinters printers;
        for (qsizetype i = 0; i < parts.size() && i < 26; ++i)
            interpreter.Files.insert(
                QDir(gsFolder).filePath(QStringLiteral("%1.tvd").arg(QChar(char16_t(u'a' + i)))), parts[i]);
        query.Answer = QString::fromLatin1(parts.last());
        interpreter.SetDefineQuery(&query);
        interpreter.SetPrinterSource(&printers);
        interpreter.Condition().TermEvaluator = CompileShortTerms;
        try {
            interpreter.FileLoad(QDir(gsFolder).filePath(QStringLiteral("a.tvd")));
            (void)interpreter.LoadDefinition(&tree);
        } catch (const std::exception &e) {
            // Errors are answers, not faults; the loader catches them so.
            if (gbVerbose)
                std::fprintf(stderr, "raised: %s\n", e.what());
        }
    }
    // Jobs refer to the devices' commands: the tree goes first.
    tree.Clear();
    TDefinitionLoader::ReleaseDefinition(nullptr);
    return 0;
}
