-- The fleet database: every station's runs, their nodes, logged values and
-- measurements, as the stations' results stores hold them. A run is keyed
-- by its run_uuid, and so is every row that belongs to it: a station that
-- sends a run again (it crashed between the server's commit and its own
-- mark) adds nothing.
-- Times: started_at is the instant, utc_offset the station's offset from UTC
-- in seconds when the run started (for the station's own day).
-- A run's nodes, values and measurements carry no foreign keys: the uploader
-- writes every row of a run in the transaction that writes the run, and a
-- key checked for each of a run's hundreds of rows would take three
-- quarters of the time an upload takes.

CREATE TABLE tevrin_schema (
    version integer PRIMARY KEY,
    name text NOT NULL,
    applied_at timestamptz NOT NULL DEFAULT now()
);

CREATE TABLE stations (
    station_id integer GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
    name text NOT NULL UNIQUE
);

CREATE TABLE definitions (
    definition_id integer GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
    label text NOT NULL,
    version text NOT NULL,
    sha256 text NOT NULL,
    UNIQUE (label, version, sha256)
);

CREATE TABLE runs (
    run_uuid uuid PRIMARY KEY,
    schema_version integer NOT NULL,
    station_id integer NOT NULL REFERENCES stations,
    socket integer NOT NULL,
    serial text,
    definition_id integer NOT NULL REFERENCES definitions,
    definition_path text NOT NULL,
    operator text NOT NULL,
    started_at timestamptz NOT NULL,
    utc_offset integer NOT NULL,
    duration double precision NOT NULL,
    outcome text NOT NULL CHECK (outcome IN ('passed', 'failed', 'cancelled')),
    failed_steps integer NOT NULL,
    received_at timestamptz NOT NULL DEFAULT now()
);
-- A unit's history, a definition's runs over time, a station's.
CREATE INDEX runs_by_serial ON runs (serial, started_at);
CREATE INDEX runs_by_definition ON runs (definition_id, started_at);
CREATE INDEX runs_by_station ON runs (station_id, started_at);
CREATE INDEX runs_by_time ON runs (started_at);

CREATE TABLE nodes (
    run_uuid uuid NOT NULL,
    node_index integer NOT NULL,
    number text NOT NULL,
    caption text NOT NULL,
    kind text NOT NULL CHECK (kind IN ('case', 'step')),
    state text NOT NULL,
    error text NOT NULL,
    started_at timestamptz,
    duration double precision,
    PRIMARY KEY (run_uuid, node_index)
);

CREATE TABLE node_values (
    run_uuid uuid NOT NULL,
    node_index integer NOT NULL,
    seq integer NOT NULL,
    name text NOT NULL,
    value text NOT NULL,
    PRIMARY KEY (run_uuid, node_index, seq)
);

CREATE TABLE measurements (
    run_uuid uuid NOT NULL,
    node_index integer NOT NULL,
    seq integer NOT NULL,
    name text NOT NULL,
    value double precision,
    value_text text NOT NULL,
    unit text NOT NULL,
    low double precision,
    high double precision,
    comparison text NOT NULL,
    verdict text NOT NULL CHECK (verdict IN ('passed', 'failed')),
    expected text,
    expression text,
    evaluated text,
    PRIMARY KEY (run_uuid, node_index, seq)
);

-- Each run with the unit's attempt at its definition: 1 is the first, and
-- attempts_left 0 the last so far. A run without a serial is a unit of its
-- own.
CREATE VIEW unit_attempts AS
SELECT r.*,
       d.label,
       s.name AS station,
       coalesce(r.serial, r.run_uuid::text) AS unit,
       row_number() OVER unit_runs AS attempt,
       count(*) OVER (PARTITION BY d.label, coalesce(r.serial, r.run_uuid::text)) - row_number() OVER unit_runs
           AS attempts_left
FROM runs r
JOIN definitions d USING (definition_id)
JOIN stations s USING (station_id)
WINDOW unit_runs AS (PARTITION BY d.label, coalesce(r.serial, r.run_uuid::text) ORDER BY r.started_at, r.run_uuid);

-- Yield per definition and station: first-pass yield counts each unit's
-- first attempt, final yield its last one, where the station ran it.
CREATE VIEW fleet_yield AS
SELECT label,
       station,
       count(*) AS runs,
       count(DISTINCT unit) AS units,
       count(*) FILTER (WHERE outcome = 'passed') AS passed,
       round(100.0 * count(*) FILTER (WHERE attempt = 1 AND outcome = 'passed')
             / nullif(count(*) FILTER (WHERE attempt = 1), 0), 1) AS first_pass_yield,
       round(100.0 * count(*) FILTER (WHERE attempts_left = 0 AND outcome = 'passed')
             / nullif(count(*) FILTER (WHERE attempts_left = 0), 0), 1) AS final_yield
FROM unit_attempts
GROUP BY label, station;
