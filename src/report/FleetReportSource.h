#pragma once

// A report's runs from the fleet database: every query in one read-only
// transaction at REPEATABLE READ, so that all of a page's figures come from
// the same snapshot while stations go on uploading. A moments query over
// slices of the selected runs is summed by several connections side by
// side, each in a thread of its own and in the first one's snapshot
// (exported to them), and the slices' moments taken together.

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
    TSqlRows Query(const QString &sSql, const TSqlParams &aParams) override;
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
    int FiSlices;
    bool fbWorkersTried = false;
};
