#pragma once

// A report's runs from a station's results store: the SQLite file opened
// read-only (a report never creates, migrates or changes a store), every
// query inside one read transaction so that all of a page's figures come
// from the same moment while stations go on writing.
//
// A moments query over slices of the selected runs is summed by several
// connections side by side, each in a thread of its own with the same
// temporary tables, and the slices' moments taken together. The other
// connections' transactions must see the runs the first one sees (runs are
// only ever added): where they do not, one connection sums everything.

#include "ReportSource.h"

#include <memory>

class TSqliteDb;
class TSqliteTransaction;

// Where the moments aggregate of one connection leaves its groups.
struct TMomentsSink {
    std::vector<TMoments> *Groups = nullptr;
};

class TStoreReportSource : public TReportSource
{
public:
    // Raises Exception naming the file when it is missing or will not open.
    explicit TStoreReportSource(const QString &sFileName);
    ~TStoreReportSource() override;

    QString Name() const override { return FsFileName; }
    EReportDialect Dialect() const override { return rdSqlite; }
    QString Unreadable() override;
    bool TemporaryTables() const override { return true; }
    TSqlRows Query(const QString &sSql, const TSqlParams &aParams) override;
    void Prepare(const QString &sSql, const TSqlParams &aParams) override;
    void PrepareSlices(const QString &sSql, const TSqlParams &aParams) override;
    std::vector<TMoments> Moments(const QString &sKeyedSql, int iKeys, const TSqlParams &aParams) override;

    // How many connections sum a query's slices (1: this one alone).
    void SetSlices(int iSlices) { FiSlices = iSlices; }
    int Slices() const { return FiSlices; }

private:
    struct TConnection {
        std::unique_ptr<TSqliteDb> Db;
        std::unique_ptr<TSqliteTransaction> Snapshot;
        TMomentsSink Sink;
        std::size_t Prepared = 0; // of FPrepared, run on it
    };
    std::unique_ptr<TConnection> Open(int iCacheKiB);
    bool OpenWorkers();
    std::vector<TMoments> Slice(TConnection &aConnection, const QString &sSql, const TSqlParams &aParams);

    QString FsFileName;
    std::unique_ptr<TConnection> FMain;
    std::vector<std::unique_ptr<TConnection>> FWorkers;
    // What each slice's connection runs before its first slice.
    std::vector<std::pair<QString, TSqlParams>> FPrepared;
    QString FsRuns; // what the first connection sees of the runs
    int FiSlices;
    bool fbWorkersTried = false;
};
