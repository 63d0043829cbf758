#!/usr/bin/python3
"""The yield and measurement report against statistics computed here.

A data set is generated with a fixed seed and written by plain SQL into an
empty results store (made by the program's own store code): two
definitions, two stations, three days, retests, failing steps, runs of
record version 1, measurements with two limits, one limit and none, a text
comparison, texts where numbers belong, NaN and infinite limits and values.
This script computes what the report must say (yields, the Pareto of first
attempts, count, mean, sigma, Ppk and Cpk, histograms, failing units) in its
own way, runs "tevrin-cli report", loads the page in headless Chromium and
compares the DOM's figures, captions and table cells with its own numbers,
then takes a screenshot and finds the limit lines where the axes put them.
With "fleet" the same data set goes through "tevrin-cli fleet upload" into a
fresh database of the test run's PostgreSQL server and is reported from
there.

Usage: report_check.py store|fleet TEVRIN_CLI EMPTY_STORE_PROGRAM
Chromium is found on PATH (chromium, chromium-headless-shell); without it,
or without the PostgreSQL server for "fleet", the test skips (exit 77), and
fails under CI=true.
"""

import datetime
import html.parser
import math
import os
import random
import shutil
import sqlite3
import struct
import subprocess
import sys
import tempfile
import unittest
import uuid
import zlib

SKIP = 77
BLOCK = 25  # subgroups: 25 consecutive runs
BINS = 30
SHOWN_UNITS = 10
NAN = float("nan")
INF = float("inf")

MODE = CLI = EMPTY_STORE = None


# --- the data set -------------------------------------------------------------

class MeasurementRow:
    def __init__(self, name, unit, comparison, low, high, node, mean, sigma):
        self.name, self.unit, self.comparison = name, unit, comparison
        self.low, self.high, self.node = low, high, node
        self.mean, self.sigma = mean, sigma


# node index: 0 is the case "1.", steps from 1.
BOARD_STEPS = [(1, "1.1.", "Supply"), (2, "1.2.", "Ripple"), (3, "1.3.", "Insulation"), (4, "1.4.", "Firmware"),
               (5, "1.5.", "Misc")]
BOARD = [
    MeasurementRow("Vout", "V", "LE..LE", 4.75, 5.25, 1, 4.98, 0.05),
    MeasurementRow("Current", "mA", "LE..LE", 10.0, 20.0, 1, 15.0, 1.0),
    MeasurementRow("Ripple", "mV", "LE", None, 50.0, 2, 30.0, 5.0),
    MeasurementRow("Insulation", "MOhm", "GE", 100.0, None, 3, 500.0, 80.0),
    MeasurementRow("Firmware", "", "MATCH", None, None, 4, 0, 0),
    MeasurementRow("Temp", "C", "", None, None, 5, 31.0, 2.0),
    MeasurementRow("Gain", "dB", "LE..LE", NAN, 10.0, 5, 3.0, 0.5),
    MeasurementRow("Offset", "mV", "LE..LE", -INF, 5.0, 5, 1.0, 0.2),
]
LID_STEPS = [(1, "1.1.", "Press")]
LID = [MeasurementRow("Force", "N", "LE..LE", 20.0, 30.0, 1, 25.5, 1.2)]
ZONE = datetime.timezone(datetime.timedelta(hours=1))


def measure(rnd, row, failing):
    """One result: (value, text, verdict); failing forces a failure."""
    if row.comparison == "MATCH":
        text = "1.2.2" if failing else "1.2.3"
        return None, text, "failed" if failing else "passed"
    if row.name == "Current" and failing:
        return None, "OPEN", "failed"
    value = rnd.gauss(row.mean, row.sigma)
    if failing:
        value = {"Vout": 5.31, "Ripple": 57.5, "Insulation": 60.0, "Force": 31.5}[row.name] + rnd.random() / 100
    if row.name == "Temp" and rnd.random() < 0.02:
        value = rnd.choice([INF, NAN])
    ok = True
    if row.comparison in ("LE..LE", "LE") and row.high is not None and not value <= row.high:
        ok = False
    if row.comparison in ("LE..LE", "GE") and row.low is not None and not math.isnan(row.low) \
            and not value >= row.low:
        ok = False
    text = "inf" if value == INF else "nan" if math.isnan(value) else "%.6g" % value
    return value, text, "passed" if ok else "failed"


def generate():
    rnd = random.Random(20260302)
    jobs = []  # (label, serial, name of the failing measurement, "v1" or None)
    retests = []  # [units still to come before it, job]
    for u in range(150):
        serial = "SN-%04d" % (u + 1)
        fail = rnd.choice(["Vout", "Current", "Ripple", "Insulation", "Firmware"]) if rnd.random() < 0.2 else None
        jobs.append(("Board", serial, fail))
        for retest in retests:
            retest[0] -= 1
        jobs.extend(job for due, job in retests if due < 0)
        retests = [r for r in retests if r[0] >= 0]
        if fail and rnd.random() < 0.8:
            retests.append([3, ("Board", serial, "Vout" if rnd.random() < 0.15 else None)])
    jobs.extend(job for _, job in retests)
    for u in range(40):
        serial = "LID-%03d" % (u + 1)
        fail = "Force" if rnd.random() < 0.1 else None
        jobs.insert(rnd.randrange(len(jobs) + 1), ("Lid", serial, fail))
    for u in range(5):
        jobs.insert(rnd.randrange(len(jobs) + 1), ("Board", None, "v1"))
    start = datetime.datetime(2026, 3, 1, 19, 0, 0, tzinfo=ZONE)
    runs = []
    for i, (label, serial, fail) in enumerate(jobs):
        start += datetime.timedelta(minutes=rnd.randint(4, 16), seconds=rnd.randint(0, 59))
        run = {"run_id": i + 1, "uuid": str(uuid.UUID(int=rnd.getrandbits(128), version=4)), "label": label,
               "station": "EOL-%d" % (1 + i % 2), "socket": i % 3, "serial": serial,
               "started_ms": int(start.timestamp() * 1000),
               "started_at": start.isoformat(timespec="milliseconds"), "day": start.date().isoformat(),
               "schema_version": 1 if fail == "v1" else 2, "nodes": [], "measurements": []}
        run["nodes"].append((0, "1.", "Test", "case", "ok", ""))
        if fail != "v1":
            steps, rows = (BOARD_STEPS, BOARD) if label == "Board" else (LID_STEPS, LID)
            failed_nodes = set()
            for row in rows:
                value, text, verdict = measure(rnd, row, row.name == fail)
                seq = sum(1 for m in run["measurements"] if m[0] == row.node)
                low = None if row.low is not None and math.isnan(row.low) else row.low
                run["measurements"].append((row.node, seq, row.name, value, text, row.unit, low, row.high,
                                            row.comparison, verdict))
                if verdict == "failed":
                    failed_nodes.add(row.node)
            for index, number, caption in steps:
                state = "failed" if index in failed_nodes else "ok"
                run["nodes"].append((index, number, caption, "step", state, "limit" if state == "failed" else ""))
            run["outcome"] = "failed" if failed_nodes else "passed"
        else:
            run["outcome"] = "passed"
        runs.append(run)
    return runs


def write_store(path, runs):
    subprocess.run([EMPTY_STORE, path], check=True)
    db = sqlite3.connect(path)
    db.execute("INSERT INTO definitions (definition_id, label, version, sha256) VALUES (1, 'Board', '2.0', 'b'), "
               "(2, 'Lid', '1.0', 'l')")
    db.execute("INSERT INTO stations (station_id, name) VALUES (1, 'EOL-1'), (2, 'EOL-2')")
    for r in runs:
        db.execute("INSERT INTO runs (run_id, run_uuid, schema_version, station_id, socket, serial, definition_id, "
                   "definition_path, operator, started_at, started_ms, duration, outcome, failed_steps) "
                   "VALUES (?, ?, ?, ?, ?, ?, ?, '/station/x.tvd', 'QA', ?, ?, 12.5, ?, ?)",
                   (r["run_id"], r["uuid"], r["schema_version"], 1 if r["station"] == "EOL-1" else 2, r["socket"],
                    r["serial"], 1 if r["label"] == "Board" else 2, r["started_at"], r["started_ms"], r["outcome"],
                    sum(1 for n in r["nodes"] if n[4] == "failed")))
        for n in r["nodes"]:
            db.execute("INSERT INTO nodes (run_id, node_index, number, caption, kind, state, error, started_ms, "
                       "duration) VALUES (?, ?, ?, ?, ?, ?, ?, ?, 0.5)", (r["run_id"],) + n + (r["started_ms"],))
        for m in r["measurements"]:
            db.execute("INSERT INTO measurements (run_id, node_index, seq, name, value, value_text, unit, low, high, "
                       "comparison, verdict) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)", (r["run_id"],) + m)
    db.commit()
    db.close()


# --- what the report must say -------------------------------------------------

def finite(x):
    return x is not None and math.isfinite(x)


def attempts(runs):
    """(run_id -> attempt, run_id -> whether it is the unit's last)."""
    units = {}
    for r in sorted(runs, key=lambda r: (r["started_ms"], r["run_id"])):
        units.setdefault((r["label"], r["serial"] or r["uuid"]), []).append(r)
    number, last = {}, {}
    for unit_runs in units.values():
        for i, r in enumerate(unit_runs):
            number[r["run_id"]] = i + 1
            last[r["run_id"]] = i == len(unit_runs) - 1
    return number, last


def expected_yields(runs):
    number, last = attempts(runs)
    rows = {}
    for r in runs:
        for key in ((r["label"], r["day"], r["station"]), (r["label"], None, None)):
            row = rows.setdefault(key, {"runs": 0, "units": set(), "first": 0, "fpass": 0, "last": 0, "lpass": 0})
            row["runs"] += 1
            row["units"].add(r["serial"] or r["uuid"])
            if number[r["run_id"]] == 1:
                row["first"] += 1
                row["fpass"] += r["outcome"] == "passed"
            if last[r["run_id"]]:
                row["last"] += 1
                row["lpass"] += r["outcome"] == "passed"
    return rows


def expected_pareto(runs):
    number, _ = attempts(runs)
    steps = {}
    for r in runs:
        if number[r["run_id"]] != 1 or r["outcome"] == "passed":
            continue
        for n in r["nodes"]:
            if n[3] == "step" and n[4].startswith("failed"):
                steps.setdefault((r["label"], n[1], n[2]), set()).add(r["serial"] or r["uuid"])
    return {key: len(units) for key, units in steps.items()}


def kind(comparison):
    if ".." in comparison:
        return "two"
    return {"LE": "upper", "LT": "upper", "GE": "lower", "GT": "lower", "EQ": "eq", "NE": "eq",
            "MATCH": "text", "EXPR": "text"}.get(comparison, "none")


def index(k, low, high, mean, sigma):
    if k not in ("two", "upper", "lower") or sigma is None or sigma <= 0:
        return None
    if (k in ("two", "lower") and not finite(low)) or (k in ("two", "upper") and not finite(high)):
        return None
    upper = (high - mean) / (3 * sigma) if k != "lower" else None
    lower = (mean - low) / (3 * sigma) if k != "upper" else None
    return min(x for x in (upper, lower) if x is not None)


def expected_measurements(runs):
    block = {r["run_id"]: i // BLOCK for i, r in enumerate(sorted(runs, key=lambda r: (r["started_ms"], r["run_id"])))}
    by_measurement = {}
    for r in runs:
        for m in r["measurements"]:
            _, _, name, value, _, unit, low, high, comparison, verdict = m
            s = by_measurement.setdefault((name, unit, comparison, low, high),
                                          {"results": 0, "failed": 0, "values": [], "blocks": {}, "failing": {},
                                           "groups": set()})
            s["results"] += 1
            s["groups"].add(block[r["run_id"]])
            if verdict == "failed":
                s["failed"] += 1
                dut = r["serial"] or r["uuid"]
                count, latest = s["failing"].get(dut, (0, 0))
                s["failing"][dut] = (count + 1, max(latest, r["started_ms"]))
            if finite(value):
                s["values"].append(value)
                s["blocks"].setdefault(block[r["run_id"]], []).append(value)
    out = {}
    for (name, unit, comparison, low, high), s in by_measurement.items():
        values, k = s["values"], kind(comparison)
        e = {"results": s["results"], "failed": s["failed"], "kind": k, "low": low, "high": high, "unit": unit,
             "numbers": len(values) if k != "text" else 0, "values": values, "subgroups": len(s["groups"])}
        if values and k != "text":
            mean = math.fsum(values) / len(values)
            sigma = math.sqrt(math.fsum((x - mean) ** 2 for x in values) / (len(values) - 1)) if len(values) > 1 \
                else None
            m2 = freedom = 0.0
            for group in s["blocks"].values():
                g = math.fsum(group) / len(group)
                m2 += math.fsum((x - g) ** 2 for x in group)
                freedom += len(group) - 1
            within = math.sqrt(m2 / freedom) if freedom else None
            e.update(mean=mean, sigma=sigma, within=within, min=min(values), max=max(values),
                     ppk=index(k, low, high, mean, sigma), cpk=index(k, low, high, mean, within))
        ranked = sorted(s["failing"].items(), key=lambda item: (-item[1][1], item[0]))
        e["failing"] = [(dut, count) for dut, (count, _) in ranked[:SHOWN_UNITS]]
        e["failing_units"] = len(ranked)
        out[name] = e
    return out


def axis(e):
    """The charts' value axis as the report draws it: the values and the
    finite limits with a twentieth of the span on each side."""
    lo, hi = e["min"], e["max"]
    for limit in (e["low"], e["high"]):
        if finite(limit):
            lo, hi = min(lo, limit), max(hi, limit)
    span = hi - lo
    return lo - span / 20, (span + span / 10) / BINS


# --- the page as the browser has it ------------------------------------------

class Node:
    """An element, or a text ("#text") among an element's children."""

    def __init__(self, tag, attrs, parent, text=""):
        self.tag, self.attrs, self.parent, self.children, self.text = tag, dict(attrs), parent, [], text

    def classes(self):
        return self.attrs.get("class", "").split()

    def all_text(self):
        return self.text + "".join(c.all_text() for c in self.children)

    def elements(self):
        return [c for c in self.children if c.tag != "#text"]

    def find_all(self, tag=None, cls=None, **attrs):
        found = []
        for c in self.elements():
            if (tag is None or c.tag == tag) and (cls is None or cls in c.classes()) \
                    and all(c.attrs.get(k.replace("_", "-")) == v for k, v in attrs.items()):
                found.append(c)
            found.extend(c.find_all(tag, cls, **attrs))
        return found

    def find(self, tag=None, cls=None, **attrs):
        found = self.find_all(tag, cls, **attrs)
        return found[0] if found else None


class Dom(html.parser.HTMLParser):
    VOID = {"meta", "br", "img", "input", "link", "hr", "rect", "line", "polyline", "polygon", "path"}

    def __init__(self, text):
        super().__init__()
        self.root = Node("#root", [], None)
        self.current = self.root
        self.feed(text)

    def handle_starttag(self, tag, attrs):
        node = Node(tag, attrs, self.current)
        self.current.children.append(node)
        if tag not in self.VOID:
            self.current = node

    def handle_startendtag(self, tag, attrs):
        self.current.children.append(Node(tag, attrs, self.current))

    def handle_endtag(self, tag):
        node = self.current
        while node is not self.root and node.tag != tag:
            node = node.parent
        if node is not self.root:
            self.current = node.parent

    def handle_data(self, data):
        self.current.children.append(Node("#text", [], self.current, data))


def chromium():
    for name in ("chromium", "chromium-headless-shell", "chromium-browser"):
        path = shutil.which(name)
        if path:
            return path
    return None


def browse(url, *args):
    """Chromium headless on one page: its standard output."""
    profile = tempfile.mkdtemp(prefix="tevrin-chromium-")
    try:
        command = [chromium(), "--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                   "--disable-component-update", "--disable-sync", "--hide-scrollbars",
                   "--user-data-dir=" + profile]
        if hasattr(os, "geteuid") and os.geteuid() == 0:
            command.append("--no-sandbox")
        result = subprocess.run(command + list(args) + [url], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                timeout=120, check=True)
        return result.stdout.decode("utf-8")
    finally:
        shutil.rmtree(profile, ignore_errors=True)


def read_png(path):
    """(width, height, rows of (r, g, b) tuples) of an 8-bit RGB(A) PNG."""
    with open(path, "rb") as png:
        data = png.read()
    pos, idat = 8, b""
    while pos < len(data):
        length, chunk = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        pos += 12 + length
        if chunk == b"IHDR":
            width, height, depth, colour = struct.unpack(">IIBB", body[:10])
            assert depth == 8 and colour in (2, 6), "unexpected PNG format"
            bpp = 3 if colour == 2 else 4
        elif chunk == b"IDAT":
            idat += body
    raw = zlib.decompress(idat)
    stride = width * bpp
    prev = bytearray(stride)
    rows = []
    for y in range(height):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        if kind == 1:
            for i in range(bpp, stride):
                line[i] = (line[i] + line[i - bpp]) & 255
        elif kind == 2:
            line = bytearray((a + b) & 255 for a, b in zip(line, prev))
        elif kind == 3:
            for i in range(stride):
                line[i] = (line[i] + ((line[i - bpp] if i >= bpp else 0) + prev[i]) // 2) & 255
        elif kind == 4:
            for i in range(stride):
                a, b = (line[i - bpp] if i >= bpp else 0), prev[i]
                c = prev[i - bpp] if i >= bpp else 0
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append([tuple(line[x * bpp:x * bpp + 3]) for x in range(width)])
        prev = line
    return width, height, rows


FRAME = (136, 136, 136)  # .frame: #888
LIMIT = (214, 39, 40)  # .limit: #d62728


def frames(rows):
    """The charts' frames in the picture: (left, top, right, bottom)."""
    found = []
    for y, row in enumerate(rows):
        x = 0
        while x < len(row):
            if row[x] != FRAME:
                x += 1
                continue
            end = x
            while end < len(row) and row[end] == FRAME:
                end += 1
            if end - x > 300 and not any(f[0] == x and f[1] < y <= f[3] + 1 for f in found):
                bottom = y + 1
                while bottom < len(rows) and rows[bottom][x] == FRAME:
                    bottom += 1
                if bottom - y > 100:
                    found.append((x, y, end - 1, bottom - 1))
            x = end
    return found


def red_columns(rows, frame):
    left, top, right, bottom = frame
    middle = (top + bottom) // 2
    return [x for x in range(left + 1, right) if rows[middle][x] == LIMIT]


def red_rows(rows, frame):
    left, top, right, bottom = frame
    middle = (left + right) // 2
    return [y for y in range(top + 1, bottom) if rows[y][middle] == LIMIT]


def runs_of(positions):
    """Consecutive pixel positions as (first, last) pairs."""
    out = []
    for p in positions:
        if out and p == out[-1][1] + 1:
            out[-1][1] = p
        else:
            out.append([p, p])
    return [tuple(r) for r in out]


# --- the tests ----------------------------------------------------------------

class ReportTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="tevrin-report-")
        cls.runs = generate()
        cls.store = os.path.join(cls.tmp, "results.sqlite")
        write_store(cls.store, cls.runs)
        cls.source = ["--store", cls.store]
        if MODE == "fleet":
            cls.source = ["--fleet", cls.fleet_database()]
        cls.page = os.path.join(cls.tmp, "report.html")
        cls.report(cls.page)
        cls.dom = Dom(browse("file://" + cls.page, "--dump-dom")).root
        cls.measured = expected_measurements(cls.runs)

    @classmethod
    def tearDownClass(cls):
        if getattr(cls, "database", None):
            subprocess.run(["psql", "-qAt", "-d", os.environ["TEVRIN_TEST_FLEET"], "-c",
                            "DROP DATABASE IF EXISTS %s WITH (FORCE)" % cls.database], check=False)
        shutil.rmtree(cls.tmp, ignore_errors=True)

    @classmethod
    def cli(cls, *args):
        env = dict(os.environ, XDG_CONFIG_HOME=os.path.join(cls.tmp, "config"),
                   XDG_DATA_HOME=os.path.join(cls.tmp, "data"))
        return subprocess.run([CLI] + list(args), env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                              timeout=300)

    @classmethod
    def report(cls, page, *args):
        result = cls.cli("report", *cls.source, *args, "-o", page)
        assert result.returncode == 0, result.stdout.decode()

    @classmethod
    def fleet_database(cls):
        server = os.environ["TEVRIN_TEST_FLEET"]
        cls.database = "tevrin_report_%d" % os.getpid()
        subprocess.run(["psql", "-qAt", "-d", server, "-c", "CREATE DATABASE %s" % cls.database], check=True)
        fleet = server + " dbname=" + cls.database
        for args in (["fleet", "migrate"], ["fleet", "upload", "--store", cls.store]):
            result = cls.cli(*args, "--fleet", fleet)
            assert result.returncode == 0, result.stdout.decode()
        return fleet

    def assertValue(self, cell, expected, what):
        self.assertIsNotNone(cell, what)
        if expected is None:
            self.assertNotIn("data-value", cell.attrs, what)
            return
        got = float(cell.attrs["data-value"])
        self.assertTrue(math.isclose(got, expected, rel_tol=1e-9, abs_tol=1e-12), "%s: %r, not %r"
                        % (what, got, expected))

    def article(self, name):
        found = self.dom.find("article", "measurement", data_name=name)
        self.assertIsNotNone(found, name)
        return found

    def test_yields_per_definition_day_and_station(self):
        expected = expected_yields(self.runs)
        tables = self.dom.find_all("table", "yield")
        self.assertEqual(sorted(t.attrs["data-label"] for t in tables), ["Board", "Lid"])
        for (label, day, station), row in expected.items():
            table = self.dom.find("table", "yield", data_label=label)
            tr = table.find("tr", "total") if day is None else table.find("tr", data_day=day, data_station=station)
            what = "%s %s %s" % (label, day, station)
            self.assertIsNotNone(tr, what)
            for cls, value in (("runs", row["runs"]), ("units", len(row["units"])), ("first", row["first"]),
                               ("last", row["last"]), ("fpy", 100.0 * row["fpass"] / row["first"]),
                               ("final", 100.0 * row["lpass"] / row["last"])):
                self.assertValue(tr.find("td", cls), value, what + " " + cls)
        days = {r["day"] for r in self.runs}
        self.assertEqual(len(days), 3, "the data set spans three days")

    def test_pareto_of_first_attempts_counts_units(self):
        expected = expected_pareto(self.runs)
        self.assertTrue(expected)
        for (label, number, caption), units in expected.items():
            table = self.dom.find("table", "pareto", data_label=label)
            tr = table.find("tr", data_step=number)
            self.assertIsNotNone(tr, number)
            self.assertIn(caption, tr.all_text())
            self.assertValue(tr.find("td", "units"), units, label + " " + number)
        board = self.dom.find("table", "pareto", data_label="Board")
        counts = [int(td.attrs["data-value"]) for td in board.find_all("td", "units")]
        self.assertEqual(counts, sorted(counts, reverse=True), "a Pareto runs from the most failures down")
        figure = self.dom.find("figure", "pareto")
        self.assertIn("Failures on first attempts of Board", figure.find("figcaption").all_text())
        bars = figure.find_all("rect", "bar")
        self.assertEqual([int(b.attrs["data-n"]) for b in bars], counts[:10])

    def test_statistics_and_indices_of_every_measurement(self):
        names = [a.attrs["data-name"] for a in self.dom.find_all("article", "measurement")]
        self.assertEqual(sorted(names), sorted(self.measured))
        for name, e in self.measured.items():
            article = self.article(name)
            what = name
            self.assertValue(article.find("td", "results"), e["results"], what + " results")
            self.assertValue(article.find("td", "failed"), e["failed"], what + " failed")
            if e["kind"] == "text":
                self.assertIn("A text comparison: no statistics.", article.all_text())
                self.assertFalse(article.find_all("figure"), what)
                continue
            self.assertValue(article.find("td", "values"), e["numbers"], what + " numbers")
            self.assertValue(article.find("td", "mean"), e["mean"], what + " mean")
            self.assertValue(article.find("td", "sigma"), e["sigma"], what + " sigma")
            self.assertValue(article.find("td", "sigma-within"), e["within"], what + " sigma within")
            self.assertValue(article.find("td", "min"), e["min"], what + " min")
            self.assertValue(article.find("td", "max"), e["max"], what + " max")
            capability = article.find("table", "capability")
            if e["kind"] in ("none", "eq"):
                self.assertIsNone(capability, what)
                continue
            for row, value in (("ppk", e["ppk"]), ("cpk", e["cpk"])):
                tr = capability.find("tr", row)
                if value is None:
                    self.assertEqual(tr.find("td", "value").all_text(), "none", what)
                else:
                    self.assertValue(tr.find("td", "value"), value, what + " " + row)

    def test_one_limit_no_limits_and_limits_that_are_not_numbers(self):
        rows = {name: self.article(name).find("table", "capability") for name in ("Ripple", "Insulation")}
        self.assertIn("Ppu (upper limit only)", rows["Ripple"].find("tr", "ppk").all_text())
        self.assertIn("Cpu (upper limit only)", rows["Ripple"].find("tr", "cpk").all_text())
        self.assertIn("Ppl (lower limit only)", rows["Insulation"].find("tr", "ppk").all_text())
        self.assertIn("within %d subgroups of 25 consecutive runs" % self.measured["Insulation"]["subgroups"],
                      rows["Insulation"].find("tr", "cpk").all_text())
        self.assertIn("No capability index: without limits there is no capability index.",
                      self.article("Temp").all_text())
        for name in ("Gain", "Offset"):
            tr = self.article(name).find("table", "capability").find("tr", "ppk")
            self.assertEqual(tr.find("td", "value").all_text(), "none")
            self.assertIn("the low limit is not a finite number", tr.all_text())
        temp = self.measured["Temp"]
        self.assertLess(temp["numbers"], temp["results"], "the data set has NaN and infinite temperatures")
        self.assertIn("%d of %d results are not finite numbers" % (temp["results"] - temp["numbers"],
                                                                  temp["results"]), self.article("Temp").all_text())
        notes = self.dom.find("ul", "notes").all_text()
        self.assertIn("The runs have records of several versions: 1 (5 runs), 2 (%d runs)." % (len(self.runs) - 5),
                      notes)
        self.assertIn("Records of version 1 (5 runs) have no serial numbers and no measurements", notes)
        self.assertIn("Limits that are not finite numbers leave these measurements without a capability index: "
                      "Gain, Offset.", notes)
        self.assertIn("Current (", notes)

    def test_histograms_and_charts_over_time(self):
        for name, e in self.measured.items():
            article = self.article(name)
            if e["kind"] == "text":
                continue
            figures = article.find_all("figure")
            self.assertEqual([f.attrs["class"] for f in figures], ["histogram", "series"], name)
            svg = figures[0].find("svg")
            lo, width = axis(e)
            self.assertTrue(math.isclose(float(svg.attrs["data-lo"]), lo, rel_tol=1e-12), name)
            self.assertTrue(math.isclose(float(svg.attrs["data-width"]), width, rel_tol=1e-12), name)
            page_lo, page_width = float(svg.attrs["data-lo"]), float(svg.attrs["data-width"])
            counts = [0] * BINS
            for v in e["values"]:
                counts[min(BINS - 1, max(0, math.floor((v - page_lo) / page_width)))] += 1
            self.assertEqual([int(r.attrs["data-n"]) for r in svg.find_all("rect", "bar")], counts, name)
            limits = {l.attrs["class"].split()[1]: float(l.attrs["data-value"]) for l in svg.find_all("line", "limit")}
            drawn = {k: v for k, v in (("low", e["low"]), ("high", e["high"])) if finite(v)
                     and (k == "low" and e["kind"] in ("two", "lower") or k == "high" and e["kind"] in ("two", "upper"))}
            self.assertEqual(limits, drawn, name)
            caption = figures[0].find("figcaption").all_text()
            self.assertIn("Histogram of %s: 30 bins" % name, caption)
            series = figures[1]
            self.assertIn("%s over time" % name, series.find("figcaption").all_text())
            self.assertEqual({l.attrs["class"].split()[1] for l in series.find_all("line", "limit")}, set(drawn))
        vout = self.article("Vout").find("figure", "histogram").find("figcaption").all_text()
        self.assertIn("low limit 4.75 V, high limit 5.25 V in red", vout)
        self.assertIn("high limit 50 mV in red", self.article("Ripple").find("figcaption").all_text())
        self.assertIn("no limits drawn", self.article("Temp").find("figcaption").all_text())

    def test_failing_units_and_units_tested_more_than_once(self):
        for name, e in self.measured.items():
            p = self.article(name).find("p", "failing")
            if not e["failing_units"]:
                self.assertIsNone(p, name)
                continue
            self.assertEqual(int(p.attrs["data-units"]), e["failing_units"], name)
            shown = [(s.all_text(), int(s.attrs["data-failures"])) for s in p.find_all("span", "unit")]
            self.assertEqual(shown, e["failing"], name)
        number, _ = attempts(self.runs)
        retested = {(r["label"], r["serial"]) for r in self.runs if number[r["run_id"]] > 1}
        rows = self.dom.find("table", "units").find_all("tr")[1:]
        self.assertEqual({(r.elements()[1].all_text(), r.attrs["data-unit"]) for r in rows}, retested)
        self.assertEqual(len(rows), sum(1 for r in self.runs if (r["label"], r["serial"]) in retested))

    def test_the_page_needs_nothing_else(self):
        with open(self.page, encoding="utf-8") as page:
            text = page.read()
        for outside in ("<script", "src=", "href=", "url(", "http:", "https:", "@import"):
            self.assertNotIn(outside, text)
        self.assertEqual(self.dom.find("title").all_text().split(":")[0], "Yield and measurement report")

    def test_a_screenshot_shows_the_limits_where_the_axes_put_them(self):
        page = os.path.join(self.tmp, "lid.html")
        self.report(page, "--definition", "Lid")
        dom = Dom(browse("file://" + page, "--dump-dom")).root
        shot = os.path.join(self.tmp, "lid.png")
        browse("file://" + page, "--screenshot=" + shot, "--window-size=1100,1400")
        width, height, rows = read_png(shot)
        found = frames(rows)
        histogram = dom.find("svg", "histogram")
        series = dom.find("svg", "series")
        lo, hi = float(histogram.attrs["data-lo"]), float(histogram.attrs["data-hi"])
        charts = {"histogram": None, "series": None}
        for frame in found:
            if runs_of(red_columns(rows, frame)):
                charts["histogram"] = frame
            elif runs_of(red_rows(rows, frame)):
                charts["series"] = frame
        self.assertIsNotNone(charts["histogram"], "no histogram frame with red lines in %s" % found)
        self.assertIsNotNone(charts["series"], "no chart over time with red lines in %s" % found)
        left, top, right, bottom = charts["histogram"]
        lines = runs_of(red_columns(rows, charts["histogram"]))
        self.assertEqual(len(lines), 2, lines)
        for (first, last), limit in zip(lines, (20.0, 30.0)):
            at = left + (limit - lo) / (hi - lo) * (right - left)
            self.assertLessEqual(abs((first + last) / 2 - at), 2.0, "limit %g drawn at %s, belongs at %.1f"
                                 % (limit, (first, last), at))
        left, top, right, bottom = charts["series"]
        lines = runs_of(red_rows(rows, charts["series"]))
        self.assertEqual(len(lines), 2, lines)
        for (first, last), limit in zip(lines, (30.0, 20.0)):
            at = bottom - (limit - float(series.attrs["data-lo"])) / (float(series.attrs["data-hi"])
                                                                       - float(series.attrs["data-lo"])) * (bottom - top)
            self.assertLessEqual(abs((first + last) / 2 - at), 2.0, "limit %g drawn at %s, belongs at %.1f"
                                 % (limit, (first, last), at))


def main():
    global MODE, CLI, EMPTY_STORE
    if len(sys.argv) != 4 or sys.argv[1] not in ("store", "fleet"):
        sys.exit(__doc__)
    MODE, CLI, EMPTY_STORE = sys.argv[1:4]
    ci = os.environ.get("CI") == "true"
    missing = None
    if chromium() is None:
        missing = "no chromium on PATH (scripts/install-deps installs Debian's chromium)"
    elif MODE == "fleet" and not os.environ.get("TEVRIN_TEST_FLEET"):
        missing = "TEVRIN_TEST_FLEET is not set: run the tests through scripts/test for a PostgreSQL server"
    if missing:
        print(("FAIL: " if ci else "SKIP: ") + missing)
        sys.exit(1 if ci else SKIP)
    result = unittest.main(argv=[sys.argv[0], "-v"], exit=False).result
    sys.exit(0 if result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
