#pragma once

// The machine-readable record of each run: who and what ran where, every
// node with its state, times, logged values and measurements. It follows the
// runner and its tree; the front ends only name the definition, the station
// and the file. When the run ends the record is appended as one JSON object
// to a results file (JSON Lines) and handed to whoever stores it (Recorded).

#include "Measurement.h"
#include "TestTree.h"

#include <QDateTime>
#include <QJsonObject>
#include <QObject>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

class TProcessRunner;

// The version of the record's fields (data/results.schema.json).
inline constexpr int ciResultsSchemaVersion = 2;

// "dummy", "disabled", "failed", "not-run", "running", "done", "ok" for the
// state images 1 to 14; "*" appended for a break point.
QString StateWord(int iStateIndex);

// What the record says of the run as a whole.
struct TRunSummary {
    QString RunUuid; // UUID version 7, made when the run started
    int SchemaVersion = ciResultsSchemaVersion;
    QString Definition; // absolute path of the main file
    QString Label;
    QString Version;
    QString DefinitionSha256; // hex; the main file and its includes as read
    QString Operator;
    QString Station;
    int Socket = 0;
    std::optional<QString> Serial;
    QDateTime Start; // local time, its offset fixed
    double Duration = 0.0; // seconds
    QString Outcome; // "passed", "failed" or "cancelled"
};

using TLoggedValues = std::vector<std::pair<QString, QString>>;

// One node of the record as the run left it.
struct TRecordedNode {
    QString Number; // "2.3.1."
    QString Caption;
    bool Step = false; // a step (it has a command), else a test case
    QString State; // StateWord
    QString Error; // a failed step's error text, else empty
    std::int64_t StartedMs = -1; // since the run's start; -1: it did not run
    std::int32_t ElapsedMs = -1; // -1: it did not run or end
    const TLoggedValues *Values = nullptr; // never null
    const std::vector<TMeasurement> *Measurements = nullptr; // never null
};

// The record of one run as a store reads it.
class TRunRecord
{
public:
    virtual ~TRunRecord() = default;
    virtual const TRunSummary &Summary() const = 0;
    // Every node in tree order.
    virtual void ForEachNode(const std::function<void(const TRecordedNode &)> &aVisit) const = 0;
};

class TRunRecorder : public QObject, public TRunRecord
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
    void SetDefinitionSha256(const QString &sHex) { FsDefinitionSha256 = sHex; }
    // Empty: the host name.
    void SetStation(const QString &sStation) { FsStation = sStation; }
    void SetSocket(int iSocket) { FiSocket = iSocket; }
    // The variable that holds the unit's serial when no ID was registered.
    void SetSerialVariable(const QString &sName) { FsSerialVariable = sName; }
    // False: the record is read from the tree as the run ends (for the file
    // and Recorded) and not kept beside it; LastRecord then has no nodes.
    void SetKeepLastRecord(bool bKeep) { fbKeepLastRecord = bKeep; }

    // The record of the run that ended last. Without a file it is made when
    // first asked for, from what the run left: a long run does not pay for a
    // record nobody reads.
    QJsonObject LastRecord() const;

    // Of the run that ended last. The nodes are there from the end of the
    // run (Recorded) until LastRecord first makes the record's own.
    const TRunSummary &Summary() const override { return FSummary; }
    void ForEachNode(const std::function<void(const TRecordedNode &)> &aVisit) const override;

    // A record that cannot be written; the default logs it at error level.
    std::function<void(const QString &sError)> OnWriteError;

signals:
    // The run ended and its record is complete (the results file written):
    // emitted while the runner announces the end, before the final dialog.
    void Recorded();
    // A step's measurement, named, as the record keeps it.
    void MeasurementTaken(const TTestNode *aStep, const TMeasurement &aMeasurement);

private:
    using TValues = TLoggedValues;
    using TMeasurements = std::vector<TMeasurement>;

    void Started();
    void Observe(TTestNode *aNode);
    void ValueLogged(const QString &sName, const QString &sValue);
    void Measured(TMeasurement &&aMeasurement);
    void Assigned(const QString &sVariable);
    void Finished(bool bPassed, bool bCancelled);
    std::optional<QString> UnitSerial() const;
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
        bool Step;
    };
    TNodeSnapshot Snapshot(const TTestNode *aNode) const;
    void Visit(const TNodeSnapshot &aSnapshot, std::vector<int> &aPath, TRecordedNode &aNode,
        const std::function<void(const TRecordedNode &)> &aVisit) const;
    QJsonObject SummaryObject() const;
    QJsonObject NodeObject(const TRecordedNode &aNode) const;
    void MakeRecord() const;
    QByteArray RecordLine() const;
    void Write(const QByteArray &aLine);

    TProcessRunner *FRunner;
    QString FsOutputFile;
    QString FsDefinition;
    QString FsLabel;
    QString FsVersion;
    QString FsDefinitionSha256;
    QString FsStation;
    int FiSocket = 0;
    QString FsSerialVariable;
    // Milliseconds since the run started, on the steady clock.
    std::int64_t ElapsedMs() const;

    QString FsRunUuid;
    QDateTime FStart;
    // The start as local time with its offset fixed: a node's start is this
    // plus its mark, with no time-zone lookup per node.
    QDateTime FStartFixed;
    std::chrono::steady_clock::time_point FStartClock;
    // Each node's start and duration of this run; the rare logged values and
    // measurements in maps of their own.
    TNodeMarks FMarks;
    bool fbRunning = false;
    const TTestNode *FCurrentStep = nullptr;
    std::unordered_map<const TTestNode *, TValues> FValues;
    std::unordered_map<const TTestNode *, TMeasurements> FMeasurements;
    // Variables (case-folded) whose last value came from a step with a
    // value-log name, and that name.
    std::unordered_map<QString, QString> FAssignedBy;
    QString FsRegisteredId;
    // The record of the last run; its nodes wait in the snapshot until the
    // record is asked for.
    TRunSummary FSummary;
    mutable QJsonObject FLastRecord;
    mutable std::vector<TNodeSnapshot> FSnapshot;
    mutable std::unordered_map<const TTestNode *, TValues> FSnapshotValues;
    mutable std::unordered_map<const TTestNode *, TMeasurements> FSnapshotMeasurements;
    mutable std::unordered_map<const TTestNode *, QString> FSnapshotErrors;
    QDateTime FSnapshotStart;
    mutable bool fbSnapshotPending = false;
    bool fbKeepLastRecord = true;
    // While the run ends without a kept record: nodes come from the tree.
    bool fbReadTree = false;
};
