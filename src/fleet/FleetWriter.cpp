/*
 * Writes a batch of runs by sending each column as one array that unnest spreads into rows, so
 * runs, nodes, values and measurements take at most one statement each. Station and definition ids
 * are settled first and cached. The runs go in next, and those the server reports as new decide
 * which child rows follow. The arrays of one statement are filled in lockstep, and their order
 * must match the $ numbers in its SQL.
 */
#include "FleetWriter.h"

#include "Pg.h"

#include <QDateTime>
#include <QSet>

#include <functional>

namespace {

// The station's offset from UTC when the run started, in seconds.
int UtcOffset(const QString &sStartedAt)
{
    // "2024-05-01T10:00:00+02:00" gives 7200 and the same time with "Z" gives 0; a text that does
    // not parse also counts as 0.
    const QDateTime start = QDateTime::fromString(sStartedAt, Qt::ISODateWithMs);
    return start.isValid() ? start.offsetFromUtc() : 0;
}

} // namespace

// Inserts first and selects afterwards, because an insert that meets an existing row does nothing
// and could not return its id. Call it outside a transaction, as Write does, since it relies on
// each statement committing by itself.
int TFleetWriter::IdOf(const char *sInsert, const char *sSelect, const QStringList &aKeys)
{
    TPgParams keys;
    for (const QString &key : aKeys)
        keys.Add(key);
    // Each statement commits by itself: another station's new row is seen
    // by the select even when its insert waited for that station.
    FConn.Exec(sInsert, keys);
    const TPgResult row = FConn.Exec(sSelect, keys);
    return int(row.Int(0, 0));
}

// The first call for a name asks the server and later ones answer from the cache. Write makes that
// first call before its transaction, so the calls in InsertRuns send nothing.
int TFleetWriter::StationId(const QString &sName)
{
    const auto it = FStations.constFind(sName);
    if (it != FStations.constEnd())
        return *it;
    const int id = IdOf("INSERT INTO stations (name) VALUES ($1) ON CONFLICT DO NOTHING",
        "SELECT station_id FROM stations WHERE name = $1", { sName });
    FStations.insert(sName, id);
    return id;
}

int TFleetWriter::DefinitionId(const TOutboxRun &aRun)
{
    // The zero characters keep the parts apart: without them label "ab" with version "c" and label
    // "a" with version "bc" would share a key.
    const QString key = aRun.Label + QChar(0) + aRun.Version + QChar(0) + aRun.Sha256;
    const auto it = FDefinitions.constFind(key);
    if (it != FDefinitions.constEnd())
        return *it;
    const int id = IdOf("INSERT INTO definitions (label, version, sha256) VALUES ($1, $2, $3) ON CONFLICT DO NOTHING",
        "SELECT definition_id FROM definitions WHERE label = $1 AND version = $2 AND sha256 = $3",
        { aRun.Label, aRun.Version, aRun.Sha256 });
    FDefinitions.insert(key, id);
    return id;
}

int TFleetWriter::Write(const std::vector<TOutboxRun> &aRuns, const std::function<void()> &aCommitted)
{
    if (aRuns.empty())
        return 0;
    // Fills both caches before BEGIN. Inside the transaction a rollback would remove new rows
    // while the caches kept their ids, and later runs would then refer to rows that do not exist.
    for (const TOutboxRun &run : aRuns) {
        StationId(run.Station);
        DefinitionId(run);
    }
    // Anything raised before Commit leaves through this object's destructor, which rolls the batch
    // back.
    TPgTransaction transaction(FConn);
    const std::vector<const TOutboxRun *> added = InsertRuns(aRuns);
    if (!added.empty()) {
        InsertNodes(added);
        InsertValues(added);
        InsertMeasurements(added);
    }
    transaction.Commit();
    // Reached even when no run was new, so a batch that is sent again still gets its callback. An
    // exception from the callback cannot undo the rows, which are committed by now.
    if (aCommitted)
        aCommitted();
    return int(added.size());
}

// Returns pointers into aRuns, in its order, so the vector must stay unchanged while they are in
// use.
std::vector<const TOutboxRun *> TFleetWriter::InsertRuns(const std::vector<TOutboxRun> &aRuns)
{
    TPgArray uuid, schema, station, socket, serial, definition, path, op, started, offset, duration, outcome, failed;
    for (const TOutboxRun &run : aRuns) {
        uuid.Add(run.RunUuid);
        schema.Add(run.SchemaVersion);
        station.Add(StationId(run.Station));
        socket.Add(run.Socket);
        serial.Add(run.Serial);
        definition.Add(DefinitionId(run));
        path.Add(run.DefinitionPath);
        op.Add(run.Operator);
        started.Add(run.StartedAt);
        offset.Add(UtcOffset(run.StartedAt));
        duration.Add(run.Duration);
        outcome.Add(run.Outcome);
        failed.Add(run.FailedSteps);
    }
    TPgParams params;
    // This order gives $1 to $13. AddRaw passes the finished array literals on without treating
    // them as text again.
    for (const TPgArray *a : { &uuid, &schema, &station, &socket, &serial, &definition, &path, &op, &started, &offset,
             &duration, &outcome, &failed })
        params.AddRaw(a->Literal());
    // RETURNING lists only rows really inserted; a run skipped by ON CONFLICT is missing from the
    // result, which is how known runs are told from new ones.
    const TPgResult inserted = FConn.Exec(
        "INSERT INTO runs (run_uuid, schema_version, station_id, socket, serial, definition_id, definition_path, "
        "operator, started_at, utc_offset, duration, outcome, failed_steps) "
        "SELECT * FROM unnest($1::uuid[], $2::int[], $3::int[], $4::int[], $5::text[], $6::int[], $7::text[], "
        "$8::text[], $9::timestamptz[], $10::int[], $11::float8[], $12::text[], $13::int[]) "
        "ON CONFLICT (run_uuid) DO NOTHING RETURNING run_uuid",
        params);
    QSet<QString> fresh;
    for (int i = 0; i < inserted.Rows(); ++i)
        fresh.insert(inserted.Text(i, 0));
    std::vector<const TOutboxRun *> added;
    for (const TOutboxRun &run : aRuns) {
        // The server writes a uuid in lower case.
        if (fresh.contains(run.RunUuid.toLower()))
            added.push_back(&run);
    }
    return added;
}

// Flattens the nodes of all new runs into one list, repeating the run's uuid for each node; a run
// with two nodes adds two entries to every array.
void TFleetWriter::InsertNodes(const std::vector<const TOutboxRun *> &aRuns)
{
    TPgArray uuid, index, number, caption, kind, state, error, started, duration;
    for (const TOutboxRun *run : aRuns) {
        for (const TOutboxNode &node : run->Nodes) {
            uuid.Add(run->RunUuid);
            index.Add(node.Index);
            number.Add(node.Number);
            caption.Add(node.Caption);
            kind.Add(node.Kind);
            state.Add(node.State);
            error.Add(node.Error);
            started.Add(node.StartedMs);
            duration.Add(node.Duration);
        }
    }
    if (uuid.IsEmpty())
        return;
    TPgParams params;
    for (const TPgArray *a : { &uuid, &index, &number, &caption, &kind, &state, &error, &started, &duration })
        params.AddRaw(a->Literal());
    // The start travels as whole milliseconds. Dividing by 1000.0 keeps the fraction, so 1500
    // becomes 1.5 seconds, where an integer division would give 1.
    FConn.Exec("INSERT INTO nodes (run_uuid, node_index, number, caption, kind, state, error, started_at, duration) "
               "SELECT u, i, n, c, k, s, e, to_timestamp(ms / 1000.0), d FROM unnest($1::uuid[], $2::int[], "
               "$3::text[], $4::text[], $5::text[], $6::text[], $7::text[], $8::bigint[], $9::float8[]) "
               "AS t (u, i, n, c, k, s, e, ms, d) ON CONFLICT DO NOTHING",
        params);
}

void TFleetWriter::InsertValues(const std::vector<const TOutboxRun *> &aRuns)
{
    TPgArray uuid, node, seq, name, value;
    for (const TOutboxRun *run : aRuns) {
        for (const TOutboxValue &v : run->Values) {
            uuid.Add(run->RunUuid);
            node.Add(v.Node);
            seq.Add(v.Seq);
            name.Add(v.Name);
            value.Add(v.Value);
        }
    }
    // New runs need not carry any values, and then the round trip is saved.
    if (uuid.IsEmpty())
        return;
    FConn.Exec("INSERT INTO node_values (run_uuid, node_index, seq, name, value) "
               "SELECT * FROM unnest($1::uuid[], $2::int[], $3::int[], $4::text[], $5::text[]) "
               "ON CONFLICT DO NOTHING",
        TPgParams()
            .AddRaw(uuid.Literal())
            .AddRaw(node.Literal())
            .AddRaw(seq.Literal())
            .AddRaw(name.Literal())
            .AddRaw(value.Literal()));
}

void TFleetWriter::InsertMeasurements(const std::vector<const TOutboxRun *> &aRuns)
{
    TPgArray uuid, node, seq, name, value, text, unit, low, high, comparison, verdict, expected, expression, evaluated;
    for (const TOutboxRun *run : aRuns) {
        for (const TOutboxMeasurement &m : run->Measurements) {
            uuid.Add(run->RunUuid);
            node.Add(m.Node);
            seq.Add(m.Seq);
            name.Add(m.Name);
            value.Add(m.Value);
            text.Add(m.Text);
            unit.Add(m.Unit);
            low.Add(m.Low);
            high.Add(m.High);
            comparison.Add(m.Comparison);
            verdict.Add(m.Verdict);
            expected.Add(m.Expected);
            expression.Add(m.Expression);
            evaluated.Add(m.Evaluated);
        }
    }
    if (uuid.IsEmpty())
        return;
    TPgParams params;
    // SELECT * hands the columns over by position, so this list, the casts and the column list
    // must change together. Swapping two of the same type, such as low and high, would raise no
    // error and store wrong data.
    for (const TPgArray *a : { &uuid, &node, &seq, &name, &value, &text, &unit, &low, &high, &comparison, &verdict,
             &expected, &expression, &evaluated })
        params.AddRaw(a->Literal());
    FConn.Exec("INSERT INTO measurements (run_uuid, node_index, seq, name, value, value_text, unit, low, high, "
               "comparison, verdict, expected, expression, evaluated) "
               "SELECT * FROM unnest($1::uuid[], $2::int[], $3::int[], $4::text[], $5::float8[], $6::text[], "
               "$7::text[], $8::float8[], $9::float8[], $10::text[], $11::text[], $12::text[], $13::text[], "
               "$14::text[]) ON CONFLICT DO NOTHING",
        params);
}
