"""Two-hop friends-of-friends count: ruvo's Scan -> Extend -> Extend -> COUNT
plan against DuckDB's self-join count over the same edges.

The graph: 100k people and 1M KNOWS relationships, the i-th from
i mod 100000 to (i * 2654435761) mod 100000. ruvo builds it through its
storage API inside bench/cpp/extend_bench.cc, run here in its --serve mode;
DuckDB holds the same edge list as a table and runs
SELECT count(*) FROM e e1 JOIN e e2 ON e1.dst = e2.src. The two sides run in
interleaved rounds; each reports CPU time (the whole process's on both
sides, all threads counted) and the figure is
the median. The ratio is DuckDB's time over ruvo's (> 1: ruvo ahead). The
latency of a one-row Extend over 1M relationships into 1M nodes is printed
after it. The machine may be shared: read the ratio, not the times.

    pip install -r bench/requirements.txt
    python bench/python/extend_bench.py --ruvo-bench build/bench/bench/extend_bench
"""

import argparse
import os
import statistics

import duckdb

from timing import RuvoServer, cpu_timed

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
DEFAULT_RUVO_BENCH = os.path.join(REPO, "build", "bench", "bench", "extend_bench")

EDGES = ("SELECT i % 100000 AS src, (i * 2654435761) % 100000 AS dst "
         "FROM range(1000000) t(i)")
TWO_HOP = "SELECT count(*) FROM e e1 JOIN e e2 ON e1.dst = e2.src"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--ruvo-bench", default=DEFAULT_RUVO_BENCH)
    parser.add_argument("--rounds", type=int, default=7)
    args = parser.parse_args()

    ruvo = RuvoServer(args.ruvo_bench)
    con = duckdb.connect(":memory:")
    con.execute("CREATE TABLE e AS " + EDGES)

    ruvo_ms, duck_ms = [], []
    counts = set()
    for _ in range(args.rounds):
        ms, rows = ruvo.run("two_hop")
        ruvo_ms.append(ms)
        counts.add(("ruvo", rows))
        seconds, result = cpu_timed(lambda: con.execute(TWO_HOP).fetchall())
        duck_ms.append(seconds * 1e3)
        counts.add(("duckdb", result[0][0]))
    latency = sorted(ruvo.run("one_row")[0] for _ in range(args.rounds))
    ruvo.close()

    if len({rows for _, rows in counts}) != 1:
        raise SystemExit(f"the two sides disagree: {sorted(counts)}")
    ours, theirs = statistics.median(ruvo_ms), statistics.median(duck_ms)
    print(f"CPU-time medians of {args.rounds} interleaved rounds; "
          "ratio = DuckDB time / ruvo time (> 1: ruvo ahead)")
    print(f"{'workload':<36}{'ruvo ms':>10}{'duckdb ms':>11}{'ratio':>8}")
    print(f"{'two-hop count (100k nodes, 1M edges)':<36}{ours:10.2f}{theirs:11.2f}"
          f"{theirs / ours:8.2f}")
    print(f"one-row Extend over 1M edges: {statistics.median(latency) * 1e3:.1f} us CPU (median)")


if __name__ == "__main__":
    main()
