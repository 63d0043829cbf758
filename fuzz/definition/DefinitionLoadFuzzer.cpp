// The reader and the directive pass over definitions held in memory.
//
// The input is split at NUL bytes into files: the first is the main file
// "/mem/a.tvd", the next ones "/mem/b.tvd", "/mem/c.tvd" and so on, so an
// include of "b.tvd" finds the second part. The last part also serves as
// the answer of every define document.

#include "definition/InterpreterBase.h"
#include "definition/SourceText.h"

#include "foundation/FileNames.h"

#include <QHash>

#include <cstddef>
#include <cstdint>

namespace {

class TMemoryInterpreter : public TInterpreterBase
{
public:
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
    QStringList LoadFileLines(const QString &aName) override
    {
        const QByteArray bytes = Files.value(aName);
        if (FiLoadedSize + bytes.size() > MaxDefinitionSize)
            throw Exception("too large");
        FiLoadedSize += bytes.size();
        return SplitDefinitionLines(bytes, aName);
    }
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
        return {{"Label", true, ""}, {"Offline", false, ""}, {"Broken", false, "Printer \"Broken\": no reply"}};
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

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    SetProgramFolder(QStringLiteral("/mem"));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *aData, std::size_t aSize)
{
    const QByteArray input(reinterpret_cast<const char *>(aData), qsizetype(aSize));
    const QList<QByteArray> parts = input.split('\0');
    TMemoryInterpreter interpreter;
    TMemoryQuery query;
    TMemoryPrinters printers;
    for (qsizetype i = 0; i < parts.size() && i < 26; ++i)
        interpreter.Files.insert(QStringLiteral("/mem/%1.tvd").arg(QChar(char16_t(u'a' + i))), parts[i]);
    interpreter.Files.insert(QStringLiteral("/mem/doc.html"), QByteArray());
    query.Answer = QString::fromLatin1(parts.last());
    interpreter.SetDefineQuery(&query);
    interpreter.SetPrinterSource(&printers);
    interpreter.Condition().TermEvaluator = CompileShortTerms;
    try {
        interpreter.FileLoad(QStringLiteral("/mem/a.tvd"));
        interpreter.ProcessDirectives();
        interpreter.ProcessKeywords();
    } catch (const Exception &) {
        // Errors and cancellations are answers, not faults.
    }
    return 0;
}
