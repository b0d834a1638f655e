"""Writes into a table with a vector index, its reopen, and its build beside
hnswlib, in one run:

    table   NODE TABLE Doc(id INT64, name STRING, v FLOAT[8]), N rows (50k)
    index   CREATE VECTOR INDEX ... (metric = l2): ef_construction 200, 16
            neighbours (32 on layer 0), one thread; hnswlib: the same
            parameters, one thread, on the same vectors
    writes  a one-row SET of another column, a one-row SET of the vector, a
            one-row CREATE, a CREATE that fails (duplicate key), a one-row
            DELETE, ROLLBACK of an empty transaction: each against the same
            table without the vector index (what the index adds)
    reopen  closing and opening the database, then the first search, against
            the index build

Figures are medians of interleaved rounds; the index build is process CPU
time (both sides one thread), the rest wall time. Ratios > 1 mean ruvo (or,
for the writes, the table with the index) ahead.

    PYTHONPATH=build/release/src/python python bench/python/vector_write_bench.py [--rows N]
"""

import argparse
import os
import shutil
import statistics
import sys
import tempfile
import time

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from timing import cpu_timed, timed  # noqa: E402

M = 16
EF_CONSTRUCTION = 200


def load(path, csv_path, indexed):
    import ruvo

    db = ruvo.Database(path)
    conn = ruvo.Connection(db)
    conn.execute("CREATE NODE TABLE Doc(id INT64, name STRING, v FLOAT[8], PRIMARY KEY(id))")
    conn.execute(f"COPY Doc FROM '{csv_path}'")
    if indexed:
        conn.execute("CREATE VECTOR INDEX dv ON (Doc.v) WITH (metric = l2, dims = 8)")
    return db, conn


def writes(conn, rows, r):
    """The statements of round r, by name."""
    key = rows + 10 * r
    return {
        "SET other column": f"MATCH (d:Doc {{id: {r}}}) SET d.name = 'w{r}'",
        "SET vector": f"MATCH (d:Doc {{id: {r + 100}}}) SET d.v = [1,2,3,4,5,6,7,{r}]",
        "CREATE": f"CREATE (:Doc {{id: {key}, name: 'c', v: [1,1,1,1,1,1,1,{r}]}})",
        "failing CREATE": f"CREATE (:Doc {{id: {r}, name: 'c', v: [1,1,1,1,1,1,1,1]}})",
        "DELETE": f"MATCH (d:Doc {{id: {r + 200}}}) DELETE d",
        "ROLLBACK": None,
    }


def run_write(conn, text):
    if text is None:
        conn.execute("BEGIN TRANSACTION")
        conn.execute("ROLLBACK")
        return
    try:
        conn.execute(text)
    except RuntimeError:
        pass


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rows", type=int, default=50_000)
    parser.add_argument("--rounds", type=int, default=3)
    args = parser.parse_args()
    import hnswlib
    import ruvo

    rng = np.random.default_rng(7)
    data = rng.standard_normal((args.rows, 8)).astype(np.float32)
    work = tempfile.mkdtemp(prefix="ruvo-vector-write-")
    try:
        csv_path = os.path.join(work, "docs.csv")
        with open(csv_path, "w") as out:
            for i, v in enumerate(data):
                out.write(f'{i},n{i},"[{",".join(repr(float(x)) for x in v)}]"\n')
        build = {"ruvo": [], "hnswlib": []}
        for r in range(args.rounds):
            for side in (("ruvo", "hnswlib") if r % 2 == 0 else ("hnswlib", "ruvo")):
                if side == "ruvo":
                    path = os.path.join(work, f"b{r}")
                    db, conn = load(path, csv_path, False)
                    seconds, _ = cpu_timed(lambda: conn.execute(
                        "CREATE VECTOR INDEX dv ON (Doc.v) WITH (metric = l2, dims = 8)"))
                    db.close()
                    shutil.rmtree(path, ignore_errors=True)
                else:
                    index = hnswlib.Index(space="l2", dim=8)
                    index.init_index(max_elements=args.rows, M=M,
                                     ef_construction=EF_CONSTRUCTION, random_seed=42)
                    seconds, _ = cpu_timed(
                        lambda: index.add_items(data, np.arange(args.rows), num_threads=1))
                    del index
                build[side].append(seconds)

        tables = {name: load(os.path.join(work, name), csv_path, name == "indexed")
                  for name in ("indexed", "plain")}
        write_s = {}
        for r in range(args.rounds):
            for name in (("indexed", "plain") if r % 2 == 0 else ("plain", "indexed")):
                for label, text in writes(tables[name][1], args.rows, r).items():
                    seconds, _ = timed(lambda: run_write(tables[name][1], text))
                    write_s.setdefault(label, {}).setdefault(name, []).append(seconds)
        query = "CALL vector_similarity_scan('Doc', 'v', [0,0,0,0,0,0,0,0], 10) RETURN id"
        path = os.path.join(work, "indexed")
        reopen_s = []
        for _ in range(args.rounds):
            tables["indexed"][0].close()
            tables["indexed"] = None

            def reopen():
                db = ruvo.Database(path)
                conn = ruvo.Connection(db)
                conn.execute(query).get_all()
                return db, conn
            seconds, tables["indexed"] = timed(reopen)
            reopen_s.append(seconds)
        for db, _ in tables.values():
            db.close()
    finally:
        shutil.rmtree(work, ignore_errors=True)

    med = statistics.median
    print(f"{args.rows} x FLOAT[8], medians of {args.rounds} interleaved rounds")
    ours, theirs = med(build["ruvo"]), med(build["hnswlib"])
    print(f"index build CPU s: ruvo {ours:.2f}, hnswlib {theirs:.2f}, "
          f"ratio hnswlib/ruvo {theirs / ours:.2f}")
    print(f"{'write (wall ms)':22}{'indexed':>10}{'no index':>10}{'ratio':>8}")
    for label, sides in write_s.items():
        a, b = med(sides["indexed"]), med(sides["plain"])
        print(f"{label:22}{a * 1e3:10.1f}{b * 1e3:10.1f}{b / a:8.2f}")
    print(f"reopen + first search: {med(reopen_s) * 1e3:.1f} ms wall = "
          f"{med(reopen_s) / ours:.3f} x the index build")
    return 0


if __name__ == "__main__":
    sys.exit(main())
