#pragma once

// The station's results store: an SQLite database that keeps every run's
// record (run, nodes, logged values, measurements), one transaction per run.
// Several processes of one station write to one store at once: WAL mode,
// synchronous=FULL, a busy timeout and writers that take the write lock at
// BEGIN. Its schema grows by numbered migrations applied when it is opened;
// a store made by a newer Tevrin is refused and left as it is. Runs stay in
// it until something else takes them away; each run carries the mark the
// fleet uploader sets ("uploaded_at"), so the store is also the outbox.

#include "engine/RunResults.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

class TSqliteDb;

// A run as the store gives it back.
struct TStoredMeasurement {
    QString Node; // the node's number, "2.1."
    QString Name;
    QString Text;
    std::optional<double> Value;
    QString Unit;
    std::optional<double> Low;
    std::optional<double> High;
    QString Comparison;
    QString Verdict;
    std::optional<QString> Expected; // MATCH: the pattern
};

struct TStoredRun {
    QString RunUuid;
    QString Start; // ISO 8601 with offset
    QString Station;
    int Socket = 0;
    std::optional<QString> Serial;
    QString Label;
    QString Version;
    QString Operator;
    double Duration = 0.0;
    QString Outcome;
    QStringList FailedSteps; // "1.2. Current"
    std::vector<TStoredMeasurement> Measurements; // only for a unit's history
};

class TResultsStore
{
public:
    // The newest schema this program knows.
    static constexpr int ciSchemaVersion = 3;
    // How long a writer waits for another to finish its run.
    static constexpr int ciBusyTimeoutMs = 30000;
    // Between tries of an open that SQLite refused without waiting.
    static constexpr int ciBusyRetryMs = 5;

    // Opens or creates the store (and its folder), refusing a network
    // folder and a newer schema; raises Exception with a clear message.
    explicit TResultsStore(const QString &sFileName);
    ~TResultsStore();
    TResultsStore(const TResultsStore &) = delete;
    TResultsStore &operator=(const TResultsStore &) = delete;

    QString FileName() const { return FsFileName; }
    int SchemaVersion() const;
    // For the outbox, which reads and marks the same tables.
    TSqliteDb &Database() { return *FDb; }

    // The run in one transaction: all of it or, on an error, nothing.
    void Store(const TRunRecord &aRecord);

    // The last iCount runs, newest first.
    std::vector<TStoredRun> LastRuns(int iCount);
    // Every run of the unit, oldest first, with its measurements.
    std::vector<TStoredRun> UnitHistory(const QString &sSerial);

    // "$XDG_DATA_HOME/tevrin/results.sqlite".
    static QString DefaultFileName();
    // The name of a network file system (f_type of statfs), else empty.
    static QString NetworkFileSystem(std::int64_t iType);

private:
    void ConfigureAndMigrate();
    void Configure();
    void Migrate();
    [[noreturn]] void Raise(const std::exception &aError) const;
    std::int64_t IdOf(const char *sInsert, const char *sSelect, const QStringList &aKeys);
    std::vector<TStoredRun> Runs(const char *sSql, const QString *sSerial, int iCount);

    QString FsFileName;
    std::unique_ptr<TSqliteDb> FDb;
};
