"""Three-way equality join count: ruvo's
MATCH (a:A), (b:B), (c:C) WHERE a.k = b.k AND b.j = c.j RETURN count(*)
beside DuckDB's SELECT count(*) FROM a, b, c WHERE a.k = b.k AND b.j = c.j
over the same three tables, at several sizes (--sizes: nodes of the three
tables together, a third in each).

The rows, r a table's count: a (id = i, k = i mod r/2), b (id = i,
k = (i * 7919) mod r, j = i mod r/2), c (id = i, j = (i * 104729) mod r),
i < r; each key of a matches up to two rows of b, each of b's up to two of
c. DuckDB makes the rows and writes them to Parquet files, ruvo loads them
with COPY. Rounds are interleaved (each side once per round); the figure of
each side is its median time (wall or process CPU, see side_by_side.py).
The ratio is DuckDB's time over ruvo's (> 1: ruvo ahead). The two counts are
checked to agree.

    PYTHONPATH=<build>/src/python taskset -c 4,5 python bench/python/three_way_join_bench.py
"""

import os
import tempfile

import duckdb
import ruvo

from side_by_side import (DUCKDB_THREADS, arguments, interleaved_clocks, load_note, print_sizes,
                          size_list)

SIZES = (200_000, 1_000_000, 2_000_000)
RUVO_QUERY = ("MATCH (a:A), (b:B), (c:C) WHERE a.k = b.k AND b.j = c.j "
              "RETURN count(*)")
DUCK_QUERY = "SELECT count(*) FROM a, b, c WHERE a.k = b.k AND b.j = c.j"
# Each table: its columns and the expression of each column over i and r.
TABLES = {
    "A": {"id": "i", "k": "i % {half}"},
    "B": {"id": "i", "k": "(i * 7919) % {r}", "j": "i % {half}"},
    "C": {"id": "i", "j": "(i * 104729) % {r}"},
}


def load(folder, con, connection, rows):
    for table, columns in TABLES.items():
        values = ", ".join(f"{e.format(r=rows, half=rows // 2)} AS {c}"
                           for c, e in columns.items())
        con.execute(f"CREATE TABLE {table.lower()} AS SELECT {values} FROM range({rows}) t(i)")
        parquet = os.path.join(folder, f"{table}.parquet")
        con.execute(f"COPY {table.lower()} TO '{parquet}' (FORMAT PARQUET)")
        names = ", ".join(f"{c} INT64" for c in columns)
        connection.execute(f"CREATE NODE TABLE {table}({names}, PRIMARY KEY(id))")
        connection.execute(f"COPY {table} FROM '{parquet}'")


def main():
    args = arguments(__doc__, SIZES)
    sizes = size_list(args)
    figures = {"3-way join count": {}}
    for n in sizes:
        with tempfile.TemporaryDirectory() as folder:
            db = ruvo.Database(os.path.join(folder, "ruvo"))
            connection = ruvo.Connection(db)
            con = duckdb.connect(":memory:")
            con.execute(f"SET threads = {DUCKDB_THREADS}")
            load(folder, con, connection, n // 3)
            ours = connection.execute(RUVO_QUERY).get_all()[0][0]
            theirs = con.execute(DUCK_QUERY).fetchall()[0][0]
            if ours != theirs:
                raise SystemExit(f"the two sides disagree at {n}: {ours} vs {theirs}")
            figures["3-way join count"][n] = interleaved_clocks(args.rounds, {
                "ruvo": lambda: connection.execute(RUVO_QUERY).get_all(),
                "duckdb": lambda: con.execute(DUCK_QUERY).fetchall()})
            connection.close()
            db.close()
            con.close()
    print_sizes(f"three-way join, medians of {args.rounds} interleaved rounds; {load_note()}",
                sizes, figures, args.clock)


if __name__ == "__main__":
    main()
