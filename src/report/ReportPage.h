#pragma once

// The report as one HTML page that needs nothing beside it: its style
// inline, its charts inline SVG, no script and no outside resource, so that
// it reads the same offline, archived with a lot, mailed or printed. Each
// number in a table carries its exact value (data-value) beside the rounded
// one it shows; each chart names its axis (data-lo, data-hi).

#include "ReportData.h"

#include <QByteArray>
#include <QDateTime>

QByteArray ReportPage(const TReportData &aData, const QDateTime &aMade);
