"""A power-law graph shared by the graph benchmarks.

Chung-Lu style: each edge joins two nodes drawn with probability proportional
to a Zipf-like weight (degree exponent about 2.5), from a fixed seed. Self-loops
and repeated pairs are dropped, so every peer sees the same simple graph.
"""

import numpy as np


def power_law_edges(num_nodes, num_edges, seed=7, exponent=2.5):
    return [(a, b) for a, b in power_law_edge_array(num_nodes, num_edges, seed, exponent).tolist()]


def power_law_edge_array(num_nodes, num_edges, seed=7, exponent=2.5):
    """The edges of power_law_edges as an array of (from, to) rows."""
    rng = np.random.default_rng(seed)
    weights = (np.arange(num_nodes) + 1.0) ** (-1.0 / (exponent - 1.0))
    p = weights / weights.sum()
    # Random labels so that node position says nothing about degree.
    labels = rng.permutation(num_nodes)
    keys = np.empty(0, dtype=np.int64)
    while keys.size < num_edges:
        want = int((num_edges - keys.size) * 1.3) + 1000
        a = labels[rng.choice(num_nodes, size=want, p=p)]
        b = labels[rng.choice(num_nodes, size=want, p=p)]
        lo, hi = np.minimum(a, b), np.maximum(a, b)
        fresh = (lo * num_nodes + hi)[lo != hi]
        keys = np.unique(np.concatenate([keys, fresh]))
    keys = rng.permutation(keys)[:num_edges]
    return np.stack([keys // num_nodes, keys % num_nodes], axis=1)


def planted_partition_edges(num_nodes, group_size, degree, inside, seed=11):
    """A planted partition: nodes in groups of `group_size` (by position),
    about `degree` edges per node, a share `inside` of them within the
    node's group and the rest to any node. Simple graph, fixed seed."""
    rng = np.random.default_rng(seed)
    want = num_nodes * degree // 2
    a = rng.integers(0, num_nodes, size=want)
    local = (a // group_size) * group_size + rng.integers(0, group_size, size=want)
    b = np.where(rng.random(want) < inside, np.minimum(local, num_nodes - 1),
                 rng.integers(0, num_nodes, size=want))
    lo, hi = np.minimum(a, b), np.maximum(a, b)
    keys = np.unique((lo * num_nodes + hi)[lo != hi])
    return [(int(k // num_nodes), int(k % num_nodes)) for k in keys]
