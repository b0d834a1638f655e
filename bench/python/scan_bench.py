"""Node scan with a filter on an Int64 column: ruvo's plan against DuckDB's
same query.

ruvo is measured by the C++ benchmark bench/cpp/scan_bench.cc: a ScanNode
followed by a Filter "t.k < c", run through the plan executor over a stored
node table of 1M rows (id_i = i, k_i = (i * 2654435761) mod 1000000). DuckDB
runs SELECT * FROM t WHERE k < c over a table of the same rows, fetching the
result as an Arrow table (ruvo's plans emit Arrow chunks). c = 10000 keeps 1%
of the rows, c = 500000 keeps 50%. Each side reports its median CPU time of --repeats
runs; the ratio is DuckDB's time over ruvo's (> 1: ruvo ahead). Rows/s counts
the rows scanned; the peak memory is each process's maximum resident size.

    pip install -r bench/requirements.txt
    python bench/python/scan_bench.py --ruvo-bench build/bench/bench/scan_bench
"""

import os
import resource
import statistics

import duckdb

from timing import bench_arguments, cpu_ms, google_benchmark_runs, median_of

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
DEFAULT_RUVO_BENCH = os.path.join(REPO, "build", "bench", "bench", "scan_bench")
ROWS = 1000000

WORKLOADS = {"BM_ScanFilter_1pct": 10000, "BM_ScanFilter_50pct": 500000}


def ruvo_figures(args):
    """{run name: (median CPU ms, peak MiB)} of the C++ benchmark."""
    if not os.path.exists(args.ruvo_bench):
        print(f"({args.ruvo_bench} not built: DuckDB figures only)")
        return {}
    times, peaks = {}, {}
    for b in google_benchmark_runs(args.ruvo_bench, args.repeats):
        name = b["run_name"].split("/")[0]
        times.setdefault(name, []).append(cpu_ms(b))
        peaks[name] = max(peaks.get(name, 0.0), b.get("peak_rss_mib", 0.0))
    return {name: (statistics.median(t), peaks[name]) for name, t in times.items()}


def main():
    args = bench_arguments(__doc__, DEFAULT_RUVO_BENCH)
    ruvo = ruvo_figures(args)

    con = duckdb.connect(":memory:")
    con.execute("CREATE TABLE t AS SELECT i AS id, (i * 2654435761) % 1000000 AS k "
                f"FROM range({ROWS}) r(i)")
    print(f"{'workload':<22}{'ruvo ms':>9}{'Mrows/s':>9}{'peak MiB':>10}"
          f"{'duckdb ms':>11}{'Mrows/s':>9}{'peak MiB':>10}{'ratio':>7}")
    for name, bound in WORKLOADS.items():
        sql = f"SELECT * FROM t WHERE k < {bound}"
        seconds, _ = median_of(args.repeats, lambda: con.sql(sql).to_arrow_table())
        theirs = seconds * 1e3
        their_peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024.0
        ours, our_peak = ruvo.get(name, (None, None))
        ours_text = f"{ours:9.2f}{ROWS / ours / 1e3:9.1f}{our_peak:10.1f}" if ours else f"{'-':>28}"
        ratio = f"{theirs / ours:7.2f}" if ours else f"{'-':>7}"
        print(f"{name:<22}{ours_text}{theirs:11.2f}{ROWS / theirs / 1e3:9.1f}{their_peak:10.1f}{ratio}")


if __name__ == "__main__":
    main()
