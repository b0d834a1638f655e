"""MERGE from Python: ruvo's Connection.execute running
UNWIND $rows AS r MERGE (n:T {id: r.id}) ON MATCH SET n.x = r.x over rows
of which half hold keys already in the table, beside Python's sqlite3
running executemany of INSERT ... ON CONFLICT(id) DO UPDATE SET x = ... in
one transaction, on the same data. Each round starts from the same table
of existing keys; each side reports its median process CPU time per round;
the ratio is sqlite3's time / ruvo's (> 1: ruvo ahead). The tables are
checked to agree afterwards.

MERGE without a key property (the first property compared with every row
of the table) is timed at smaller sizes with every row matching an
existing node, beside sqlite3 running executemany of UPDATE ... WHERE id = ?
on a table without an index on that column: both scan the table per row.

    PYTHONPATH=<build>/src/python python bench/python/merge_bench.py
"""

import argparse
import os
import sqlite3
import statistics
import sys
import tempfile

import ruvo
from timing import cpu_timed


def ruvo_table(folder, name, existing, keyed):
    db = ruvo.Database(os.path.join(folder, name))
    connection = ruvo.Connection(db)
    connection.query("CREATE NODE TABLE T(k INT64, id INT64, x INT64, PRIMARY KEY(k))" if not keyed
                     else "CREATE NODE TABLE T(id INT64, x INT64, PRIMARY KEY(id))")
    batch = 5000
    for start in range(0, existing, batch):
        rows = [{"id": i, "x": 0} for i in range(start, min(start + batch, existing))]
        statement = ("UNWIND $rows AS r CREATE (:T {id: r.id, x: r.x})" if keyed
                     else "UNWIND $rows AS r CREATE (:T {k: r.id, id: r.id, x: r.x})")
        connection.execute(statement, {"rows": rows})
    return db, connection


def sqlite_table(folder, name, existing, keyed):
    lite = sqlite3.connect(os.path.join(folder, name))
    lite.execute("CREATE TABLE t(id INTEGER PRIMARY KEY, x INTEGER)" if keyed
                 else "CREATE TABLE t(k INTEGER PRIMARY KEY, id INTEGER, x INTEGER)")
    lite.executemany("INSERT INTO t(id, x) VALUES (?, 0)" if keyed
                     else "INSERT INTO t(k, id, x) VALUES (?1, ?1, 0)",
                     ((i,) for i in range(existing)))
    lite.commit()
    return lite


def ruvo_rows(connection):
    return sorted(tuple(r) for r in connection.query("MATCH (n:T) RETURN n.id, n.x").get_all())


def sqlite_rows(lite):
    return sorted(lite.execute("SELECT id, x FROM t").fetchall())


def compare(label, rows, rounds, keyed):
    """Median CPU seconds of each side over `rounds` fresh tables: with a
    key, half the rows are new; without, every row matches."""
    existing = rows // 2 if keyed else rows
    first = existing // 2 if keyed else 0
    data = [{"id": first + i, "x": i + 1} for i in range(rows)]
    statement = "UNWIND $rows AS r MERGE (n:T {id: r.id}) ON MATCH SET n.x = r.x"
    seconds = {"ruvo": [], "sqlite3": []}
    with tempfile.TemporaryDirectory() as folder:
        for round_no in range(rounds):
            db, connection = ruvo_table(folder, f"ruvo{round_no}", existing, keyed)
            lite = sqlite_table(folder, f"lite{round_no}.db", existing, keyed)
            s, _ = cpu_timed(lambda: connection.execute(statement, {"rows": data}))
            seconds["ruvo"].append(s)

            def upsert():
                if keyed:
                    lite.executemany("INSERT INTO t(id, x) VALUES (?, ?) "
                                     "ON CONFLICT(id) DO UPDATE SET x = excluded.x",
                                     ((d["id"], d["x"]) for d in data))
                else:
                    lite.executemany("UPDATE t SET x = ? WHERE id = ?",
                                     ((d["x"], d["id"]) for d in data))
                lite.commit()

            s, _ = cpu_timed(upsert)
            seconds["sqlite3"].append(s)
            if round_no == 0:
                got = ruvo_rows(connection)
                want = sqlite_rows(lite)
                # A node created by MERGE holds no x (ON MATCH only).
                if keyed:
                    want = [(i, x if i < existing else None) for i, x in want]
                diff = [(g, w) for g, w in zip(got, want) if g != w]
                assert got == want, (label, len(got), len(want), diff[:3])
            lite.close()
            db.close()
    ruvo_s = statistics.median(seconds["ruvo"])
    lite_s = statistics.median(seconds["sqlite3"])
    print(f"{label}: {rows} rows, median CPU of {rounds} rounds")
    print(f"  ruvo    {ruvo_s * 1e3:9.1f} ms")
    print(f"  sqlite3 {lite_s * 1e3:9.1f} ms")
    print(f"  ratio (sqlite3 / ruvo) {lite_s / ruvo_s:.3f}")


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--rows", type=int, default=100_000)
    parser.add_argument("--unkeyed-rows", type=int, nargs="*", default=[1_000, 10_000])
    parser.add_argument("--rounds", type=int, default=3)
    args = parser.parse_args()
    try:
        compare("MERGE with a key (half new)", args.rows, args.rounds, keyed=True)
        for n in args.unkeyed_rows:
            compare("MERGE without a key property (all matching)", n, args.rounds, keyed=False)
    except RuntimeError as error:
        print(f"merge: ruvo cannot run the statements yet ({error})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
