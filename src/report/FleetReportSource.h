#pragma once

// A report's runs from the fleet database: one connection, every query in
// one read-only transaction at REPEATABLE READ, so that all of a page's
// figures come from the same snapshot while stations go on uploading.

#include "ReportSource.h"

#include <memory>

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

private:
    std::unique_ptr<TPgConnection> FConn;
    QString FsName;
};
