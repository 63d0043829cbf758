/*
 * Saves each finished run when the recorder signals Recorded, and turns a failed save into a
 * failed run. The store is opened at the first save and kept open between runs. A failure or a new
 * file name drops it, so the next run opens it again.
 */
#include "ResultsWriter.h"

#include "ResultsStore.h"

#include "engine/ProcessRunner.h"
#include "engine/RunResults.h"
#include "foundation/Msg.h"

TResultsWriter::TResultsWriter(TProcessRunner *aRunner, TRunRecorder *aRecorder, QObject *aParent)
    : QObject(aParent)
    , FRunner(aRunner)
    , FRecorder(aRecorder)
{
    connect(FRecorder, &TRunRecorder::Recorded, this, &TResultsWriter::Store);
}

TResultsWriter::~TResultsWriter() = default;

void TResultsWriter::SetStoreFile(const QString &sFileName)
{
    // The same name again keeps the open store and its connection.
    if (sFileName == FsFile)
        return;
    FsFile = sFileName;
    FStore.reset();
}

void TResultsWriter::Store()
{
    if (FsFile.isEmpty())
        return;
    try {
        if (!FStore)
            FStore = std::make_unique<TResultsStore>(FsFile);
        FStore->Store(*FRecorder);
        return;
    } catch (const std::exception &e) {
        // Only Exception carries its message as a QString; other exceptions offer what() bytes,
        // read here as UTF-8.
        const auto *error = dynamic_cast<const Exception *>(&e);
        FsLastError = error ? error->Message() : QString::fromUtf8(e.what());
    }
    // A store that failed once is opened afresh for the next run: the disk
    // may have room again, the folder may be back.
    FStore.reset();
    ++FiNotStored;
    const QString reason = QStringLiteral("Results not stored: ") + FsLastError;
    TMsg::Error(reason);
    FRunner->FailFinishedRun(reason);
}
