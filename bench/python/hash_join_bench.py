"""Hash join of two 1M-row tables on an Int64 key: ruvo's operator against
DuckDB's same join.

ruvo is measured by the C++ benchmark bench/cpp/hash_join_bench.cc: build
rows (k = i, x = i) and probe rows (k = (i * 7919) mod 1M, y = i), i < 1M,
joined on k into 1M rows. DuckDB runs SELECT * FROM a JOIN b ON a.k = b.k
over tables of the same rows, fetching the result as an Arrow table (ruvo's
operators emit Arrow chunks). Both sides report the median process CPU time
of --repeats runs (DuckDB's threads and ruvo's build workers counted); the
ratio is DuckDB's time over ruvo's (> 1: ruvo ahead).

    pip install -r bench/requirements.txt
    python bench/python/hash_join_bench.py --ruvo-bench build/bench/bench/hash_join_bench
"""

import os

import duckdb

from timing import bench_arguments, median_of, ruvo_median_ms

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
DEFAULT_RUVO_BENCH = os.path.join(REPO, "build", "bench", "bench", "hash_join_bench")
ROWS = 1_000_000


def main():
    args = bench_arguments(__doc__, DEFAULT_RUVO_BENCH)
    ruvo = ruvo_median_ms(args)

    con = duckdb.connect(":memory:")
    con.execute(f"CREATE TABLE a AS SELECT i AS k, i AS x FROM range({ROWS}) t(i)")
    con.execute(f"CREATE TABLE b AS SELECT (i * 7919) % {ROWS} AS k, i AS y "
                f"FROM range({ROWS}) t(i)")
    seconds, table = median_of(
        args.repeats, lambda: con.sql("SELECT * FROM a JOIN b ON a.k = b.k").to_arrow_table())
    theirs = seconds * 1e3
    ours = next((v for k, v in ruvo.items() if k.startswith("BM_HashJoin_1Mx1M")), None)
    print(f"{'workload':<22}{'ruvo ms':>10}{'duckdb ms':>11}{'ratio':>8}{'rows':>10}")
    ours_text = f"{ours:10.2f}" if ours else f"{'-':>10}"
    ratio = f"{theirs / ours:8.2f}" if ours else f"{'-':>8}"
    print(f"{'hash join 1M x 1M':<22}{ours_text}{theirs:11.2f}{ratio}{table.num_rows:10d}")


if __name__ == "__main__":
    main()
