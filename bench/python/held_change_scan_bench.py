"""A full scan while another connection holds an uncommitted change to the
scanned table: ruvo's query against DuckDB's same query, side by side in one
process, without and with the held change.

One table of n rows (id_i = i, k_i = (i * 2654435761) mod n) in both. ruvo
runs MATCH (t:T) RETURN sum(t.k), count(*) and MATCH (t:T) WHERE t.k < c
RETURN t.id, t.k (c = n / 100) through ruvo.Connection, DuckDB the same in
SQL. "held" opens a transaction on a second connection of each side that
sets k of one row (or of 1% of the rows) and deletes another, and keeps it
open while the rounds run; the reader still reads the committed rows. Rounds interleave the two
sides; each side's figure is its median time (see side_by_side.py). The
ratio is DuckDB's time over ruvo's (> 1: ruvo ahead).

    pip install -r bench/requirements.txt
    PYTHONPATH=build/release/src/python taskset -c 4,5 python bench/python/held_change_scan_bench.py
"""

import tempfile

import ruvo
from side_by_side import SideBySide, arguments, print_sizes, size_list

SIZES = (1_000_000,)
SCHEMA = "id INT64, k INT64, PRIMARY KEY(id)"


def rows_sql(n):
    return f"SELECT i AS id, (i * 2654435761) % {n} AS k FROM range({n}) r(i)"


def workloads(n):
    """name: (ruvo query, DuckDB query)."""
    return {
        "sum, count": ("MATCH (t:T) RETURN sum(t.k), count(*)", "SELECT sum(k), count(*) FROM t"),
        "id, k of 1% kept": (f"MATCH (t:T) WHERE t.k < {n // 100} RETURN t.id, t.k",
                             f"SELECT id, k FROM t WHERE k < {n // 100}"),
    }


def hold(both, n, every):
    """Opens a transaction on a second connection of each side that sets k
    of every `every`-th row (one row when `every` is n) and deletes another;
    returns the two connections."""
    ours = ruvo.Connection(both.db)
    ours.query("BEGIN TRANSACTION")
    ours.query(f"MATCH (t:T) WHERE t.id % {every} = 1 SET t.k = -1")
    ours.query(f"MATCH (t:T {{id: {n // 3}}}) DELETE t")
    theirs = both.duck.cursor()
    theirs.execute("BEGIN TRANSACTION")
    theirs.execute(f"UPDATE t SET k = -1 WHERE id % {every} = 1")
    theirs.execute(f"DELETE FROM t WHERE id = {n // 3}")
    return ours, theirs


def main():
    args = arguments(__doc__, SIZES)
    sizes = size_list(args)
    figures = {}
    for n in sizes:
        with tempfile.TemporaryDirectory() as folder:
            both = SideBySide(folder, rows_sql(n), SCHEMA)
            both.clock_all(args.rounds, workloads(n), figures, n)
            for every, label in ((n, ", 1 held"), (100, ", 1% held")):
                ours, theirs = hold(both, n, every)
                # The reader reads the committed rows beside the held changes.
                ours_q, theirs_q = workloads(n)["sum, count"]
                assert (both.ruvo.execute(ours_q).get_all()
                        == [list(row) for row in both.duck.sql(theirs_q).fetchall()])
                both.clock_all(args.rounds, workloads(n), figures, n, label)
                ours.query("ROLLBACK")
                theirs.execute("ROLLBACK")
            both.close()
    print_sizes("Scan beside a held change: ruvo vs DuckDB", sizes, figures, args.clock)


if __name__ == "__main__":
    main()
