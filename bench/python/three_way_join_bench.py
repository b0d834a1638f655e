"""Three-way equality join count: ruvo's
MATCH (a:A), (b:B), (c:C) WHERE a.k = b.k AND b.j = c.j RETURN count(*)
beside DuckDB's SELECT count(*) FROM a, b, c WHERE a.k = b.k AND b.j = c.j
over the same three 100k-row tables.

The rows: a (id = i, k = i mod 50000), b (id = i, k = (i * 7919) mod 100000,
j = i mod 50000), c (id = i, j = (i * 104729) mod 100000), i < 100000; each
key of a matches up to two rows of b, each of b's up to two of c. Rounds are
interleaved (each side once per round); each side reports the process CPU
time of its statement (every thread counted) and the figure is the median.
The ratio is DuckDB's time over ruvo's (> 1: ruvo ahead). The two counts are
checked to agree. The machine may be shared: read the ratio, not the times.

    PYTHONPATH=<build>/src/python python bench/python/three_way_join_bench.py
"""

import argparse
import os
import statistics
import tempfile

import duckdb
import ruvo

from timing import cpu_timed

ROWS = 100_000
RUVO_QUERY = ("MATCH (a:A), (b:B), (c:C) WHERE a.k = b.k AND b.j = c.j "
              "RETURN count(*)")
DUCK_QUERY = "SELECT count(*) FROM a, b, c WHERE a.k = b.k AND b.j = c.j"
# Each table: its columns and the expression of each column over i.
TABLES = {
    "A": {"id": "i", "k": "i % 50000"},
    "B": {"id": "i", "k": "(i * 7919) % 100000", "j": "i % 50000"},
    "C": {"id": "i", "j": "(i * 104729) % 100000"},
}


def load_ruvo(connection, rows):
    batch = 10_000
    for table, columns in TABLES.items():
        names = ", ".join(f"{c} INT64" for c in columns)
        connection.query(f"CREATE NODE TABLE {table}({names}, PRIMARY KEY(id))")
        values = ", ".join(f"{c}: {e}" for c, e in columns.items())
        for start in range(0, rows, batch):
            connection.execute(f"UNWIND range($a, $b) AS i CREATE (:{table} {{{values}}})",
                               {"a": start, "b": min(start + batch, rows) - 1})


def load_duckdb(con, rows):
    for table, columns in TABLES.items():
        values = ", ".join(f"{e} AS {c}" for c, e in columns.items())
        con.execute(f"CREATE TABLE {table.lower()} AS SELECT {values} FROM range({rows}) t(i)")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rows", type=int, default=ROWS)
    parser.add_argument("--rounds", type=int, default=5)
    args = parser.parse_args()

    with tempfile.TemporaryDirectory() as folder:
        db = ruvo.Database(os.path.join(folder, "ruvo"))
        connection = ruvo.Connection(db)
        load_ruvo(connection, args.rows)
        con = duckdb.connect(":memory:")
        load_duckdb(con, args.rows)

        sides = {
            "ruvo": lambda: connection.execute(RUVO_QUERY).get_all()[0][0],
            "duckdb": lambda: con.execute(DUCK_QUERY).fetchall()[0][0],
        }
        seconds = {name: [] for name in sides}
        counts = {}
        for _ in range(args.rounds):
            for name, side in sides.items():
                s, counts[name] = cpu_timed(side)
                seconds[name].append(s)
        db.close()

    if counts["ruvo"] != counts["duckdb"]:
        raise SystemExit(f"the two sides disagree: {counts}")
    ours = statistics.median(seconds["ruvo"]) * 1e3
    theirs = statistics.median(seconds["duckdb"]) * 1e3
    print(f"CPU-time medians of {args.rounds} interleaved rounds; "
          "ratio = DuckDB time / ruvo time (> 1: ruvo ahead)")
    print(f"{'workload':<34}{'ruvo ms':>10}{'duckdb ms':>11}{'ratio':>8}{'count':>10}")
    print(f"{'3-way join count (3 x 100k rows)':<34}{ours:10.2f}{theirs:11.2f}"
          f"{theirs / ours:8.2f}{counts['ruvo']:10d}")


if __name__ == "__main__":
    main()
