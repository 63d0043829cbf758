// The answers file of a headless run and how the operator reads each line:
// buttons of message boxes, inputs, names, define documents and the key
// codes of key waits. The file is read from disk as the runner reads it;
// then the questions take its lines in a cycle until none is left.

#include "FuzzSupport.h"

#include "AnswerScript.h"
#include "HeadlessOperator.h"

#include "foundation/Msg.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

using FuzzSupport::Check;

QString gsFile;

void Ask(THeadlessOperator &aOperator, TAnswerScript &aAnswers, int iQuestion)
{
    switch (iQuestion % 7) {
    case 0: {
        const EDialogAnswer answer = aOperator.MessageBox(QStringLiteral("Caption"), QStringLiteral("Ok?"), dbOkCancel);
        Check(answer == daOk || answer == daCancel);
        break;
    }
    case 1: {
        const EDialogAnswer answer = aOperator.MessageBox(QString(), QStringLiteral("Yes?"), dbYesNo);
        Check(answer == daYes || answer == daNo);
        break;
    }
    case 2:
        Check(aOperator.MessageBox(QStringLiteral("Info"), QStringLiteral("Go"), dbOk) == daOk);
        break;
    case 3:
        (void)aOperator.InputBox(QStringLiteral("Scan"), QStringLiteral("Serial"), QStringLiteral("default"));
        break;
    case 4:
        (void)aOperator.AskOperatorName(QStringLiteral("Nobody"));
        break;
    case 5: {
        TSimpleString document;
        document.Value = QStringLiteral("doc.html?a=1");
        aOperator.OnDefineQuery(document);
        break;
    }
    default: {
        const std::optional<QString> line = aAnswers.Take(QStringLiteral("Key"));
        if (line) {
            bool ok = false;
            const int code = THeadlessOperator::KeyCode(*line, ok);
            Check(ok || code == 0);
        }
    }
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *aArgc, char ***aArgv)
{
    static QCoreApplication app(*aArgc, *aArgv);
    gsFile = QDir(FuzzSupport::ScratchFolder()).filePath(QStringLiteral("answers.txt"));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *aData, std::size_t aSize)
{
    {
        QFile file(gsFile);
        Check(file.open(QIODevice::WriteOnly | QIODevice::Truncate)
            && file.write(reinterpret_cast<const char *>(aData), qint64(aSize)) == qint64(aSize));
    }
    TAnswerScript answers;
    QString error;
    Check(answers.Load(gsFile, error));
    THeadlessOperator op(answers, true);
    // Every question takes one line; a few more show the answers running out.
    for (int i = 0; i < 42 && (!answers.Empty() || i % 7 != 0); ++i)
        Ask(op, answers, i);
    return 0;
}
