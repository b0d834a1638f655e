"""A keyed node table's insert_batch of 1M and 4M rows against DuckDB's
Arrow insert into a table with a primary key, on one thread.

The rows are those of bench/cpp/node_table_bench.cc: (id = r, name =
"name" + str(r % 1000), score = r * 0.5) for r < n. ruvo is measured by that
binary in its --serve mode: "rows <n>" builds the rows as Values and a new
table (not timed), then "insert <n>" inserts them with one insert_batch and
reports the CPU time of its process. DuckDB (SET threads = 1) runs
INSERT INTO person SELECT * FROM <Arrow table> into a new table person(id
BIGINT PRIMARY KEY, name VARCHAR, score DOUBLE); the Arrow table is built
beforehand and the table is created and dropped outside the timed part. The
two sides run in interleaved rounds, each timed in the CPU time of its whole
process, and the figure is the median. The ratio is DuckDB's time over
ruvo's (> 1: ruvo ahead); also the time of 4M rows over that of 1M rows (4.0
is linear). The machine may be shared: read the ratios, not the times.

    pip install -r bench/requirements.txt
    python bench/python/insert_batch_bench.py --ruvo-bench build/bench/bench/node_table_bench

With the Python module on PYTHONPATH it also times one statement
UNWIND $rows AS r CREATE (:T {id: r.id, name: r.name, score: r.score}) of
100k rows through Connection.execute into a new keyed table of a database
on disk, beside Python's sqlite3 running executemany of INSERT into a table
with an INTEGER PRIMARY KEY in one transaction, on the same rows; each side
in the CPU time of the process, interleaved rounds, fresh tables each round
(removed right after it), ratio = sqlite3's time / ruvo's.
"""

import argparse
import os
import sqlite3
import statistics
import tempfile

import duckdb
import pyarrow as pa

from timing import RuvoServer, cpu_timed

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
DEFAULT_RUVO_BENCH = os.path.join(REPO, "build", "bench", "bench", "node_table_bench")
SIZES = {"1M": 1_000_000, "4M": 4_000_000}


def arrow_rows(count):
    ids = pa.array(range(count), type=pa.int64())
    names = pa.array([f"name{r % 1000}" for r in range(count)], type=pa.string())
    scores = pa.array([r * 0.5 for r in range(count)], type=pa.float64())
    return pa.table({"id": ids, "name": names, "score": scores})


def compare_create(rows, rounds):
    """Median CPU seconds of one CREATE statement of `rows` rows against
    sqlite3's executemany of the same rows; the tables are checked to agree."""
    try:
        import ruvo
    except ImportError:
        print("(the ruvo module is not importable: no CREATE comparison)")
        return
    data = [{"id": r, "name": f"name{r % 1000}", "score": r * 0.5} for r in range(rows)]
    tuples = [(d["id"], d["name"], d["score"]) for d in data]
    statement = "UNWIND $rows AS r CREATE (:T {id: r.id, name: r.name, score: r.score})"
    seconds = {"ruvo": [], "sqlite3": []}
    for round_no in range(rounds):
        with tempfile.TemporaryDirectory() as folder:
            db = ruvo.Database(os.path.join(folder, "ruvo"))
            connection = ruvo.Connection(db)
            connection.query("CREATE NODE TABLE T(id INT64, name STRING, score DOUBLE, "
                             "PRIMARY KEY(id))")
            s, _ = cpu_timed(lambda: connection.execute(statement, {"rows": data}))
            seconds["ruvo"].append(s)
            lite = sqlite3.connect(os.path.join(folder, "lite.db"))
            lite.execute("CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT, score REAL)")

            def insert():
                lite.executemany("INSERT INTO t VALUES (?, ?, ?)", tuples)
                lite.commit()

            s, _ = cpu_timed(insert)
            seconds["sqlite3"].append(s)
            if round_no == 0:
                got = sorted(tuple(r) for r in connection.query(
                    "MATCH (n:T) RETURN n.id, n.name, n.score").get_all())
                assert got == sorted(lite.execute("SELECT * FROM t").fetchall())
            lite.close()
            db.close()
    ruvo_s = statistics.median(seconds["ruvo"])
    lite_s = statistics.median(seconds["sqlite3"])
    print(f"CREATE of {rows} nodes in one statement, median CPU of {rounds} rounds: "
          f"ruvo {ruvo_s * 1e3:.1f} ms, sqlite3 {lite_s * 1e3:.1f} ms, "
          f"ratio (sqlite3 / ruvo) {lite_s / ruvo_s:.3f}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--ruvo-bench", default=DEFAULT_RUVO_BENCH)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--create-rows", type=int, default=100_000)
    parser.add_argument("--create-only", action="store_true")
    args = parser.parse_args()
    compare_create(args.create_rows, args.rounds)
    if args.create_only:
        return

    con = duckdb.connect(":memory:")
    con.execute("SET threads = 1")
    sources = {label: arrow_rows(count) for label, count in SIZES.items()}

    def duck(label):
        con.register("source", sources[label])
        con.execute("CREATE TABLE person(id BIGINT PRIMARY KEY, name VARCHAR, score DOUBLE)")
        seconds, _ = cpu_timed(lambda: con.execute("INSERT INTO person SELECT * FROM source"))
        rows = con.execute("SELECT count(*) FROM person").fetchone()[0]
        con.execute("DROP TABLE person")
        con.unregister("source")
        return seconds * 1e3, rows

    ruvo = RuvoServer(args.ruvo_bench) if os.path.exists(args.ruvo_bench) else None
    if ruvo is None:
        print(f"({args.ruvo_bench} not built: DuckDB only)")
    ours = {label: [] for label in SIZES}
    theirs = {label: [] for label in SIZES}
    for _ in range(args.rounds):
        for label, count in SIZES.items():
            if ruvo is not None:
                ruvo.run(f"rows {label}")
                ms, n = ruvo.run(f"insert {label}")
                if n != count:
                    raise SystemExit(f"ruvo inserted {n} of {count} rows")
                ours[label].append(ms)
            ms, n = duck(label)
            if n != count:
                raise SystemExit(f"DuckDB inserted {n} of {count} rows")
            theirs[label].append(ms)
    if ruvo is not None:
        ruvo.close()

    print(f"CPU-time medians of {args.rounds} interleaved rounds; "
          "ratio = DuckDB time / ruvo time (> 1: ruvo ahead)")
    print(f"{'workload':<24}{'ruvo ms':>10}{'duckdb ms':>11}{'ratio':>8}")
    medians = {}
    for label in SIZES:
        theirs_ms = statistics.median(theirs[label])
        ours_ms = statistics.median(ours[label]) if ruvo is not None else float("nan")
        medians[label] = (ours_ms, theirs_ms)
        print(f"{'insert_batch ' + label:<24}{ours_ms:10.2f}{theirs_ms:11.2f}"
              f"{theirs_ms / ours_ms:8.2f}")
    print(f"time 4M / 1M: ruvo {medians['4M'][0] / medians['1M'][0]:.2f}, "
          f"DuckDB {medians['4M'][1] / medians['1M'][1]:.2f} (4.00 is linear)")


if __name__ == "__main__":
    main()
