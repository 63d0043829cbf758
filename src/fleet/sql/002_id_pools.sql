-- Serial-number pools: the ID files of the stations, kept by the fleet
-- database so that no number goes to two units on any station. A pool holds
-- what its file held: the header (the lines up to and including "#start"),
-- the ranges and the sorted mode read from it, and the registered IDs, each
-- at the line it has in the file. Every decision about a pool is taken here,
-- in one transaction that holds the pool's row (SELECT ... FOR UPDATE):
-- tevrin_id_next hands out a number and leases it to its holder (a socket
-- of a station, "host:socket"), tevrin_id_register registers an ID.

CREATE TABLE id_pools (
    pool_id integer GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
    name text NOT NULL UNIQUE CHECK (name <> ''),
    header text[] NOT NULL,
    sorted boolean NOT NULL,
    -- Inclusive ranges, in the order of the file: range_min[i]..range_max[i].
    range_min bigint[] NOT NULL,
    range_max bigint[] NOT NULL CHECK (cardinality(range_min) = cardinality(range_max)),
    -- The file's number of lines: the line the next registration takes.
    next_line integer NOT NULL,
    -- IDs that are no whole number: a sorted pool sorts by number only
    -- while there is none.
    texts integer NOT NULL DEFAULT 0,
    created_at timestamptz NOT NULL DEFAULT now()
);

-- id_key is the ID with its letter case folded as the stations compare IDs;
-- number is the ID read as a whole number, null when it is none.
CREATE TABLE id_entries (
    pool_id integer NOT NULL REFERENCES id_pools ON DELETE CASCADE,
    line integer NOT NULL,
    value text NOT NULL CHECK (value <> ''),
    id_key text NOT NULL,
    number bigint,
    holder text,
    registered_at timestamptz NOT NULL DEFAULT now(),
    PRIMARY KEY (pool_id, line),
    UNIQUE (pool_id, id_key)
);
CREATE INDEX id_entries_by_number ON id_entries (pool_id, number);
CREATE INDEX id_entries_by_text ON id_entries (pool_id, value COLLATE "C");

-- A number handed out and not registered. The lease is live until
-- expires_at; after that the number is free again and handed out before
-- any new one. A holder has one live lease per pool for its unit, taken
-- for the definition it ran, and (block) numbers held in advance for
-- handing out while the station cannot reach this server.
CREATE TABLE id_leases (
    pool_id integer NOT NULL REFERENCES id_pools ON DELETE CASCADE,
    number bigint NOT NULL,
    holder text NOT NULL,
    definition text NOT NULL,
    block boolean NOT NULL,
    expires_at timestamptz NOT NULL,
    PRIMARY KEY (pool_id, number)
);
CREATE INDEX id_leases_by_holder ON id_leases (holder, pool_id);
CREATE INDEX id_leases_by_expiry ON id_leases (pool_id, expires_at);

-- The number after p_value: the next one, or with ranges the next one that
-- lies in a range, moved up to the next range's start where it lies below
-- one. NULL when there is none (beyond every range, or past the largest).
CREATE FUNCTION tevrin_id_advance(p_value bigint, p_min bigint[], p_max bigint[])
RETURNS bigint LANGUAGE plpgsql IMMUTABLE STRICT AS $$
DECLARE
    v bigint;
BEGIN
    IF p_value = 9223372036854775807 THEN
        RETURN NULL;
    END IF;
    v := p_value + 1;
    IF cardinality(p_min) = 0 THEN
        RETURN v;
    END IF;
    FOR i IN 1 .. cardinality(p_min) LOOP
        IF v < p_min[i] THEN
            v := p_min[i];
        END IF;
        IF p_min[i] <= v AND v <= p_max[i] THEN
            RETURN v;
        END IF;
    END LOOP;
    RETURN NULL;
END $$;

-- The number the file's rule reads as the last one: in a sorted pool the
-- largest ID (by number while every ID is one, else by text), otherwise the
-- ID on the last line; 0 when there is none. ok is false when that ID is no
-- number.
CREATE FUNCTION tevrin_id_last(p_pool id_pools, OUT ok boolean, OUT number bigint)
LANGUAGE plpgsql STABLE AS $$
BEGIN
    ok := true;
    IF p_pool.sorted AND p_pool.texts = 0 THEN
        SELECT coalesce(max(e.number), 0) INTO number FROM id_entries e WHERE e.pool_id = p_pool.pool_id;
        RETURN;
    END IF;
    IF p_pool.sorted THEN
        SELECT e.number INTO number FROM id_entries e WHERE e.pool_id = p_pool.pool_id
            ORDER BY e.value COLLATE "C" DESC LIMIT 1;
    ELSE
        SELECT e.number INTO number FROM id_entries e WHERE e.pool_id = p_pool.pool_id
            ORDER BY e.line DESC LIMIT 1;
    END IF;
    IF NOT FOUND THEN
        number := 0;
    ELSIF number IS NULL THEN
        ok := false;
    END IF;
END $$;

-- The first number after p_from that is neither registered nor leased
-- (live or ended); NULL when the pool has none left.
CREATE FUNCTION tevrin_id_fresh(p_pool id_pools, p_from bigint)
RETURNS bigint LANGUAGE plpgsql STABLE AS $$
DECLARE
    v bigint := p_from;
BEGIN
    LOOP
        v := tevrin_id_advance(v, p_pool.range_min, p_pool.range_max);
        IF v IS NULL THEN
            RETURN NULL;
        END IF;
        IF NOT EXISTS (SELECT 1 FROM id_entries e WHERE e.pool_id = p_pool.pool_id AND e.number = v)
           AND NOT EXISTS (SELECT 1 FROM id_leases l WHERE l.pool_id = p_pool.pool_id AND l.number = v) THEN
            RETURN v;
        END IF;
    END LOOP;
END $$;

-- The smallest number whose lease has ended unregistered and that the
-- pool may still hand out; NULL when there is none.
CREATE FUNCTION tevrin_id_returned(p_pool id_pools, p_now timestamptz)
RETURNS bigint LANGUAGE sql STABLE AS $$
    SELECT l.number FROM id_leases l
    WHERE l.pool_id = p_pool.pool_id AND l.expires_at <= p_now
      AND (cardinality(p_pool.range_min) = 0
           OR EXISTS (SELECT 1 FROM unnest(p_pool.range_min, p_pool.range_max) AS r(lo, hi)
                      WHERE l.number BETWEEN r.lo AND r.hi))
    ORDER BY l.number LIMIT 1
$$;

-- Leases v to p_holder: an ended lease row changes hands, else a new row.
CREATE FUNCTION tevrin_id_lease(p_pool_id integer, p_number bigint, p_holder text, p_definition text,
                                p_block boolean, p_expires timestamptz)
RETURNS void LANGUAGE sql AS $$
    INSERT INTO id_leases AS l (pool_id, number, holder, definition, block, expires_at)
    VALUES (p_pool_id, p_number, p_holder, p_definition, p_block, p_expires)
    ON CONFLICT (pool_id, number) DO UPDATE
        SET holder = excluded.holder, definition = excluded.definition, block = excluded.block,
            expires_at = excluded.expires_at
$$;

-- The next number of the pool for p_holder, running p_definition, leased
-- to it for p_lease_seconds. The holder's own live lease comes back to it;
-- else a number it holds in advance; else a number whose lease ended; else
-- the file's next number (after the last one, skipping registered and
-- leased numbers). The holder's leases taken for another definition end,
-- in every pool. With p_block above 0 the holder then holds that many
-- numbers in advance (block lists them, renewed with this lease).
-- outcome: 'ok', 'no_pool', 'no_last_number' (the last ID is no number) or
-- 'exhausted'.
CREATE FUNCTION tevrin_id_next(p_pool text, p_holder text, p_definition text, p_lease_seconds integer,
                               p_block integer,
                               OUT outcome text, OUT number bigint, OUT sorted boolean, OUT block bigint[])
LANGUAGE plpgsql AS $$
DECLARE
    pool id_pools;
    now_at timestamptz := clock_timestamp();
    expires timestamptz := clock_timestamp() + make_interval(secs => p_lease_seconds);
    last record;
    held integer;
    fresh_from bigint;
    v bigint;
BEGIN
    SELECT * INTO pool FROM id_pools p WHERE p.name = p_pool FOR UPDATE;
    IF NOT FOUND THEN
        outcome := 'no_pool';
        RETURN;
    END IF;
    sorted := pool.sorted;
    UPDATE id_leases l SET expires_at = now_at
    WHERE l.holder = p_holder AND NOT l.block AND l.definition <> p_definition AND l.expires_at > now_at;

    SELECT l.number INTO v FROM id_leases l
    WHERE l.pool_id = pool.pool_id AND l.holder = p_holder AND NOT l.block AND l.expires_at > now_at;
    IF NOT FOUND THEN
        SELECT l.number INTO v FROM id_leases l
        WHERE l.pool_id = pool.pool_id AND l.holder = p_holder AND l.block AND l.expires_at > now_at
        ORDER BY l.number LIMIT 1;
    END IF;
    IF v IS NULL THEN
        v := tevrin_id_returned(pool, now_at);
    END IF;
    IF v IS NULL THEN
        SELECT * INTO last FROM tevrin_id_last(pool);
        IF NOT last.ok THEN
            outcome := 'no_last_number';
            RETURN;
        END IF;
        v := tevrin_id_fresh(pool, last.number);
        IF v IS NULL THEN
            outcome := 'exhausted';
            RETURN;
        END IF;
    END IF;
    PERFORM tevrin_id_lease(pool.pool_id, v, p_holder, p_definition, false, expires);
    outcome := 'ok';
    number := v;

    -- The numbers held in advance: renewed, topped up or cut to p_block.
    block := '{}';
    IF p_block = 0 AND NOT EXISTS (SELECT 1 FROM id_leases l WHERE l.pool_id = pool.pool_id
                                   AND l.holder = p_holder AND l.block AND l.expires_at > now_at) THEN
        RETURN;
    END IF;
    UPDATE id_leases l SET expires_at = expires
    WHERE l.pool_id = pool.pool_id AND l.holder = p_holder AND l.block AND l.expires_at > now_at;
    SELECT count(*) INTO held FROM id_leases l
    WHERE l.pool_id = pool.pool_id AND l.holder = p_holder AND l.block AND l.expires_at > now_at;
    IF held < p_block THEN
        -- Fresh numbers continue after the last one handed out, never in
        -- the gaps below it (and, as by the file's rule, not at all when the
        -- last ID is no number).
        SELECT * INTO last FROM tevrin_id_last(pool);
        fresh_from := CASE WHEN last.ok THEN greatest(last.number, v) END;
        WHILE held < p_block LOOP
            v := tevrin_id_returned(pool, now_at);
            IF v IS NULL THEN
                EXIT WHEN fresh_from IS NULL;
                v := tevrin_id_fresh(pool, fresh_from);
                EXIT WHEN v IS NULL;
                fresh_from := v;
            END IF;
            PERFORM tevrin_id_lease(pool.pool_id, v, p_holder, p_definition, true, expires);
            held := held + 1;
        END LOOP;
    ELSIF held > p_block THEN
        UPDATE id_leases l SET expires_at = now_at
        WHERE l.pool_id = pool.pool_id
          AND l.number IN (SELECT b.number FROM id_leases b
                           WHERE b.pool_id = pool.pool_id AND b.holder = p_holder AND b.block
                             AND b.expires_at > now_at
                           ORDER BY b.number DESC LIMIT held - p_block);
    END IF;
    SELECT coalesce(array_agg(l.number ORDER BY l.number), '{}') INTO block FROM id_leases l
    WHERE l.pool_id = pool.pool_id AND l.holder = p_holder AND l.block AND l.expires_at > now_at;
END $$;

-- The position of an entry as the file shows it: its line, or in a sorted
-- pool its place in the sorted file (the header first).
CREATE FUNCTION tevrin_id_position(p_pool id_pools, p_entry id_entries)
RETURNS integer LANGUAGE sql STABLE AS $$
    SELECT CASE
        WHEN NOT p_pool.sorted THEN p_entry.line
        WHEN p_pool.texts = 0 THEN cardinality(p_pool.header) + (
            SELECT count(*)::integer FROM id_entries e
            WHERE e.pool_id = p_pool.pool_id
              AND (e.number < p_entry.number OR (e.number = p_entry.number AND e.line < p_entry.line)))
        ELSE cardinality(p_pool.header) + (
            SELECT count(*)::integer FROM id_entries e
            WHERE e.pool_id = p_pool.pool_id AND e.value COLLATE "C" < p_entry.value COLLATE "C")
    END
$$;

-- Registers p_value (its folded key p_key, its number p_number or NULL)
-- unless an ID of the same key is there, and ends every lease on its
-- number. outcome: 'ok' (line: its line), 'no_pool' or 'duplicate' (line:
-- the position of the ID that is there, there_value and there_holder: the
-- ID as registered and who registered it).
CREATE FUNCTION tevrin_id_register(p_pool text, p_value text, p_key text, p_number bigint, p_holder text,
                                   OUT outcome text, OUT line integer, OUT there_value text,
                                   OUT there_holder text)
LANGUAGE plpgsql AS $$
DECLARE
    pool id_pools;
    there id_entries;
BEGIN
    SELECT * INTO pool FROM id_pools p WHERE p.name = p_pool FOR UPDATE;
    IF NOT FOUND THEN
        outcome := 'no_pool';
        RETURN;
    END IF;
    SELECT * INTO there FROM id_entries e WHERE e.pool_id = pool.pool_id AND e.id_key = p_key;
    IF FOUND THEN
        outcome := 'duplicate';
        line := tevrin_id_position(pool, there);
        there_value := there.value;
        there_holder := there.holder;
        RETURN;
    END IF;
    INSERT INTO id_entries (pool_id, line, value, id_key, number, holder)
    VALUES (pool.pool_id, pool.next_line, p_value, p_key, p_number, p_holder);
    UPDATE id_pools p SET next_line = p.next_line + 1, texts = p.texts + (p_number IS NULL)::integer
    WHERE p.pool_id = pool.pool_id;
    IF p_number IS NOT NULL THEN
        DELETE FROM id_leases l WHERE l.pool_id = pool.pool_id AND l.number = p_number;
    END IF;
    outcome := 'ok';
    line := pool.next_line;
END $$;
