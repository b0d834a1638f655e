"""ruvo.louvain.louvain against networkx louvain_communities and python-igraph
community_multilevel on one power-law graph (default 100k nodes, 1M edges).

ruvo's call takes the Python edge list and returns one community per node, so
its time includes the conversion. igraph is timed on a graph built beforehand
and, separately, with the build from the same list; networkx on a graph built
beforehand. Every partition's modularity is measured by the same formula
(igraph's). ruvo runs the local-moving phase only (no aggregation), so its
modularity is expected to be lower than the peers'. One run each; ratios are
peer time / ruvo time (> 1: ruvo faster).

    pip install -r bench/requirements.txt
    PYTHONPATH=<build>/src/python python bench/python/louvain_bench.py
"""

import argparse

import igraph as ig
import networkx as nx

import ruvo
from graph_data import power_law_edges
from timing import timed


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--nodes", type=int, default=100_000)
    parser.add_argument("--edges", type=int, default=1_000_000)
    parser.add_argument("--skip-networkx", action="store_true")
    args = parser.parse_args()

    edges = power_law_edges(args.nodes, args.edges)
    n = args.nodes
    print(f"power-law graph: {n} nodes, {len(edges)} edges")

    graph = ig.Graph(n=n, edges=edges)
    rows = []

    t_ruvo, values = timed(lambda: ruvo.louvain.louvain(edges, n))
    q_ruvo = graph.modularity([int(v) for v in values])
    _, (_, q_reported) = timed(lambda: ruvo.louvain.louvain_weighted(edges, n, {}))
    rows.append(("ruvo louvain", t_ruvo, q_ruvo, len(set(values))))

    t_ig_build, _ = timed(lambda: ig.Graph(n=n, edges=edges))
    t_ig, clusters = timed(lambda: graph.community_multilevel())
    rows.append(("igraph multilevel", t_ig, graph.modularity(clusters.membership),
                 len(clusters)))

    if not args.skip_networkx:
        nx_graph = nx.Graph()
        nx_graph.add_nodes_from(range(n))
        nx_graph.add_edges_from(edges)
        t_nx, communities = timed(lambda: nx.community.louvain_communities(nx_graph, seed=7))
        membership = [0] * n
        for c, members in enumerate(communities):
            for v in members:
                membership[v] = c
        rows.append(("networkx louvain", t_nx, graph.modularity(membership), len(communities)))

    print(f"{'':20}{'seconds':>10}{'modularity':>12}{'communities':>13}{'vs ruvo':>10}")
    for name, seconds, q, count in rows:
        print(f"{name:20}{seconds:>10.3f}{q:>12.4f}{count:>13}{seconds / t_ruvo:>9.2f}x")
    print(f"ruvo's own modularity figure: {q_reported:.4f}")
    print(f"igraph with its graph build from the list: {t_ig_build + t_ig:.3f} s "
          f"({(t_ig_build + t_ig) / t_ruvo:.2f}x)")


if __name__ == "__main__":
    main()
