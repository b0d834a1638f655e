"""ruvo.louvain: community detection by local moving."""

import inspect
import random

import pytest

from checks import raises_fault, raises_noted
from ruvo import louvain


@pytest.mark.parametrize(
    "edges, num_nodes, values, modularity",
    [
        ([(0, 1)], 2, [0.0, 0.0], 0.0),
        ([(0, 1), (2, 3)], 4, [0.0, 0.0, 1.0, 1.0], 0.5),
        ([(0, 1), (1, 2)], 3, [0.0, 0.0, 0.0], 0.0),
        ([(0, 1)], 3, [0.0, 0.0, 1.0], 0.0),
        ([], 3, [0.0, 0.0, 0.0], 0.0),
        ([], 0, [], 0.0),
    ],
)
def test_louvain_and_its_weighted_form_with_no_weights_agree(edges, num_nodes, values,
                                                             modularity):
    result = louvain.louvain(edges, num_nodes)
    assert result == values
    assert all(type(v) is float for v in result)
    weighted = louvain.louvain_weighted(edges, num_nodes, {})
    assert weighted == (values, modularity)
    assert type(weighted[1]) is float


@pytest.mark.parametrize(
    "weights, kwargs, expected",
    [
        ({}, {"max_iterations": 0}, ([0.0, 1.0], -0.5)),
        ({}, {"min_gain": 1.0}, ([0.0, 1.0], -0.5)),
        ({(0, 1): 3.0, (1, 0): 3.0}, {"max_iterations": 0}, ([0.0, 1.0], -0.5)),
        ({(0, 1): 3.0}, {"max_iterations": 0}, ([0.0, 1.0], -0.625)),
        ({(0, 1): 0.0, (1, 0): 0.0}, {}, ([0.0, 0.0], 0.0)),
    ],
)
def test_louvain_weighted(weights, kwargs, expected):
    assert louvain.louvain_weighted([(0, 1)], 2, weights, **kwargs) == expected


@pytest.mark.parametrize("size", [5, 30, 120])
def test_dense_groups_come_apart_whatever_the_graphs_size(size):
    clique = [(a, b) for a in range(size) for b in range(a + 1, size)]
    edges = clique + [(a + size, b + size) for a, b in clique] + [(0, size)]
    assert louvain.louvain(edges, 2 * size) == [0.0] * size + [1.0] * size
    values, modularity = louvain.louvain_weighted(edges, 2 * size, {})
    assert values == [0.0] * size + [1.0] * size and modularity > 0.45


def modularity(edges, num_nodes, values, weight=lambda a, b: 1.0):
    """Newman's modularity of a partition of an undirected graph: each edge
    adds its weight to both ends' degrees and, inside one community, to that
    community's internal weight (a self-loop too)."""
    degree = [0.0] * num_nodes
    internal = {}
    for a, b in edges:
        w = weight(a, b)
        degree[a] += w
        degree[b] += w
        if values[a] == values[b]:
            internal[values[a]] = internal.get(values[a], 0.0) + w
    m = sum(degree) / 2
    totals = {}
    for u, c in enumerate(values):
        totals[c] = totals.get(c, 0.0) + degree[u]
    return sum(internal.get(c, 0.0) / m - (t / (2 * m)) ** 2 for c, t in totals.items())


def planted_groups(seed, groups, size, edges, loops):
    rng = random.Random(seed)
    n = groups * size
    out = []
    for _ in range(edges):
        a = rng.randrange(n)
        b = rng.randrange(n) if rng.random() < 0.1 else a // size * size + rng.randrange(size)
        if a != b or loops:
            out.append((a, b))
    return out, n


TRIANGLES = [(0, 1), (1, 2), (2, 0), (3, 4), (4, 5), (5, 3), (2, 3)]


@pytest.mark.parametrize(
    "edges, num_nodes",
    [
        (TRIANGLES, 6),
        (TRIANGLES + [(0, 0), (4, 4)], 6),
        (TRIANGLES + [(1, 0), (3, 2)], 6),
        (TRIANGLES, 9),
        ([(0, 0)], 2),
        ([(0, 0), (0, 1)], 2),
        planted_groups(1, 6, 8, 300, loops=False),
        planted_groups(2, 6, 8, 300, loops=True),
    ],
    ids=["triangles", "self-loops", "repeated edges", "isolated nodes", "only a self-loop",
         "a self-loop and an edge", "planted groups", "planted groups with self-loops"],
)
def test_the_partition_covers_every_node_and_its_modularity_is_the_reported_one(
        edges, num_nodes):
    values, reported = louvain.louvain_weighted(edges, num_nodes, {})
    assert len(values) == num_nodes
    assert louvain.louvain(edges, num_nodes) == values
    # Ids are numbered by first appearance.
    assert sorted(set(values)) == [float(i) for i in range(len(set(values)))]
    assert all(v <= max(values[:u], default=-1.0) + 1 for u, v in enumerate(values))
    assert reported == pytest.approx(modularity(edges, num_nodes, values), abs=1e-12)


def test_weights_count_in_the_modularity_of_the_partition():
    edges, num_nodes = planted_groups(3, 4, 6, 120, loops=True)
    rng = random.Random(3)
    weights = {}
    for a, b in edges:
        weights[(a, b)] = weights[(b, a)] = rng.choice([0.5, 1.0, 4.0])
    values, reported = louvain.louvain_weighted(edges, num_nodes, weights)
    assert reported == pytest.approx(
        modularity(edges, num_nodes, values, lambda a, b: weights[(a, b)]), abs=1e-12)


def test_the_modularity_comes_near_a_reference_louvain():
    nx = pytest.importorskip("networkx")
    for seed in range(4):
        edges, num_nodes = planted_groups(seed, 5, 10, 250, loops=seed % 2 == 1)
        graph = nx.MultiGraph()
        graph.add_nodes_from(range(num_nodes))
        graph.add_edges_from(edges)
        values, reported = louvain.louvain_weighted(edges, num_nodes, {})
        groups = {}
        for u, c in enumerate(values):
            groups.setdefault(c, set()).add(u)
        assert reported == pytest.approx(nx.community.modularity(graph, groups.values()))
        reference = nx.community.modularity(
            graph, nx.community.louvain_communities(graph, seed=seed))
        # Local moving alone, without contraction, stops somewhat short.
        assert reported > 0.8 * reference


def test_an_endpoint_beyond_the_graph_is_a_fault():
    for call in (lambda: louvain.louvain([(0, 2)], 2),
                 lambda: louvain.louvain_weighted([(0, 2)], 2, {})):
        raises_fault(call, "index out of bounds: the len is 2 but the index is 2")


def test_a_node_count_too_large_to_allocate_is_a_memory_error():
    with pytest.raises(MemoryError):
        louvain.louvain([], 2**64 - 1)


@pytest.mark.parametrize(
    "call, error_type, message, parameter",
    [
        (lambda: louvain.louvain("ab", 2), TypeError, "str", "edges"),
        (lambda: louvain.louvain([(0, 1, 2)], 2), ValueError,
         "expected tuple of length 2, but got tuple of length 3", "edges"),
        (lambda: louvain.louvain([], -1), OverflowError, None, "num_nodes"),
        (lambda: louvain.louvain([], None), TypeError, None, "num_nodes"),
        (lambda: louvain.louvain_weighted([], 2, None), TypeError,
         "'NoneType' object is not an instance of 'dict'", "weights"),
        (lambda: louvain.louvain_weighted([], 2, {(0, 1): "x"}), TypeError, None, "weights"),
        (lambda: louvain.louvain_weighted([], 2, {(0, -1): 1.0}), OverflowError, None, "weights"),
        (lambda: louvain.louvain_weighted([], 2, {(0, 1, 2): 1.0}), ValueError,
         "expected tuple of length 2, but got tuple of length 3", "weights"),
        (lambda: louvain.louvain_weighted([], 2, {}, min_gain="x"), TypeError, None, "min_gain"),
        (lambda: louvain.louvain_weighted([], 2, {}, max_iterations=-1), OverflowError, None,
         "max_iterations"),
    ],
)
def test_conversion_errors_carry_a_note_naming_the_parameter(call, error_type, message,
                                                             parameter):
    raises_noted(call, error_type, message, parameter)


def test_signatures_and_docstrings():
    assert louvain.__all__ == ["louvain", "louvain_weighted"]
    assert str(inspect.signature(louvain.louvain)) == "(edges, num_nodes)"
    assert louvain.louvain.__doc__.splitlines()[0] == (
        "Run Louvain community detection (unweighted).")
    assert str(inspect.signature(louvain.louvain_weighted)) == (
        "(edges, num_nodes, weights, min_gain=0.001, max_iterations=20)")
    assert louvain.louvain_weighted.__doc__.splitlines()[0] == (
        "Run weighted Louvain community detection.")


def test_every_parameter_binds_by_keyword():
    assert louvain.louvain(edges=[(0, 1)], num_nodes=2) == [0.0, 0.0]
    assert louvain.louvain_weighted(edges=[(0, 1)], num_nodes=2, weights={}, min_gain=0.5,
                                    max_iterations=0) == ([0.0, 1.0], -0.5)
