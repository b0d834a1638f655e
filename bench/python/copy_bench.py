"""COPY FROM and COPY TO of 1M rows (Int64 key, String, Double, Date) through
ruvo.Connection, beside the peers as their users load and write the same rows:

    CSV load       COPY P FROM 'rows.csv'                 vs
                   DuckDB  INSERT INTO t SELECT * FROM read_csv('rows.csv')
                   SQLite  the sqlite3 shell's .import --csv (the sqlite3
                           module's csv reader and executemany when the shell
                           is not installed; the table says which ran)
    Parquet load   COPY P FROM 'rows.parquet'             vs pyarrow.parquet.read_table
                   DuckDB  INSERT INTO t SELECT * FROM read_parquet('rows.parquet')
    Parquet write  COPY (MATCH (p:P) RETURN ...) TO 'out.parquet' (FORMAT PARQUET)
                                                          vs pyarrow.parquet.write_table
    CSV write      COPY (MATCH (p:P) RETURN ...) TO 'out.csv'
                                                          vs pyarrow.csv.write_csv

Every table has the key as its primary key, and every database is a file in
a fresh directory. Each run is a child process of its own: it sets up what
the run needs (a database with the table, the rows loaded for COPY TO, the
Arrow table for write_table), resets the process's peak resident size, and
reports the CPU seconds of the work alone (process CPU time, every thread;
for the sqlite3 shell its own CPU time) and the peak resident memory the
work added. Rounds interleave the contestants; figures are medians over the
rounds. Ratios are peer time over ruvo time (> 1: ruvo ahead).

    pip install -r bench/requirements.txt
    PYTHONPATH=build/bench/src/python python bench/python/copy_bench.py [--rows N] [--repeats R]
        [--only NAME,NAME...]   (contestants by name, e.g. "ruvo copy to,pyarrow write")
"""

import argparse
import csv
import datetime
import json
import os
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

SCHEMA = "id INT64, name STRING, score DOUBLE, day DATE, PRIMARY KEY(id)"
RETURN = "p.id, p.name, p.score, p.day"


def write_inputs(directory, rows):
    """rows.csv and rows.parquet holding the same rows."""
    import pyarrow as pa
    import pyarrow.parquet as pq

    epoch = datetime.date(1970, 1, 1)
    csv_path = os.path.join(directory, "rows.csv")
    with open(csv_path, "w", newline="") as out:
        writer = csv.writer(out)
        writer.writerow(["id", "name", "score", "day"])
        for i in range(rows):
            writer.writerow([i, f"name_{i % 9973}", i * 0.25,
                             (epoch + datetime.timedelta(days=i % 20000)).isoformat()])
    table = pa.table({
        "id": pa.array(range(rows), pa.int64()),
        "name": pa.array([f"name_{i % 9973}" for i in range(rows)], pa.string()),
        "score": pa.array([i * 0.25 for i in range(rows)], pa.float64()),
        "day": pa.array([i % 20000 for i in range(rows)], pa.int32()).cast(pa.date32()),
    })
    pq.write_table(table, os.path.join(directory, "rows.parquet"))


# ---- one run, in a child process ----------------------------------------------

def reset_peak():
    """Resets the peak resident size to the current one; returns that size (kB)."""
    with open("/proc/self/clear_refs", "w") as f:
        f.write("5")
    return status_kb("VmRSS:")


def status_kb(key):
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(key):
                return int(line.split()[1])
    return 0


def ruvo_connection(work):
    import ruvo

    db = ruvo.Database(os.path.join(work, "ruvo.db"))
    conn = ruvo.Connection(db)
    conn.query(f"CREATE NODE TABLE P({SCHEMA})")
    return db, conn


def setup_and_work(name, inputs, work):
    """(the work to time, a description) of contestant `name`."""
    csv_path = os.path.join(inputs, "rows.csv")
    parquet_path = os.path.join(inputs, "rows.parquet")
    out_path = os.path.join(work, "out.parquet")
    out_csv = os.path.join(work, "out.csv")
    if name == "ruvo csv":
        _, conn = ruvo_connection(work)
        return lambda: conn.query(f"COPY P FROM '{csv_path}'").get_all()
    if name == "ruvo parquet":
        _, conn = ruvo_connection(work)
        return lambda: conn.query(f"COPY P FROM '{parquet_path}'").get_all()
    if name == "ruvo copy to":
        _, conn = ruvo_connection(work)
        conn.query(f"COPY P FROM '{parquet_path}'").get_all()
        return lambda: conn.query(
            f"COPY (MATCH (p:P) RETURN {RETURN}) TO '{out_path}' (FORMAT PARQUET)").get_all()
    if name == "ruvo copy to csv":
        _, conn = ruvo_connection(work)
        conn.query(f"COPY P FROM '{parquet_path}'").get_all()
        return lambda: conn.query(f"COPY (MATCH (p:P) RETURN {RETURN}) TO '{out_csv}'").get_all()
    if name == "duckdb csv":
        import duckdb

        con = duckdb.connect(os.path.join(work, "duck.db"))
        con.execute("SET threads = 2")
        con.execute("CREATE TABLE t(id BIGINT PRIMARY KEY, name VARCHAR, score DOUBLE, day DATE)")
        return lambda: con.execute(f"INSERT INTO t SELECT * FROM read_csv('{csv_path}')")
    if name == "duckdb parquet":
        import duckdb

        con = duckdb.connect(os.path.join(work, "duck.db"))
        con.execute("SET threads = 2")
        con.execute("CREATE TABLE t(id BIGINT PRIMARY KEY, name VARCHAR, score DOUBLE, day DATE)")
        return lambda: con.execute(f"INSERT INTO t SELECT * FROM read_parquet('{parquet_path}')")
    if name == "sqlite csv":
        db_path = os.path.join(work, "lite.db")
        create = "CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT, score REAL, day TEXT);"
        if shutil.which("sqlite3"):
            return lambda: subprocess.run(
                ["sqlite3", db_path, create, f".import --csv --skip 1 {csv_path} t"], check=True)
        import sqlite3

        con = sqlite3.connect(db_path)
        con.execute(create)

        def load():
            with open(csv_path, newline="") as f:
                reader = csv.reader(f)
                next(reader)
                con.executemany("INSERT INTO t VALUES (?, ?, ?, ?)", reader)
            con.commit()
        return load
    if name == "pyarrow parquet":
        import pyarrow.parquet as pq

        return lambda: pq.read_table(parquet_path)
    if name == "pyarrow write":
        import pyarrow.parquet as pq

        table = pq.read_table(parquet_path)
        return lambda: pq.write_table(table, out_path)
    if name == "pyarrow write csv":
        import pyarrow.csv as pc
        import pyarrow.parquet as pq

        table = pq.read_table(parquet_path)
        return lambda: pc.write_csv(table, out_csv)
    raise SystemExit(f"unknown contestant {name}")


def run_one(name, inputs):
    """Runs one contestant once and prints {"cpu": seconds, "peak_mb": MB}."""
    work = tempfile.mkdtemp(prefix="ruvo-copy-run-")
    try:
        body = setup_and_work(name, inputs, work)
        base = reset_peak()
        children = resource.getrusage(resource.RUSAGE_CHILDREN)
        start = time.process_time()
        body()
        cpu = time.process_time() - start
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
        cpu += (after.ru_utime + after.ru_stime) - (children.ru_utime + children.ru_stime)
        peak_mb = max(status_kb("VmHWM:") - base, 0) / 1024.0
        if after.ru_maxrss > children.ru_maxrss:  # a child process did the work
            peak_mb = max(peak_mb, after.ru_maxrss / 1024.0)
        print(json.dumps({"cpu": cpu, "peak_mb": peak_mb}))
    finally:
        shutil.rmtree(work, ignore_errors=True)


# ---- the rounds -----------------------------------------------------------------

CONTESTANTS = ["ruvo csv", "duckdb csv", "sqlite csv", "ruvo parquet", "pyarrow parquet",
               "duckdb parquet",
               "ruvo copy to", "pyarrow write", "ruvo copy to csv", "pyarrow write csv"]

COMPARISONS = [
    ("COPY FROM csv vs DuckDB read_csv (goal >= 0.5)", "ruvo csv", "duckdb csv"),
    ("COPY FROM csv vs SQLite import (goal >= 2)", "ruvo csv", "sqlite csv"),
    ("COPY FROM parquet vs pyarrow read_table (goal >= 0.5)", "ruvo parquet", "pyarrow parquet"),
    ("COPY FROM parquet vs DuckDB read_parquet (goal >= 1)", "ruvo parquet", "duckdb parquet"),
    ("COPY TO parquet vs pyarrow write_table (goal >= 0.5)", "ruvo copy to", "pyarrow write"),
    ("COPY TO csv vs pyarrow write_csv", "ruvo copy to csv", "pyarrow write csv"),
]


def available(name):
    modules = {"duckdb csv": "duckdb", "duckdb parquet": "duckdb", "pyarrow parquet": "pyarrow", "pyarrow write": "pyarrow",
               "pyarrow write csv": "pyarrow"}
    module = modules.get(name)
    if module is None:
        return True
    try:
        __import__(module)
        return True
    except ImportError:
        return False


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rows", type=int, default=1_000_000)
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("--only", help="comma-separated contestants to run (default: all)")
    parser.add_argument("--run", help=argparse.SUPPRESS)
    parser.add_argument("--inputs", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.run:
        run_one(args.run, args.inputs)
        return

    inputs = tempfile.mkdtemp(prefix="ruvo-copy-bench-")
    try:
        write_inputs(inputs, args.rows)
        wanted = CONTESTANTS
        if args.only:
            wanted = [n.strip() for n in args.only.split(",")]
            unknown = [n for n in wanted if n not in CONTESTANTS]
            if unknown:
                raise SystemExit(f"unknown contestants {unknown}; known: {CONTESTANTS}")
        names = [n for n in CONTESTANTS if n in wanted and available(n)]
        seconds = {n: [] for n in names}
        peaks = {n: 0.0 for n in names}
        for _ in range(args.repeats):
            for name in names:
                done = subprocess.run([sys.executable, __file__, "--run", name, "--inputs", inputs],
                                      capture_output=True, text=True)
                if done.returncode != 0:
                    print(f"{name}: failed\n{done.stderr[-2000:]}")
                    continue
                figures = json.loads(done.stdout.strip().splitlines()[-1])
                seconds[name].append(figures["cpu"])
                peaks[name] = max(peaks[name], figures["peak_mb"])
        sqlite_kind = "sqlite3 shell .import" if shutil.which("sqlite3") else \
            "sqlite3 module csv + executemany"
        print(f"\n{args.rows} rows, {args.repeats} interleaved rounds; SQLite: {sqlite_kind}")
        print(f"{'contestant':<18}{'CPU ms':>10}{'rows/s':>14}{'peak MB':>10}")
        medians = {}
        for name in names:
            if not seconds[name]:
                print(f"{name:<18}{'failed':>10}")
                continue
            medians[name] = statistics.median(seconds[name])
            print(f"{name:<18}{medians[name] * 1e3:10.1f}{args.rows / medians[name]:14.0f}"
                  f"{peaks[name]:10.1f}")
        print()
        for label, ours, theirs in COMPARISONS:
            if ours in medians and theirs in medians:
                print(f"{label:<56}{medians[theirs] / medians[ours]:8.2f}")
    finally:
        shutil.rmtree(inputs, ignore_errors=True)


if __name__ == "__main__":
    main()
