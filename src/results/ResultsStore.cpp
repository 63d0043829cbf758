/*
 * Keeps finished runs in a SQLite file that several processes may have open at once. The
 * constructor checks the folder, opens the file, switches it to write-ahead logging and brings its
 * schema up to date; the methods then share that one connection. Store writes a run with its
 * nodes, values and measurements in a single transaction. LastRuns and UnitHistory each add their
 * own filter and order to a common SELECT and let Runs read the result. Database errors reach the
 * caller as an Exception that names the file.
 */
#include "ResultsStore.h"

#include "Sqlite.h"
#include "StoreSchema.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QStandardPaths>
#include <QThread>

#include "foundation/LockedFile.h"

#include <cerrno>
#include <sqlite3.h>
#include <sys/statfs.h>
#include <unistd.h>

namespace {

// "Results store "FILE": reason".
QString StoreError(const QString &sFileName, const QString &sReason)
{
    return QStringLiteral("Results store \"%1\": %2").arg(sFileName, sReason);
}

// The folder must be on a local file system: SQLite's WAL needs shared
// memory that only processes of one host see.
void RefuseNetworkFolder(const QString &sFileName)
{
    // The folder is asked about, not the file, which need not exist yet.
    const QString folder = QFileInfo(sFileName).absolutePath();
    struct statfs info {
    };
    if (statfs(QFile::encodeName(folder).constData(), &info) != 0)
        return; // the open that follows says why the folder is not usable
    const QString network = TResultsStore::NetworkFileSystem(std::int64_t(info.f_type));
    if (!network.isEmpty())
        throw Exception(StoreError(sFileName,
            QStringLiteral("the folder is on a network file system (%1); the store must be on a local disk")
                .arg(network)));
}

// These words are stored in nodes.kind, and cRunColumns selects on 'step': change them together.
QString NodeKind(const TRecordedNode &aNode)
{
    return aNode.Step ? QStringLiteral("step") : QStringLiteral("case");
}

// The node rows of a run, inserted ciBatch at a time: one statement per
// row would cost a long run a third more.
class TNodeRows
{
public:
    // A full batch binds 64 * 9 = 576 parameters. Raising either number must respect SQLite's
    // limit on variables in one statement, 999 in older builds.
    static constexpr int ciBatch = 64;
    // Must equal the number of placeholders per row in Sql and the highest offset bound in Insert.
    static constexpr int ciColumns = 9;

    // Keeps a reference to the database, which must outlive this object. iStartMs is the run's
    // start in milliseconds since 1970, to which the nodes' own offsets are added.
    TNodeRows(TSqliteDb &aDb, std::int64_t iRunId, std::int64_t iStartMs)
        : FDb(aDb)
        , FBatch(aDb, Sql(ciBatch).constData())
        , FiRunId(iRunId)
        , FiStartMs(iStartMs)
    {
    }
    // Rows are held back until a batch is full, so a node added here may not be in the table yet.
    void Add(int iIndex, const TRecordedNode &aNode)
    {
        FPending.push_back({ iIndex, aNode.Number, aNode.Caption, NodeKind(aNode), aNode.State, aNode.Error,
            aNode.StartedMs, aNode.ElapsedMs });
        if (int(FPending.size()) == ciBatch)
            Insert(FBatch);
    }
    // Must be called after the last Add, as no destructor does it. With 130 nodes, Add writes two
    // batches of 64 and this writes the last 2.
    void Flush()
    {
        if (FPending.empty())
            return;
        // The batch statement has a fixed number of rows, so the remainder needs one of exactly
        // its own size.
        TSqliteStatement rest(FDb, Sql(int(FPending.size())).constData());
        Insert(rest);
    }

private:
    struct TRow {
        int Index;
        QString Number, Caption, Kind, State, Error;
        std::int64_t StartedMs;
        std::int32_t ElapsedMs;
    };
    // Needs iRows of at least 1, since the first group is part of the base text. Sql(3) gives
    // three groups with 27 placeholders.
    static QByteArray Sql(int iRows)
    {
        QByteArray sql = "INSERT INTO nodes (run_id, node_index, number, caption, kind, state, error, started_ms, "
                         "duration) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)";
        for (int i = 1; i < iRows; ++i)
            sql += ", (?, ?, ?, ?, ?, ?, ?, ?, ?)";
        return sql;
    }
    // The statement must have been built for exactly as many rows as are pending.
    void Insert(TSqliteStatement &aStatement)
    {
        // Offset of the current row's parameters, which SQLite numbers from 1: the third row has
        // offset 18 and binds 19 to 27.
        int column = 0;
        for (const TRow &row : FPending) {
            aStatement.Bind(column + 1, FiRunId).Bind(column + 2, row.Index).Bind(column + 3, row.Number);
            aStatement.Bind(column + 4, row.Caption).Bind(column + 5, row.Kind).Bind(column + 6, row.State);
            aStatement.Bind(column + 7, row.Error);
            // A negative StartedMs marks a node that did not run. Its start and duration are not
            // bound, and SQLite takes an unbound parameter as NULL; this relies on no binding
            // being left from the batch before.
            if (row.StartedMs >= 0)
                aStatement.Bind(column + 8, FiStartMs + row.StartedMs);
            // Stored in seconds: 1500 ms becomes 1.5. A duration without a start is not stored.
            if (row.StartedMs >= 0 && row.ElapsedMs >= 0)
                aStatement.Bind(column + 9, double(row.ElapsedMs) / 1000.0);
            column += ciColumns;
        }
        aStatement.Run();
        FPending.clear();
    }

    TSqliteDb &FDb;
    TSqliteStatement FBatch;
    std::int64_t FiRunId;
    std::int64_t FiStartMs;
    std::vector<TRow> FPending;
};

} // namespace

QString TResultsStore::NetworkFileSystem(std::int64_t iType)
{
    // Only the low 32 bits count. Where f_type is signed, a constant with its top bit set can
    // arrive sign-extended: 0xFFFFFFFFFF534D42 is cut back to 0xFF534D42 and matches.
    switch (std::uint32_t(iType)) {
    case 0x6969:
        return QStringLiteral("NFS");
    case 0x517B:
        return QStringLiteral("SMB");
    case 0xFF534D42:
        return QStringLiteral("CIFS");
    case 0xFE534D42:
        return QStringLiteral("SMB2");
    // Types not listed count as local, so a network file system unknown here is let through.
    default:
        return QString();
    }
}

// The generic data location holds no application name, so different programs of one user arrive at
// the same store.
QString TResultsStore::DefaultFileName()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
        + QStringLiteral("/tevrin/results.sqlite");
}

// The path is made absolute at once, so a later change of working directory alters neither the
// file meant nor the one named in messages.
TResultsStore::TResultsStore(const QString &sFileName)
    : FsFileName(QFileInfo(sFileName).absoluteFilePath())
{
    const QString folder = QFileInfo(FsFileName).absolutePath();
    // Also succeeds when the folder is already there. It has to come before the checks below,
    // which look at an existing folder.
    if (!QDir().mkpath(folder))
        throw Exception(StoreError(FsFileName, QStringLiteral("cannot create the folder \"%1\"").arg(folder)));
    RefuseNetworkFolder(FsFileName);
    // SQLite would only say it cannot open the file: a folder it cannot
    // write (its journal and index files go there) is named as such.
    if (access(QFile::encodeName(folder).constData(), W_OK) != 0)
        throw Exception(StoreError(
            FsFileName, QStringLiteral("cannot write in the folder \"%1\" (%2)").arg(folder, OsErrorText(errno))));
    try {
        FDb = std::make_unique<TSqliteDb>(FsFileName, true);
        // Set before the first statements, so that ordinary lock conflicts during setup are
        // already waited for.
        FDb->SetBusyTimeout(ciBusyTimeoutMs);
        ConfigureAndMigrate();
    } catch (const ESqlite &e) {
        Raise(e);
    }
}

// Switching a new file to WAL and migrating it take locks that SQLite may
// refuse at once, without waiting in its busy handler, when other processes
// open the same new store at the same moment (it would otherwise deadlock
// them). Those refusals are waited out here, as long as a busy store is
// waited for elsewhere.
void TResultsStore::ConfigureAndMigrate()
{
    QElapsedTimer waited;
    waited.start();
    // Both steps can be repeated from the start: asking for WAL again changes nothing, and Migrate
    // returns early once the version is current.
    for (;;) {
        try {
            Configure();
            Migrate();
            return;
        } catch (const ESqlite &e) {
            // Only a busy database is tried again. The errors thrown with code 0, for a newer
            // schema or a refused journal mode, leave at once. The time is checked after a
            // failure, so at least one attempt is made.
            if (e.PrimaryCode() != SQLITE_BUSY || waited.elapsed() >= ciBusyTimeoutMs)
                throw;
        }
        QThread::msleep(ciBusyRetryMs);
    }
}

// Defined here because std::unique_ptr can delete only a complete type, and Sqlite.h makes
// TSqliteDb one.
TResultsStore::~TResultsStore() = default;

// Takes any std::exception, so that failures of the standard library get the file's name too. An
// Exception gives its own message; for others the text of what() is read as UTF-8.
void TResultsStore::Raise(const std::exception &aError) const
{
    const auto *e = dynamic_cast<const Exception *>(&aError);
    throw Exception(StoreError(FsFileName, e ? e->Message() : QString::fromUtf8(aError.what())));
}

// Runs at each open, as the synchronous setting belongs to the connection and not to the file.
// FULL makes SQLite sync the log at every commit, so that a stored run outlasts a power failure.
void TResultsStore::Configure()
{
    // SQLite does not fail when it cannot switch; it answers with the mode still in force, so the
    // answer has to be compared.
    const QString mode = FDb->QueryText("PRAGMA journal_mode=WAL");
    if (mode.compare(QLatin1String("wal"), Qt::CaseInsensitive) != 0)
        throw ESqlite(QStringLiteral("cannot use write-ahead logging (journal mode %1)").arg(mode), 0);
    // The foreign keys are declared for readers and tools, not checked on
    // every insert (a sixth of a run's cost): only Store writes, each run
    // whole in one transaction.
    FDb->Exec("PRAGMA synchronous=FULL");
}

// SQLite reports 0 for a new file, which makes the first migration the one at index 0.
int TResultsStore::SchemaVersion() const
{
    return int(FDb->QueryInt("PRAGMA user_version"));
}

// Checked before and again inside the write lock: two processes that open a
// new store at once migrate it once.
void TResultsStore::Migrate()
{
    const auto refuseNewer = [this](int iVersion) {
        if (iVersion > ciSchemaVersion)
            throw ESqlite(QStringLiteral("made by a newer Tevrin (schema %1, this one knows %2 and older); "
                                         "it is left as it is")
                              .arg(iVersion)
                              .arg(ciSchemaVersion),
                0);
    };
    // A store that is up to date, the usual case, is done here without taking the write lock.
    int version = SchemaVersion();
    refuseNewer(version);
    if (version == ciSchemaVersion)
        return;
    TSqliteTransaction transaction(*FDb);
    // Another process may have migrated the store while this one waited for the lock; then the
    // loop below has nothing left to do.
    version = SchemaVersion();
    refuseNewer(version);
    const std::vector<const char *> &migrations = StoreMigrations();
    // Entry n takes the schema from version n to n + 1: a store at 1 with ciSchemaVersion 3 runs
    // entries 1 and 2. A new schema version therefore needs its entry at the end of the list.
    for (; version < ciSchemaVersion; ++version)
        FDb->Exec(migrations[std::size_t(version)]);
    FDb->Exec(QStringLiteral("PRAGMA user_version=%1").arg(ciSchemaVersion).toUtf8().constData());
    transaction.Commit();
}

// The row of a natural key: inserted when missing, then looked up.
std::int64_t TResultsStore::IdOf(const char *sInsert, const char *sSelect, const QStringList &aKeys)
{
    TSqliteStatement insert(*FDb, sInsert);
    TSqliteStatement select(*FDb, sSelect);
    // The same keys go to both statements, so their placeholders must name the columns in the same
    // order.
    for (int i = 0; i < aKeys.size(); ++i) {
        insert.Bind(i + 1, aKeys[i]);
        select.Bind(i + 1, aKeys[i]);
    }
    // Does nothing when the row exists, and then the last insert id would not be its id: hence the
    // SELECT.
    insert.Run();
    return select.Step() ? select.Int(0) : 0;
}

// Rows are written parents first, because the run needs the ids of its station and definition, and
// all the parts need the run's id. An exception on the way skips the commit.
void TResultsStore::Store(const TRunRecord &aRecord)
{
    try {
        const TRunSummary &run = aRecord.Summary();
        TSqliteTransaction transaction(*FDb);
        const std::int64_t station = IdOf("INSERT INTO stations (name) VALUES (?) ON CONFLICT DO NOTHING",
            "SELECT station_id FROM stations WHERE name = ?", { run.Station });
        const std::int64_t definition
            = IdOf("INSERT INTO definitions (label, version, sha256) VALUES (?, ?, ?) ON CONFLICT DO NOTHING",
                "SELECT definition_id FROM definitions WHERE label = ? AND version = ? AND sha256 = ?",
                { run.Label, run.Version, run.DefinitionSha256 });
        // Counted in a pass of its own, since the run's row is written before its nodes. Only
        // steps count, not the cases around them, and any state that begins with "failed" does,
        // the prefix cRunColumns looks for as well.
        int failedSteps = 0;
        aRecord.ForEachNode([&](const TRecordedNode &aNode) {
            failedSteps += aNode.Step && aNode.State.startsWith(QLatin1String("failed")) ? 1 : 0;
        });
        TSqliteStatement insertRun(*FDb,
            "INSERT INTO runs (run_uuid, schema_version, station_id, socket, serial, definition_id, definition_path, "
            "operator, started_at, started_ms, duration, outcome, failed_steps) "
            "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
        const std::int64_t startMs = run.Start.toMSecsSinceEpoch();
        insertRun.Bind(1, run.RunUuid)
            .Bind(2, run.SchemaVersion)
            .Bind(3, station)
            .Bind(4, run.Socket)
            .Bind(5, run.Serial)
            .Bind(6, definition)
            .Bind(7, run.Definition)
            .Bind(8, run.Operator)
            .Bind(9, run.Start.toString(Qt::ISODateWithMs))
            .Bind(10, startMs)
            .Bind(11, run.Duration)
            .Bind(12, run.Outcome)
            .Bind(13, failedSteps)
            .Run();
        // Read before any other insert on this connection, which would replace the value.
        const std::int64_t runId = FDb->LastInsertRowId();
        TNodeRows nodeRows(*FDb, runId, startMs);
        TSqliteStatement insertValue(
            *FDb, "INSERT INTO node_values (run_id, node_index, seq, name, value) VALUES (?, ?, ?, ?, ?)");
        TSqliteStatement insertMeasurement(*FDb,
            "INSERT INTO measurements (run_id, node_index, seq, name, value, value_text, unit, low, high, comparison, "
            "verdict, expected, expression, evaluated) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
        // The node's position in ForEachNode's order. Values and measurements carry it too, and
        // together with run_id it ties them to their node.
        int index = 0;
        aRecord.ForEachNode([&](const TRecordedNode &aNode) {
            // The node may wait in the batch while its values and measurements are inserted below;
            // this works only because foreign keys are not checked.
            nodeRows.Add(index, aNode);
            // Numbers the entries within one node, from 0, separately for values and measurements,
            // to preserve their order.
            int seq = 0;
            for (const auto &[name, value] : *aNode.Values)
                insertValue.Bind(1, runId).Bind(2, index).Bind(3, seq++).Bind(4, name).Bind(5, value).Run();
            seq = 0;
            for (const TMeasurement &m : *aNode.Measurements) {
                insertMeasurement.Bind(1, runId).Bind(2, index).Bind(3, seq++).Bind(4, m.Name).Bind(5, m.Value);
                insertMeasurement.Bind(6, m.Text).Bind(7, m.Unit).Bind(8, m.Low).Bind(9, m.High);
                insertMeasurement.Bind(10, m.Comparison)
                    .Bind(11, m.Passed ? QStringLiteral("passed") : QStringLiteral("failed"));
                // Other comparisons store no expected text, so that null means "does not apply"
                // and an empty text is a real expectation.
                if (m.Comparison == QLatin1String("MATCH"))
                    insertMeasurement.Bind(12, m.Expected);
                // Both columns are set or neither is: an evaluated text is stored only along with
                // its expression.
                if (!m.Expression.isEmpty())
                    insertMeasurement.Bind(13, m.Expression).Bind(14, m.Evaluated);
                insertMeasurement.Run();
            }
            ++index;
        });
        // Has to come before the commit: up to 63 nodes may still be pending.
        nodeRows.Flush();
        transaction.Commit();
    } catch (const std::exception &e) {
        Raise(e);
    }
}

namespace {

// Runs reads these columns by position. The text ends after the joins, with a space, so that
// callers can append WHERE or ORDER BY. The subquery gives the failed steps as one text, a line
// per step in node order, such as "2.1 Voltage" and "2.3 Current".
const char *const cRunColumns
    = "SELECT r.run_id, r.run_uuid, r.started_at, s.name, r.socket, r.serial, d.label, d.version, r.operator, "
      "r.duration, r.outcome, "
      "(SELECT group_concat(number || ' ' || caption, char(10)) FROM "
      "(SELECT number, caption FROM nodes n WHERE n.run_id = r.run_id AND n.kind = 'step' "
      "AND n.state LIKE 'failed%' ORDER BY n.node_index)) "
      "FROM runs r JOIN stations s USING (station_id) JOIN definitions d USING (definition_id) ";

} // namespace

// sSql must have exactly one placeholder. With sSerial it takes the serial, and each run's
// measurements are read as well; with a null sSerial it takes iCount, and Measurements stays
// empty.
std::vector<TStoredRun> TResultsStore::Runs(const char *sSql, const QString *sSerial, int iCount)
{
    std::vector<TStoredRun> runs;
    try {
        // Keeps the runs and the measurements read for them in one view of the store while other
        // processes write.
        TSqliteTransaction snapshot(*FDb, false);
        TSqliteStatement select(*FDb, sSql);
        if (sSerial)
            select.Bind(1, *sSerial);
        else
            select.Bind(1, iCount);
        // The join adds the number of the node that each measurement belongs to.
        TSqliteStatement measurements(*FDb,
            "SELECT n.number, m.name, m.value_text, m.value, m.unit, m.low, m.high, m.comparison, m.verdict, "
            "m.expected "
            "FROM measurements m JOIN nodes n USING (run_id, node_index) WHERE m.run_id = ? "
            "ORDER BY m.node_index, m.seq");
        while (select.Step()) {
            TStoredRun run;
            run.RunUuid = select.Text(1);
            run.Start = select.Text(2);
            run.Station = select.Text(3);
            run.Socket = int(select.Int(4));
            run.Serial = select.OptionalText(5);
            run.Label = select.Text(6);
            run.Version = select.Text(7);
            run.Operator = select.Text(8);
            run.Duration = select.Real(9);
            run.Outcome = select.Text(10);
            const QString failed = select.Text(11);
            // Splitting an empty text would give a list with one empty entry, which would look
            // like a failed step.
            run.FailedSteps = failed.isEmpty() ? QStringList() : failed.split(QLatin1Char('\n'));
            if (sSerial) {
                measurements.Bind(1, select.Int(0));
                while (measurements.Step())
                    run.Measurements.push_back({ measurements.Text(0), measurements.Text(1), measurements.Text(2),
                        measurements.OptionalReal(3), measurements.Text(4), measurements.OptionalReal(5),
                        measurements.OptionalReal(6), measurements.Text(7), measurements.Text(8),
                        measurements.OptionalText(9) });
                // Needed before the next run's id can be bound.
                measurements.Reset();
            }
            runs.push_back(std::move(run));
        }
    } catch (const std::exception &e) {
        Raise(e);
    }
    return runs;
}

// Newest first; runs that started in the same millisecond are ordered by run_id. SQLite reads a
// negative limit as no limit.
std::vector<TStoredRun> TResultsStore::LastRuns(int iCount)
{
    const QByteArray sql = QByteArray(cRunColumns) + "ORDER BY r.started_ms DESC, r.run_id DESC LIMIT ?";
    return Runs(sql.constData(), nullptr, iCount);
}

// Oldest first, the reverse of LastRuns, and without a limit. Runs stored with a null serial are
// not found, as NULL equals nothing in SQL.
std::vector<TStoredRun> TResultsStore::UnitHistory(const QString &sSerial)
{
    const QByteArray sql = QByteArray(cRunColumns) + "WHERE r.serial = ? ORDER BY r.started_ms, r.run_id";
    return Runs(sql.constData(), &sSerial, 0);
}
