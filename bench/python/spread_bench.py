"""ruvo.spread.batch_spread against a plain Python spread over the same
power-law graph (default 100k nodes, 1M edges) and seeds.

Both build the adjacency once from the Python edge list and then spread from
every seed on its own (depth 1, decay 0.85, threshold 0.01, 20 best per seed);
the results are checked equal. One run; the ratio is Python time / ruvo time
(> 1: ruvo faster).

    PYTHONPATH=<build>/src/python python bench/python/spread_bench.py
"""

import argparse
import random

import ruvo
from graph_data import power_law_edges
from timing import timed


def python_batch_spread(edges, num_nodes, start_ids, depth=1, decay=0.85, threshold=0.01,
                        k_per_seed=20):
    adjacency = [[] for _ in range(num_nodes)]
    for a, b in edges:
        adjacency[a].append(b)
        adjacency[b].append(a)
    out = {}
    for seed in start_ids:
        activation = {seed: 1.0}
        hop_of = {seed: 0}
        frontier = [seed]
        for hop in range(1, depth + 1):
            incoming = {}
            for u in frontier:
                value = activation[u] * decay
                if threshold > value:
                    continue
                for v in adjacency[u]:
                    if v not in hop_of:
                        incoming[v] = incoming.get(v, 0.0) + value
            frontier = []
            for v in sorted(incoming):
                activation[v] = incoming[v]
                hop_of[v] = hop
                frontier.append(v)
            if not frontier:
                break
        hits = sorted(((v, a, hop_of[v]) for v, a in activation.items() if a >= threshold),
                      key=lambda t: (-t[1], t[0]))
        out[seed] = hits[:k_per_seed]
    return out


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--nodes", type=int, default=100_000)
    parser.add_argument("--edges", type=int, default=1_000_000)
    parser.add_argument("--seeds", type=int, default=1000)
    parser.add_argument("--depth", type=int, default=1)
    args = parser.parse_args()

    edges = power_law_edges(args.nodes, args.edges)
    seeds = random.Random(7).sample(range(args.nodes), args.seeds)
    print(f"power-law graph: {args.nodes} nodes, {len(edges)} edges; {args.seeds} seeds, "
          f"depth {args.depth}")
    t_ruvo, ours = timed(lambda: ruvo.spread.batch_spread(edges, args.nodes, seeds,
                                                          depth=args.depth))
    t_py, theirs = timed(lambda: python_batch_spread(edges, args.nodes, seeds, depth=args.depth))
    assert ours == theirs
    print(f"{'':16}{'seconds':>10}{'vs ruvo':>10}")
    print(f"{'ruvo':16}{t_ruvo:>10.3f}{1.0:>9.2f}x")
    print(f"{'plain Python':16}{t_py:>10.3f}{t_py / t_ruvo:>9.2f}x")


if __name__ == "__main__":
    main()
