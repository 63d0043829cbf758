/*
 * Reads runs not yet uploaded out of the results store as whole objects, and writes back what
 * became of them. A caller takes a batch from Next, then passes its RowIds to MarkUploaded, or an
 * error text to RecordError; State sums up both outcomes. The calls are linked only by what is in
 * the database: a run whose uploaded_at is still null is offered again. Reads share one snapshot
 * per call, writes one transaction, and an Exception from the database work is rethrown with the
 * store's file name.
 */
#include "Outbox.h"

#include "ResultsStore.h"
#include "Sqlite.h"

#include <QDateTime>

namespace {

// Fixed width with milliseconds and a trailing Z, so that these texts sort in time order.
QString UtcNow()
{
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
}

// RunOf reads these columns by position, so a change here must be made there too. The order is
// that of run_id, the order of insertion, not of start time.
const char *const cWaitingRuns
    = "SELECT r.run_id, r.run_uuid, r.schema_version, s.name, r.socket, r.serial, d.label, d.version, d.sha256, "
      "r.definition_path, r.operator, r.started_at, r.started_ms, r.duration, r.outcome, r.failed_steps "
      "FROM runs r JOIN stations s USING (station_id) JOIN definitions d USING (definition_id) "
      "WHERE r.uploaded_at IS NULL ORDER BY r.run_id LIMIT ?";

// Fills only the run's own fields; Nodes, Values and Measurements stay empty until TPartReader
// reads them.
TOutboxRun RunOf(const TSqliteStatement &aRow)
{
    TOutboxRun run;
    run.RowId = aRow.Int(0);
    run.RunUuid = aRow.Text(1);
    run.SchemaVersion = int(aRow.Int(2));
    run.Station = aRow.Text(3);
    run.Socket = int(aRow.Int(4));
    run.Serial = aRow.OptionalText(5);
    run.Label = aRow.Text(6);
    run.Version = aRow.Text(7);
    run.Sha256 = aRow.Text(8);
    run.DefinitionPath = aRow.Text(9);
    run.Operator = aRow.Text(10);
    run.StartedAt = aRow.Text(11);
    run.StartedMs = aRow.Int(12);
    run.Duration = aRow.Real(13);
    run.Outcome = aRow.Text(14);
    run.FailedSteps = int(aRow.Int(15));
    return run;
}

// The nodes, logged values and measurements of one run after another,
// each query prepared once for a batch.
class TPartReader
{
public:
    explicit TPartReader(TSqliteDb &aDb)
        : FNodes(aDb,
            "SELECT node_index, number, caption, kind, state, error, started_ms, duration FROM nodes "
            "WHERE run_id = ? ORDER BY node_index")
        , FValues(aDb, "SELECT node_index, seq, name, value FROM node_values WHERE run_id = ? ORDER BY node_index, seq")
        , FMeasurements(aDb,
              "SELECT node_index, seq, name, value, value_text, unit, low, high, comparison, verdict, expected, "
              "expression, evaluated FROM measurements WHERE run_id = ? ORDER BY node_index, seq")
    {
    }

    // Appends to the run's three lists, so they must be empty on entry.
    void Read(TOutboxRun &aRun)
    {
        FNodes.Bind(1, aRun.RowId);
        while (FNodes.Step()) {
            TOutboxNode node { int(FNodes.Int(0)), FNodes.Text(1), FNodes.Text(2), FNodes.Text(3), FNodes.Text(4),
                FNodes.Text(5), std::nullopt, FNodes.OptionalReal(7) };
            // A null start stays without a value; read as a number it would become 0, a valid time
            // in 1970.
            if (!FNodes.IsNull(6))
                node.StartedMs = FNodes.Int(6);
            aRun.Nodes.push_back(std::move(node));
        }
        // SQLite refuses new bindings on a statement that has been stepped and not reset, so each
        // query is reset before the next run.
        FNodes.Reset();
        FValues.Bind(1, aRun.RowId);
        while (FValues.Step())
            aRun.Values.push_back({ int(FValues.Int(0)), int(FValues.Int(1)), FValues.Text(2), FValues.Text(3) });
        FValues.Reset();
        FMeasurements.Bind(1, aRun.RowId);
        while (FMeasurements.Step())
            aRun.Measurements.push_back(Measurement(FMeasurements));
        FMeasurements.Reset();
    }

private:
    // Initialized by position: the SELECT list, these indexes and the fields of TOutboxMeasurement
    // must keep one order.
    static TOutboxMeasurement Measurement(const TSqliteStatement &m)
    {
        return { int(m.Int(0)), int(m.Int(1)), m.Text(2), m.OptionalReal(3), m.Text(4), m.Text(5), m.OptionalReal(6),
            m.OptionalReal(7), m.Text(8), m.Text(9), m.OptionalText(10), m.OptionalText(11), m.OptionalText(12) };
    }

    TSqliteStatement FNodes;
    TSqliteStatement FValues;
    TSqliteStatement FMeasurements;
};

} // namespace

void TOutbox::Raise(const Exception &e) const
{
    // Both arguments go into a single arg call, so a "%2" within the file name is not replaced by
    // the message.
    throw Exception(QStringLiteral("Results store \"%1\": %2").arg(FStore.FileName(), e.Message()));
}

TOutboxState TOutbox::State()
{
    try {
        return ReadState();
    } catch (const Exception &e) {
        Raise(e);
    }
}

TOutboxState TOutbox::ReadState()
{
    TSqliteDb &db = FStore.Database();
    TOutboxState state;
    // Keeps the count, the oldest run and the status from one moment, even if another process
    // marks runs meanwhile.
    TSqliteTransaction snapshot(db, false);
    state.Waiting = int(db.QueryInt("SELECT count(*) FROM runs WHERE uploaded_at IS NULL"));
    // Same order as cWaitingRuns, so this is the run that Next offers first when nothing is
    // skipped.
    TSqliteStatement oldest(
        db, "SELECT started_at, run_uuid FROM runs WHERE uploaded_at IS NULL ORDER BY run_id LIMIT 1");
    if (oldest.Step()) {
        state.OldestStart = oldest.Text(0);
        state.OldestUuid = oldest.Text(1);
    }
    TSqliteStatement status(db, "SELECT last_error, error_at, uploaded_at FROM fleet_status WHERE id = 1");
    if (status.Step()) {
        state.LastError = status.Text(0);
        state.ErrorAt = status.OptionalText(1).value_or(QString());
        state.UploadedAt = status.OptionalText(2).value_or(QString());
    }
    return state;
}

// Works in two passes: first it picks the runs, then it reads their parts until the row budget is
// used up.
std::vector<TOutboxRun> TOutbox::Next(int iMaxRuns, int iMaxRows, const std::set<std::int64_t> &aSkip)
{
    TSqliteDb &db = FStore.Database();
    std::vector<TOutboxRun> runs;
    try {
        TSqliteTransaction snapshot(db, false);
        TSqliteStatement waiting(db, cWaitingRuns);
        // Leaves room for skipped runs: with iMaxRuns 10 and 3 skipped the limit is 13, so 10
        // remain even if all 3 are among the oldest. The sum is made in 64 bits so that it cannot
        // overflow an int.
        waiting.Bind(1, std::int64_t(iMaxRuns) + std::int64_t(aSkip.size()));
        while (waiting.Step() && int(runs.size()) < iMaxRuns) {
            if (aSkip.count(waiting.Int(0)) == 0)
                runs.push_back(RunOf(waiting));
        }
        TPartReader parts(db);
        std::size_t rows = 0;
        for (std::size_t i = 0; i < runs.size(); ++i) {
            // Tested before a run is read, so the last run taken may overshoot. With iMaxRows 1000
            // and runs of 600 rows, two are read (1200 rows) and the rest, still without parts,
            // are cut off to wait for a later call.
            if (rows >= std::size_t(iMaxRows)) {
                runs.resize(i);
                break;
            }
            parts.Read(runs[i]);
            rows += runs[i].Nodes.size() + runs[i].Values.size() + runs[i].Measurements.size();
        }
    } catch (const Exception &e) {
        Raise(e);
    }
    return runs;
}

void TOutbox::MarkUploaded(const std::vector<std::int64_t> &aRowIds)
{
    TSqliteDb &db = FStore.Database();
    try {
        TSqliteTransaction transaction(db);
        // One time for the whole batch and for the status row.
        const QString now = UtcNow();
        // The null test keeps the first upload time if a run is marked twice.
        TSqliteStatement mark(db, "UPDATE runs SET uploaded_at = ? WHERE run_id = ? AND uploaded_at IS NULL");
        for (const std::int64_t id : aRowIds)
            mark.Bind(1, now).Bind(2, id).Run();
        TSqliteStatement status(db, "UPDATE fleet_status SET last_error = '', error_at = NULL, uploaded_at = ?");
        status.Bind(1, now).Run();
        transaction.Commit();
    } catch (const Exception &e) {
        Raise(e);
    }
}

// Leaves uploaded_at alone, in the runs and in the status: the runs go on waiting and the time of
// the last success stays known.
void TOutbox::RecordError(const QString &sError)
{
    TSqliteDb &db = FStore.Database();
    try {
        TSqliteTransaction transaction(db);
        TSqliteStatement status(db, "UPDATE fleet_status SET last_error = ?, error_at = ?");
        status.Bind(1, sError).Bind(2, UtcNow()).Run();
        transaction.Commit();
    } catch (const Exception &e) {
        Raise(e);
    }
}
