#pragma once

// The station's results store seen as the fleet's outbox: every run that
// the fleet database has not taken yet ("uploaded_at" null), oldest first,
// whole, and the mark that takes it off once the server committed it.
// Nothing leaves the outbox for age or size. It also keeps what the
// station's uploaders last met (an error, the last upload), so that any
// process of the station can show it. Used on the uploader's thread with a
// store of its own.

#include "foundation/Msg.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <set>
#include <vector>

class TResultsStore;

struct TOutboxNode {
    int Index = 0;
    QString Number;
    QString Caption;
    QString Kind; // "case" or "step"
    QString State;
    QString Error;
    std::optional<std::int64_t> StartedMs; // since 1970 UTC; none: it did not run
    std::optional<double> Duration; // seconds
};

struct TOutboxValue {
    int Node = 0;
    int Seq = 0;
    QString Name;
    QString Value;
};

struct TOutboxMeasurement {
    int Node = 0;
    int Seq = 0;
    QString Name;
    std::optional<double> Value;
    QString Text;
    QString Unit;
    std::optional<double> Low;
    std::optional<double> High;
    QString Comparison;
    QString Verdict; // "passed" or "failed"
    std::optional<QString> Expected;
    std::optional<QString> Expression;
    std::optional<QString> Evaluated;
};

// A waiting run with everything the store holds of it.
struct TOutboxRun {
    std::int64_t RowId = 0; // the store's own key, for the mark
    QString RunUuid;
    int SchemaVersion = 0;
    QString Station;
    int Socket = 0;
    std::optional<QString> Serial;
    QString Label;
    QString Version;
    QString Sha256;
    QString DefinitionPath;
    QString Operator;
    QString StartedAt; // ISO 8601 with the station's offset
    std::int64_t StartedMs = 0;
    double Duration = 0.0;
    QString Outcome;
    int FailedSteps = 0;
    std::vector<TOutboxNode> Nodes;
    std::vector<TOutboxValue> Values;
    std::vector<TOutboxMeasurement> Measurements;
};

struct TOutboxState {
    int Waiting = 0;
    // The oldest waiting run; both empty when none waits.
    QString OldestStart;
    QString OldestUuid;
    // What the uploaders last met: empty after an attempt that succeeded.
    QString LastError;
    QString ErrorAt; // UTC, ISO 8601
    QString UploadedAt; // the last runs the server took, UTC
};

class TOutbox
{
public:
    explicit TOutbox(TResultsStore &aStore)
        : FStore(aStore)
    {
    }

    TOutboxState State();
    // Up to iMaxRuns waiting runs, oldest first, leaving out those in aSkip;
    // no more once they hold iMaxRows nodes, values and measurements (but
    // always one run).
    std::vector<TOutboxRun> Next(int iMaxRuns, int iMaxRows, const std::set<std::int64_t> &aSkip = {});
    // The server has committed these runs; also clears the last error.
    void MarkUploaded(const std::vector<std::int64_t> &aRowIds);
    void RecordError(const QString &sError);

private:
    TOutboxState ReadState();
    // The store's error, named by its file.
    [[noreturn]] void Raise(const Exception &e) const;

    TResultsStore &FStore;
};
