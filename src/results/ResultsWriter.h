#pragma once

// Puts every run's record into the station's results store as the run ends,
// before the final dialog opens. A record that cannot be stored fails the
// run: the final result says "Results not stored: ..." and nothing already
// in the store is touched. Main thread; the window and tevrin-cli each own
// one beside their recorder.

#include <QObject>
#include <QString>

#include <memory>

class TProcessRunner;
class TResultsStore;
class TRunRecorder;

class TResultsWriter : public QObject
{
    Q_OBJECT
public:
    TResultsWriter(TProcessRunner *aRunner, TRunRecorder *aRecorder, QObject *aParent = nullptr);
    ~TResultsWriter() override;

    // Empty: no store. The store is opened when the first run ends, and
    // again after a run it could not take.
    void SetStoreFile(const QString &sFileName);
    QString StoreFile() const { return FsFile; }
    // Runs whose record could not be stored, since the writer was made.
    int NotStored() const { return FiNotStored; }
    QString LastError() const { return FsLastError; }

private:
    void Store();

    TProcessRunner *FRunner;
    TRunRecorder *FRecorder;
    QString FsFile;
    std::unique_ptr<TResultsStore> FStore;
    int FiNotStored = 0;
    QString FsLastError;
};
