"""Variable-length traversal: ruvo's `*1..3` pattern against networkx's
breadth-first search with a cutoff of 3, on the same graph.

ruvo is measured by the C++ benchmark bench/cpp/recursive_extend_bench.cc:
100 statements MATCH (a:P)-[:K*1..3]->(b:P) WHERE a.id = s RETURN count(b)
over 100k nodes and 1M relationships. networkx runs
single_source_shortest_path_length(G, s, cutoff=3) from the same 100
sources over a DiGraph of the same relationships (drawn here by the same
generator) and counts the nodes other than s. Both sides report the median
CPU time of --repeats runs; the ratio is networkx's time over ruvo's (> 1:
ruvo ahead). The reached counts of both sides are printed to show they agree.

    pip install -r bench/requirements.txt
    python bench/python/recursive_extend_bench.py --ruvo-bench build/bench/bench/recursive_extend_bench
"""

import argparse
import json
import os
import statistics
import subprocess

import networkx as nx

from timing import median_of

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
DEFAULT_RUVO_BENCH = os.path.join(REPO, "build", "bench", "bench", "recursive_extend_bench")
NODES = 100_000
EDGES = 1_000_000
SOURCES = [(i * 7919) % NODES for i in range(100)]
MASK = (1 << 64) - 1


def draw_edges():
    """The relationships of the C++ side: two LCG draws per edge."""
    state = 46
    out = []
    for _ in range(EDGES):
        state = (state * 6364136223846793005 + 1442695040888963407) & MASK
        src = (state >> 33) % NODES
        state = (state * 6364136223846793005 + 1442695040888963407) & MASK
        out.append((src, (state >> 33) % NODES))
    return out


def ruvo_figures(binary, repeats):
    """(median CPU ms, reached count) of the C++ benchmark, or None."""
    out = subprocess.run(
        [binary, "--benchmark_format=json", "--benchmark_min_time=0.1",
         f"--benchmark_repetitions={repeats}"],
        check=True, capture_output=True, text=True)
    scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}
    times, reached = [], None
    for b in json.loads(out.stdout)["benchmarks"]:
        if b.get("run_type") != "iteration" or b.get("error_occurred"):
            continue
        times.append(b["cpu_time"] * scale[b["time_unit"]])
        reached = int(b.get("reached", 0))
    return (statistics.median(times), reached) if times else None


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--ruvo-bench", default=DEFAULT_RUVO_BENCH)
    parser.add_argument("--repeats", type=int, default=5)
    args = parser.parse_args()

    ruvo = None
    if os.path.exists(args.ruvo_bench):
        ruvo = ruvo_figures(args.ruvo_bench, args.repeats)
    else:
        print(f"({args.ruvo_bench} not built: networkx figures only)")

    graph = nx.DiGraph()
    graph.add_nodes_from(range(NODES))
    graph.add_edges_from(draw_edges())

    def bfs():
        return sum(len(nx.single_source_shortest_path_length(graph, s, cutoff=3)) - 1
                   for s in SOURCES)

    seconds, theirs_reached = median_of(args.repeats, bfs)
    theirs = seconds * 1e3
    print(f"{'workload':<28}{'ruvo ms':>10}{'networkx ms':>13}{'ratio':>8}"
          f"{'ruvo reached':>14}{'nx reached':>12}")
    if ruvo:
        ours, ours_reached = ruvo
        print(f"{'var-length *1..3, 100 src':<28}{ours:10.2f}{theirs:13.2f}{theirs / ours:8.2f}"
              f"{ours_reached:14d}{theirs_reached:12d}")
    else:
        print(f"{'var-length *1..3, 100 src':<28}{'-':>10}{theirs:13.2f}{'-':>8}"
              f"{'-':>14}{theirs_reached:12d}")


if __name__ == "__main__":
    main()
