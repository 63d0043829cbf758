/*
 * Picks the fleet source when a connection string is given, else the store's file, has ReadReport
 * fill the data from it and hands the result to ReportPage.
 */
#include "Report.h"

#include "FleetReportSource.h"
#include "ReportPage.h"
#include "ReportQueries.h"
#include "StoreReportSource.h"

#include "foundation/Msg.h"

#include <QDateTime>

#include <memory>

TReportOutcome MakeReport(const TReportRequest &aRequest)
{
    TReportData data;
    data.Fleet = !aRequest.Fleet.isEmpty();
    data.Source = data.Fleet ? aRequest.Fleet : aRequest.StoreFile;
    data.Options = aRequest.Options;
    try {
        std::unique_ptr<TReportSource> source;
        if (data.Fleet)
            source = std::make_unique<TFleetReportSource>(aRequest.Fleet);
        else
            source = std::make_unique<TStoreReportSource>(aRequest.StoreFile);
        // When this raises, nothing is assigned, so the page keeps the filter set above.
        data = ReadReport(*source, aRequest.Options);
    } catch (const Exception &e) {
        data.Unreadable = e.Message();
    }
    return { ReportPage(data, QDateTime::currentDateTime()), data.Unreadable };
}
