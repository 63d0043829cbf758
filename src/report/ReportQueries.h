#pragma once

// A report read from a source: every figure summed by the database, a few
// hundred rows coming back whatever the number of runs. The statements are
// the same for SQLite and PostgreSQL but for the runs' own columns (a run's
// key, its time and its day, see RunsSql) and the form of grouped moments
// (TReportSource::Moments).
//
// The passes over the measurements: their moments per measurement and
// subgroup (from which the counts, means, deviations and charts over time
// come), a histogram per measurement on the axis the first pass found, and
// the units that failed each one.

#include "ReportData.h"
#include "ReportSource.h"

// Raises Exception with the database's text when a query fails; a source
// that Unreadable() refuses gives a report that says only why.
TReportData ReadReport(TReportSource &aSource, const TReportOptions &aOptions);
