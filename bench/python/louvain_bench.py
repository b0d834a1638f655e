"""ruvo.louvain.louvain against python-igraph community_multilevel and
networkx louvain_communities, on three graphs: a power-law graph (default 100k
nodes, 1M edges), a planted partition (20k nodes in groups of 100) and
Zachary's karate club.

ruvo runs the local-moving phase only (no aggregation); igraph's first level
(return_levels=True, level 0) is the same phase, its last level the full
method. ruvo's call takes the Python edge list, so its time includes the
conversion; igraph and networkx work on graphs built beforehand. Rounds are
interleaved (ruvo, igraph, ruvo, igraph, ...) and the CPU-time median of each
side is reported; networkx runs once, on the power-law graph only, as it is slow.
igraph visits nodes in a random order, so its modularity is that of its
median round. Every partition's modularity is measured by the same formula
(igraph's).
Ratios are igraph time / ruvo time (> 1: ruvo faster).

    pip install -r bench/requirements.txt
    PYTHONPATH=<build>/src/python python bench/python/louvain_bench.py
"""

import argparse
import random

import igraph as ig
import networkx as nx

import ruvo
from graph_data import planted_partition_edges, power_law_edges
from timing import interleaved, timed


def compare(title, n, edges, rounds, with_networkx):
    graph = ig.Graph(n=n, edges=edges)
    random.seed(7)  # igraph draws its node order from Python's generator
    ig_runs = []
    runs = interleaved(rounds, {
        "ruvo": lambda: ruvo.louvain.louvain(edges, n),
        "igraph": lambda: ig_runs.append(graph.community_multilevel(return_levels=True)),
    }, cpu=True)
    t_ruvo, values = runs["ruvo"]
    t_ig, _ = runs["igraph"]

    def median_of(level):  # modularity and count of the median run, by modularity
        found = sorted((graph.modularity(levels[level].membership), len(levels[level]))
                       for levels in ig_runs)
        return found[len(found) // 2]

    rows = [("ruvo louvain", t_ruvo, graph.modularity([int(v) for v in values]),
             len(set(values))),
            ("igraph first level", t_ig, *median_of(0)),
            ("igraph multilevel", t_ig, *median_of(-1))]
    if with_networkx:
        nx_graph = nx.Graph()
        nx_graph.add_nodes_from(range(n))
        nx_graph.add_edges_from(edges)
        t_nx, communities = timed(lambda: nx.community.louvain_communities(nx_graph, seed=7))
        membership = [0] * n
        for c, members in enumerate(communities):
            for v in members:
                membership[v] = c
        rows.append(("networkx louvain", t_nx, graph.modularity(membership), len(communities)))
    print(f"\n{title}: {n} nodes, {len(edges)} edges, median of {rounds} rounds")
    print(f"{'':20}{'seconds':>10}{'modularity':>12}{'communities':>13}{'vs ruvo':>10}")
    for name, seconds, q, count in rows:
        print(f"{name:20}{seconds:>10.3f}{q:>12.4f}{count:>13}{seconds / t_ruvo:>9.2f}x")
    _, q_reported = ruvo.louvain.louvain_weighted(edges, n, {})
    print(f"ruvo's own modularity figure {q_reported:.4f}; modularity ruvo - igraph first "
          f"level {rows[0][2] - rows[1][2]:+.4f}; speed ratio igraph/ruvo {t_ig / t_ruvo:.2f}")


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--nodes", type=int, default=100_000)
    parser.add_argument("--edges", type=int, default=1_000_000)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--skip-networkx", action="store_true")
    args = parser.parse_args()

    compare("power-law graph", args.nodes, power_law_edges(args.nodes, args.edges),
            args.rounds, not args.skip_networkx)
    compare("planted partition", 20_000, planted_partition_edges(20_000, 100, 20, 0.8),
            args.rounds, False)
    karate = ig.Graph.Famous("Zachary")
    compare("karate club", karate.vcount(), [tuple(e) for e in karate.get_edgelist()],
            args.rounds, False)


if __name__ == "__main__":
    main()
