#include "StoreSchema.h"

namespace {

// Times: started_at as the record writes it (local time with its offset),
// started_ms the same instant in milliseconds since 1970 UTC, for order and
// ranges. A node's started_ms is null when it did not run. uploaded_at is
// null until the fleet database has the run: the outbox is every run
// without it.
const char *const cVersion1 = R"sql(
CREATE TABLE stations (
    station_id INTEGER PRIMARY KEY,
    name TEXT NOT NULL UNIQUE
);
CREATE TABLE definitions (
    definition_id INTEGER PRIMARY KEY,
    label TEXT NOT NULL,
    version TEXT NOT NULL,
    sha256 TEXT NOT NULL,
    UNIQUE (label, version, sha256)
);
CREATE TABLE runs (
    run_id INTEGER PRIMARY KEY,
    run_uuid TEXT NOT NULL UNIQUE,
    schema_version INTEGER NOT NULL,
    station_id INTEGER NOT NULL REFERENCES stations,
    socket INTEGER NOT NULL,
    serial TEXT,
    definition_id INTEGER NOT NULL REFERENCES definitions,
    definition_path TEXT NOT NULL,
    operator TEXT NOT NULL,
    started_at TEXT NOT NULL,
    started_ms INTEGER NOT NULL,
    duration REAL NOT NULL,
    outcome TEXT NOT NULL CHECK (outcome IN ('passed', 'failed', 'cancelled')),
    failed_steps INTEGER NOT NULL,
    uploaded_at TEXT
);
CREATE INDEX runs_by_serial ON runs (serial, started_ms);
CREATE INDEX runs_by_definition ON runs (definition_id, started_ms);
CREATE INDEX runs_by_time ON runs (started_ms);
CREATE INDEX runs_waiting ON runs (run_id) WHERE uploaded_at IS NULL;
CREATE TABLE nodes (
    run_id INTEGER NOT NULL REFERENCES runs ON DELETE CASCADE,
    node_index INTEGER NOT NULL,
    number TEXT NOT NULL,
    caption TEXT NOT NULL,
    kind TEXT NOT NULL CHECK (kind IN ('case', 'step')),
    state TEXT NOT NULL,
    error TEXT NOT NULL,
    started_ms INTEGER,
    duration REAL,
    PRIMARY KEY (run_id, node_index)
) WITHOUT ROWID;
CREATE TABLE node_values (
    run_id INTEGER NOT NULL,
    node_index INTEGER NOT NULL,
    seq INTEGER NOT NULL,
    name TEXT NOT NULL,
    value TEXT NOT NULL,
    PRIMARY KEY (run_id, node_index, seq),
    FOREIGN KEY (run_id, node_index) REFERENCES nodes ON DELETE CASCADE
) WITHOUT ROWID;
CREATE TABLE measurements (
    run_id INTEGER NOT NULL,
    node_index INTEGER NOT NULL,
    seq INTEGER NOT NULL,
    name TEXT NOT NULL,
    value REAL,
    value_text TEXT NOT NULL,
    unit TEXT NOT NULL,
    low REAL,
    high REAL,
    comparison TEXT NOT NULL,
    verdict TEXT NOT NULL CHECK (verdict IN ('passed', 'failed')),
    expected TEXT,
    expression TEXT,
    evaluated TEXT,
    PRIMARY KEY (run_id, node_index, seq),
    FOREIGN KEY (run_id, node_index) REFERENCES nodes ON DELETE CASCADE
) WITHOUT ROWID;
CREATE INDEX measurements_by_name ON measurements (name, run_id);
)sql";

// What this station's fleet uploaders last met, in one row: the error of
// the last attempt that failed (empty after one that succeeded), when, and
// when runs last reached the server.
const char *const cVersion2 = R"sql(
CREATE TABLE fleet_status (
    id INTEGER PRIMARY KEY CHECK (id = 1),
    last_error TEXT NOT NULL,
    error_at TEXT,
    uploaded_at TEXT
);
INSERT INTO fleet_status (id, last_error) VALUES (1, '');
)sql";

// Serial numbers of the fleet's ID pools that this station's sockets
// (holders) hold in advance, for handing out while the fleet database
// cannot be reached (handed_out: the one a holder's unit has now), and the
// IDs registered meanwhile, sent to the server in order once it is back.
const char *const cVersion3 = R"sql(
CREATE TABLE id_block (
    pool TEXT NOT NULL,
    holder TEXT NOT NULL,
    number INTEGER NOT NULL,
    handed_out INTEGER NOT NULL DEFAULT 0,
    PRIMARY KEY (pool, holder, number)
) WITHOUT ROWID;
CREATE TABLE id_offline (
    seq INTEGER PRIMARY KEY,
    pool TEXT NOT NULL,
    holder TEXT NOT NULL,
    value TEXT NOT NULL,
    id_key TEXT NOT NULL,
    registered_at TEXT NOT NULL
);
CREATE UNIQUE INDEX id_offline_by_key ON id_offline (pool, id_key);
)sql";

} // namespace

const std::vector<const char *> &StoreMigrations()
{
    static const std::vector<const char *> migrations { cVersion1, cVersion2, cVersion3 };
    return migrations;
}
