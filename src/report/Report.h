#pragma once

// The yield and measurement report as both front ends make it: from the
// station's results store or from the fleet database, into one page. A
// source that cannot be opened or read still gives a page, which says why.

#include "ReportData.h"

#include <QByteArray>
#include <QString>

struct TReportRequest {
    // The store's file, or (when set) the fleet database's connection string.
    QString StoreFile;
    QString Fleet;
    TReportOptions Options;
};

struct TReportOutcome {
    QByteArray Page;
    // Why the runs could not be read; empty when they were.
    QString Error;
};

TReportOutcome MakeReport(const TReportRequest &aRequest);
