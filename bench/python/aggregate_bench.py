"""GROUP BY aggregation: ruvo's Aggregate operator against DuckDB's same queries.

ruvo is measured by the C++ benchmark bench/cpp/aggregate_bench.cc: the
Aggregate operator over one in-memory chunk of 1M rows (g, x) with
g_i = (i * 2654435761) mod groups and x_i = i mod 1000. DuckDB runs the same
queries here over a table of the same rows, fetching the result as an Arrow
table. Each side reports its median CPU time of --repeats runs; the ratio is DuckDB's
time over ruvo's (> 1: ruvo ahead).

    pip install -r bench/requirements.txt
    python bench/python/aggregate_bench.py --ruvo-bench build/bench/bench/aggregate_bench
"""

import os

import duckdb

from timing import bench_arguments, median_of, ruvo_median_ms

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
DEFAULT_RUVO_BENCH = os.path.join(REPO, "build", "bench", "bench", "aggregate_bench")

TABLE = "SELECT (i * 2654435761) % {groups} AS g, i % 1000 AS x FROM range(1000000) t(i)"

# C++ run name: (groups, query)
WORKLOADS = {
    "BM_GroupCountSum_10": (10, "SELECT g, count(*), sum(x) FROM {t} GROUP BY g"),
    "BM_GroupCountSum_1k": (1000, "SELECT g, count(*), sum(x) FROM {t} GROUP BY g"),
    "BM_GroupCountSum_1M": (1000000, "SELECT g, count(*), sum(x) FROM {t} GROUP BY g"),
    "BM_CountDistinct_1k": (1000, "SELECT count(DISTINCT g) FROM {t}"),
}


def main():
    args = bench_arguments(__doc__, DEFAULT_RUVO_BENCH)
    ruvo = ruvo_median_ms(args)

    con = duckdb.connect(":memory:")
    made = set()
    print(f"{'workload':<24}{'ruvo ms':>10}{'duckdb ms':>11}{'ratio':>8}")
    for name, (groups, query) in WORKLOADS.items():
        t = f"t_{groups}"
        if t not in made:
            con.execute(f"CREATE TABLE {t} AS " + TABLE.format(groups=groups))
            made.add(t)
        sql = query.format(t=t)
        seconds, _ = median_of(args.repeats, lambda: con.sql(sql).to_arrow_table())
        theirs = seconds * 1e3
        ours = ruvo.get(name)
        ours_text = f"{ours:10.3f}" if ours is not None else f"{'-':>10}"
        ratio = f"{theirs / ours:8.2f}" if ours else f"{'-':>8}"
        print(f"{name:<24}{ours_text}{theirs:11.3f}{ratio}")


if __name__ == "__main__":
    main()
