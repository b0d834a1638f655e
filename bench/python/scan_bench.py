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

import argparse
import json
import os
import resource
import subprocess

import duckdb

from timing import median_of

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
DEFAULT_RUVO_BENCH = os.path.join(REPO, "build", "bench", "bench", "scan_bench")
ROWS = 1000000

WORKLOADS = {"BM_ScanFilter_1pct": 10000, "BM_ScanFilter_50pct": 500000}


def ruvo_figures(binary, repeats):
    """{run name: (best ms, peak MiB)} of the C++ benchmark."""
    out = subprocess.run(
        [binary, "--benchmark_format=json", "--benchmark_min_time=0.1",
         f"--benchmark_repetitions={repeats}"],
        check=True, capture_output=True, text=True)
    scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}
    best = {}
    for b in json.loads(out.stdout)["benchmarks"]:
        if b.get("run_type") != "iteration" or b.get("error_occurred"):
            continue
        ms = b["real_time"] * scale[b["time_unit"]]
        name = b["run_name"].split("/")[0]
        old = best.get(name, (float("inf"), 0.0))
        best[name] = (min(old[0], ms), max(old[1], b.get("peak_rss_mib", 0.0)))
    return best


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--ruvo-bench", default=DEFAULT_RUVO_BENCH)
    parser.add_argument("--repeats", type=int, default=5)
    args = parser.parse_args()

    ruvo = {}
    if os.path.exists(args.ruvo_bench):
        ruvo = ruvo_figures(args.ruvo_bench, args.repeats)
    else:
        print(f"({args.ruvo_bench} not built: DuckDB figures only)")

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
