#pragma once

// A report's runs from the fleet database: every query in one transaction
// at REPEATABLE READ, so that all of a page's figures come from the same
// snapshot while stations go on uploading. It writes nothing but temporary
// tables of its own, where the server lets it (not on a standby, not
// without the TEMP privilege); else its transaction is read-only. A moments
// query over slices of the selected runs is summed by several connections
// side by side, each in a thread of its own, in the first one's snapshot
// (exported to them) and with the same temporary tables, and the slices'
// moments taken together.

#include "ReportSource.h"

#include <memory>
#include <vector>

class TPgConnection;

class TFleetReportSource : public TReportSource
{
public:
    // Raises Exception (EPg) when the server cannot be reached.
    explicit TFleetReportSource(const QString &sConnection);
    ~TFleetReportSource() override;

    QString Name() const override { return FsName; }
    EReportDialect Dialect() const override { return rdPostgres; }
    QString Unreadable() override;
    bool TemporaryTables() const override { return fbTemporary; }
    TSqlRows Query(const QString &sSql, const TSqlParams &aParams) override;
    void Prepare(const QString &sSql, const TSqlParams &aParams) override;
    void PrepareSlices(const QString &sSql, const TSqlParams &aParams) override;
    std::vector<TMoments> Moments(const QString &sKeyedSql, int iKeys, const TSqlParams &aParams) override;

    // How many connections sum a query's slices (1: this one alone).
    void SetSlices(int iSlices) { FiSlices = iSlices; }

private:
    void Begin(TPgConnection &aConn);
    bool OpenWorkers();

    QString FsConnection;
    std::unique_ptr<TPgConnection> FConn;
    QString FsName;
    QString FsSnapshot; // the transaction's, exported; empty: none
    std::vector<std::unique_ptr<TPgConnection>> FWorkers;
    // What each other connection runs before its first slice, and how much
    // of it each has run.
    std::vector<std::pair<QString, TSqlParams>> FPrepared;
    std::vector<std::size_t> FWorkerPrepared;
    int FiSlices;
    bool fbTemporary = false;
    bool fbWorkersTried = false;
};
