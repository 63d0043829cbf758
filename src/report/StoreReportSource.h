#pragma once

// A report's runs from a station's results store: the SQLite file opened
// read-only (a report never creates, migrates or changes a store), every
// query inside one read transaction so that all of a page's figures come
// from the same moment while stations go on writing.

#include "ReportSource.h"

#include <memory>

class TSqliteDb;
class TSqliteTransaction;

class TStoreReportSource : public TReportSource
{
public:
    // Raises Exception naming the file when it is missing or will not open.
    explicit TStoreReportSource(const QString &sFileName);
    ~TStoreReportSource() override;

    QString Name() const override { return FsFileName; }
    EReportDialect Dialect() const override { return rdSqlite; }
    QString Unreadable() override;
    TSqlRows Query(const QString &sSql, const TSqlParams &aParams) override;
    std::vector<TMoments> Moments(const QString &sKeyedSql, int iKeys, const TSqlParams &aParams) override;

    // Where the moments aggregate leaves its groups (for its callbacks).
    std::vector<TMoments> *Sink() const { return FSink; }

private:
    void RegisterFunctions();

    QString FsFileName;
    std::unique_ptr<TSqliteDb> FDb;
    std::unique_ptr<TSqliteTransaction> FSnapshot;
    std::vector<TMoments> *FSink = nullptr;
};
