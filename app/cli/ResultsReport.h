#pragma once

// What "tevrin-cli results" prints: the runs a store gave back, as a table
// (the last runs) or as a unit's history with its measurements, or as JSON.

#include "results/ResultsStore.h"

#include <QByteArray>
#include <QString>

#include <vector>

QString ResultsText(const QString &sStoreFile, const std::vector<TStoredRun> &aRuns, bool bMeasurements);
// {"store": FILE, "runs": [...]}, every run with its failed steps and, for a
// unit's history, its measurements.
QByteArray ResultsJson(const QString &sStoreFile, const std::vector<TStoredRun> &aRuns, bool bMeasurements);
