"""GROUP BY aggregation: ruvo's queries against DuckDB's same queries, side
by side in one process.

One table of 1M rows in both: x_i = i mod 1000 and the group columns
g10, g1k, g1m with g_i = (i * 2654435761) mod groups for 10, 1k and 1M
groups. ruvo runs MATCH (t:T) RETURN t.g, count(*), sum(t.x) through
ruvo.Connection, DuckDB SELECT g, count(*), sum(x) FROM t GROUP BY g; and
COUNT(DISTINCT g1k) on both. Rounds interleave the two sides; each side's
figure is its median process CPU time (see side_by_side.py), the ratio
DuckDB's time over ruvo's (> 1: ruvo ahead). Both answers are checked to
agree first. bench/cpp/aggregate_bench.cc times the Aggregate operator alone
over the same rows.

    pip install -r bench/requirements.txt
    PYTHONPATH=build/bench/src/python python bench/python/aggregate_bench.py
"""

import tempfile

from side_by_side import SideBySide, arguments, load_note

ROWS = 1_000_000
GROUPS = {"g10": 10, "g1k": 1000, "g1m": 1_000_000}
ROWS_SQL = ("SELECT i AS id, i % 1000 AS x, "
            + ", ".join(f"(i * 2654435761) % {n} AS {g}" for g, n in GROUPS.items())
            + f" FROM range({ROWS}) r(i)")
SCHEMA = "id INT64, x INT64, " + ", ".join(f"{g} INT64" for g in GROUPS) + ", PRIMARY KEY(id)"

# name: (ruvo query, DuckDB query)
WORKLOADS = {
    f"count+sum, {n} groups": (f"MATCH (t:T) RETURN t.{g}, count(*), sum(t.x)",
                               f"SELECT {g}, count(*), sum(x) FROM t GROUP BY {g}")
    for g, n in GROUPS.items()
}
WORKLOADS["count(DISTINCT), 1000 values"] = ("MATCH (t:T) RETURN count(DISTINCT t.g1k)",
                                             "SELECT count(DISTINCT g1k) FROM t")


def same_answers(both, ours, theirs):
    """Both sides give the same rows (in any order)."""
    mine = sorted(tuple(int(v) for v in row) for row in both.ruvo.execute(ours).get_all())
    peer = sorted(tuple(int(v) for v in row) for row in both.duck.sql(theirs).fetchall())
    return mine == peer


def main():
    args = arguments(__doc__)
    with tempfile.TemporaryDirectory() as folder:
        both = SideBySide(folder, ROWS_SQL, SCHEMA)
        print(f"aggregation over {ROWS} rows, CPU-time medians of {args.rounds} interleaved "
              f"rounds; {load_note()}")
        print(f"{'workload':<30}{'ruvo ms':>9}{'duckdb ms':>11}{'ratio':>7}"
              f"{'ruvo peak MiB':>16}{'duckdb peak MiB':>18}")
        for name, (ours_q, theirs_q) in WORKLOADS.items():
            assert same_answers(both, ours_q, theirs_q), name
            ours, theirs = both.time(args.rounds, ours_q, theirs_q)
            peaks = {} if args.no_memory else both.peaks(ours_q, theirs_q)
            memory = {side: f"{peaks[side][0]:.0f}" if side in peaks else "-"
                      for side in ("ruvo", "duckdb")}
            print(f"{name:<30}{ours * 1e3:9.2f}{theirs * 1e3:11.2f}{theirs / ours:7.2f}"
                  f"{memory['ruvo']:>16}{memory['duckdb']:>18}")
        both.close()


if __name__ == "__main__":
    main()
