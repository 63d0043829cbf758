#pragma once

// The machine-readable record of each run: one JSON object per run, appended
// as a line to a results file (JSON Lines) when the run ends. It follows the
// runner and its tree; the front ends only name the file and the definition.

#include "TestTree.h"

#include <QDateTime>
#include <QJsonObject>
#include <QObject>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <unordered_map>
#include <utility>
#include <vector>

class TProcessRunner;

// "dummy", "disabled", "failed", "not-run", "running", "done", "ok" for the
// state images 1 to 14; "*" appended for a break point.
QString StateWord(int iStateIndex);

class TRunRecorder : public QObject
{
    Q_OBJECT
public:
    explicit TRunRecorder(TProcessRunner *aRunner, QObject *aParent = nullptr);
    ~TRunRecorder() override;

    // Empty: no file is written (the record is still kept).
    void SetOutputFile(const QString &sFileName) { FsOutputFile = sFileName; }
    QString OutputFile() const { return FsOutputFile; }
    void SetDefinition(const QString &sFileName, const QString &sLabel, const QString &sVersion);
    void SetDefinitionFile(const QString &sFileName) { FsDefinition = sFileName; }
    void SetFileInfo(const QString &sLabel, const QString &sVersion);

    // The record of the run that ended last. Without a file it is made when
    // first asked for, from what the run left: a long run does not pay for a
    // record nobody reads.
    QJsonObject LastRecord() const;

    // A record that cannot be written; the default logs it at error level.
    std::function<void(const QString &sError)> OnWriteError;

private:
    using TValues = std::vector<std::pair<QString, QString>>;

    void Started();
    void Observe(TTestNode *aNode);
    void ValueLogged(const QString &sName, const QString &sValue);
    void Finished(bool bPassed, bool bCancelled);
    // What the record says of a node, taken as the run ends.
    // The rare error texts wait beside it, in FSnapshotErrors.
    struct TNodeSnapshot {
        const TTestNode *Key; // only to find its values, never followed
        QString Text;
        std::int64_t StartedMs;
        std::int32_t ElapsedMs;
        int State;
        int Level;
        int Index;
    };
    TNodeSnapshot Snapshot(const TTestNode *aNode);
    QJsonObject NodeObject(const TNodeSnapshot &aNode, const QString &sNumber) const;
    void ForEachNodeObject(const std::function<void(const QJsonObject &)> &aVisit) const;
    void MakeRecord() const;
    QByteArray RecordLine() const;
    void Write(const QByteArray &aLine);

    TProcessRunner *FRunner;
    QString FsOutputFile;
    QString FsDefinition;
    QString FsLabel;
    QString FsVersion;
    // Milliseconds since the run started, on the steady clock.
    std::int64_t ElapsedMs() const;

    QDateTime FStart;
    // The start as local time with its offset fixed: a node's start is this
    // plus its mark, with no time-zone lookup per node.
    QDateTime FStartFixed;
    std::chrono::steady_clock::time_point FStartClock;
    // Each node's start and duration of this run; the rare logged values in
    // a map of their own.
    TNodeMarks FMarks;
    bool fbRunning = false;
    const TTestNode *FCurrentStep = nullptr;
    std::unordered_map<const TTestNode *, TValues> FValues;
    // The record of the last run; its nodes wait in the snapshot until the
    // record is asked for or written.
    mutable QJsonObject FLastRecord;
    mutable std::vector<TNodeSnapshot> FSnapshot;
    mutable std::unordered_map<const TTestNode *, TValues> FSnapshotValues;
    mutable std::unordered_map<const TTestNode *, QString> FSnapshotErrors;
    QDateTime FSnapshotStart;
    mutable bool fbSnapshotPending = false;
};
