"""Variable-length traversal: ruvo's `*1..3` pattern against networkx's
breadth-first search with a cutoff of 3, on the same graph.

ruvo is measured by the C++ benchmark bench/cpp/recursive_extend_bench.cc:
100 statements MATCH (a:P)-[:K*1..3]->(b:P) WHERE a.id = s RETURN count(b)
over 100k nodes and 1M relationships. networkx runs
single_source_shortest_path_length(G, s, cutoff=3) from the same 100
sources over a DiGraph of the same relationships (drawn here by the same
generator) and counts the nodes other than s. The C++ binary runs in its
--serve mode; the two sides run in interleaved rounds, each timed in the
CPU time of its whole process, and the figure is the median. The ratio is
networkx's time over ruvo's (> 1: ruvo ahead). The reached counts of both
sides are printed to show they agree. The machine may be shared: read the
ratio, not the times.

    pip install -r bench/requirements.txt
    python bench/python/recursive_extend_bench.py --ruvo-bench build/bench/bench/recursive_extend_bench
"""

import argparse
import os
import statistics

import networkx as nx

from timing import RuvoServer, cpu_timed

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


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--ruvo-bench", default=DEFAULT_RUVO_BENCH)
    parser.add_argument("--rounds", type=int, default=5)
    args = parser.parse_args()

    graph = nx.DiGraph()
    graph.add_nodes_from(range(NODES))
    graph.add_edges_from(draw_edges())

    def bfs():
        return sum(len(nx.single_source_shortest_path_length(graph, s, cutoff=3)) - 1
                   for s in SOURCES)

    if not os.path.exists(args.ruvo_bench):
        seconds, theirs_reached = cpu_timed(bfs)
        print(f"({args.ruvo_bench} not built: networkx only, {seconds * 1e3:.2f} ms, "
              f"{theirs_reached} reached)")
        return
    ruvo = RuvoServer(args.ruvo_bench)
    ours, theirs = [], []
    for _ in range(args.rounds):
        ms, ours_reached = ruvo.run("var_length")
        ours.append(ms)
        seconds, theirs_reached = cpu_timed(bfs)
        theirs.append(seconds * 1e3)
    ruvo.close()
    if ours_reached < 0:
        raise SystemExit("the ruvo side failed")
    ours_ms, theirs_ms = statistics.median(ours), statistics.median(theirs)
    print(f"CPU-time medians of {args.rounds} interleaved rounds; "
          "ratio = networkx time / ruvo time (> 1: ruvo ahead)")
    print(f"{'workload':<28}{'ruvo ms':>10}{'networkx ms':>13}{'ratio':>8}"
          f"{'ruvo reached':>14}{'nx reached':>12}")
    print(f"{'var-length *1..3, 100 src':<28}{ours_ms:10.2f}{theirs_ms:13.2f}"
          f"{theirs_ms / ours_ms:8.2f}{ours_reached:14d}{theirs_reached:12d}")


if __name__ == "__main__":
    main()
