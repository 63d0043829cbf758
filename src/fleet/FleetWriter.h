#pragma once

// Writes runs from a station's outbox into the fleet database: a batch of
// runs in one server transaction, so each run is there whole or not at all.
// Every insert is idempotent: a run whose run_uuid the server has already
// is skipped with all its rows (ON CONFLICT DO NOTHING), so a batch sent
// again after a crash between the server's COMMIT and the station's mark
// adds nothing. Stations and definitions are entered beforehand, each once
// per connection. Runs on the uploader's thread with its connection.

#include "results/Outbox.h"

#include <QHash>
#include <QString>

#include <functional>
#include <vector>

class TPgConnection;

class TFleetWriter
{
public:
    explicit TFleetWriter(TPgConnection &aConn)
        : FConn(aConn)
    {
    }

    // Runs the server did not have before; raises EPg (nothing written).
    // aCommitted, when set, is called right after the COMMIT.
    int Write(const std::vector<TOutboxRun> &aRuns, const std::function<void()> &aCommitted = {});

private:
    int StationId(const QString &sName);
    int DefinitionId(const TOutboxRun &aRun);
    int IdOf(const char *sInsert, const char *sSelect, const QStringList &aKeys);
    std::vector<const TOutboxRun *> InsertRuns(const std::vector<TOutboxRun> &aRuns);
    void InsertNodes(const std::vector<const TOutboxRun *> &aRuns);
    void InsertValues(const std::vector<const TOutboxRun *> &aRuns);
    void InsertMeasurements(const std::vector<const TOutboxRun *> &aRuns);

    TPgConnection &FConn;
    QHash<QString, int> FStations;
    QHash<QString, int> FDefinitions;
};
