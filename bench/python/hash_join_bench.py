"""Hash join of two 1M-row tables on an Int64 key: ruvo's operator against
DuckDB's same join.

ruvo is measured by the C++ benchmark bench/cpp/hash_join_bench.cc: build
rows (k = i, x = i) and probe rows (k = (i * 7919) mod 1M, y = i), i < 1M,
joined on k into 1M rows. DuckDB runs SELECT * FROM a JOIN b ON a.k = b.k
over tables of the same rows, fetching the result as an Arrow table (ruvo's
operators emit Arrow chunks). The C++ binary runs in its --serve mode; the
two sides run in interleaved rounds, each timed in the CPU time of its whole
process (DuckDB's threads and ruvo's workers counted), and the figure is the
median. The ratio is DuckDB's time over ruvo's (> 1: ruvo ahead). The
machine may be shared: read the ratio, not the times.

    pip install -r bench/requirements.txt
    python bench/python/hash_join_bench.py --ruvo-bench build/bench/bench/hash_join_bench
"""

import argparse
import os
import statistics

import duckdb

from timing import RuvoServer, cpu_timed

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
DEFAULT_RUVO_BENCH = os.path.join(REPO, "build", "bench", "bench", "hash_join_bench")
ROWS = 1_000_000


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--ruvo-bench", default=DEFAULT_RUVO_BENCH)
    parser.add_argument("--rounds", type=int, default=5)
    args = parser.parse_args()

    con = duckdb.connect(":memory:")
    con.execute(f"CREATE TABLE a AS SELECT i AS k, i AS x FROM range({ROWS}) t(i)")
    con.execute(f"CREATE TABLE b AS SELECT (i * 7919) % {ROWS} AS k, i AS y "
                f"FROM range({ROWS}) t(i)")

    def duck():
        return con.sql("SELECT * FROM a JOIN b ON a.k = b.k").to_arrow_table().num_rows

    if not os.path.exists(args.ruvo_bench):
        seconds, rows = cpu_timed(duck)
        print(f"({args.ruvo_bench} not built: DuckDB only, {seconds * 1e3:.2f} ms, {rows} rows)")
        return
    ruvo = RuvoServer(args.ruvo_bench)
    ours, theirs, rows = [], [], set()
    for _ in range(args.rounds):
        ms, n = ruvo.run("join")
        ours.append(ms)
        rows.add(n)
        seconds, n = cpu_timed(duck)
        theirs.append(seconds * 1e3)
        rows.add(n)
    ruvo.close()
    if len(rows) != 1:
        raise SystemExit(f"the two sides disagree: {sorted(rows)}")
    ours_ms, theirs_ms = statistics.median(ours), statistics.median(theirs)
    print(f"CPU-time medians of {args.rounds} interleaved rounds; "
          "ratio = DuckDB time / ruvo time (> 1: ruvo ahead)")
    print(f"{'workload':<22}{'ruvo ms':>10}{'duckdb ms':>11}{'ratio':>8}{'rows':>10}")
    print(f"{'hash join 1M x 1M':<22}{ours_ms:10.2f}{theirs_ms:11.2f}"
          f"{theirs_ms / ours_ms:8.2f}{rows.pop():10d}")


if __name__ == "__main__":
    main()
