"""ruvo.louvain: community detection by local moving."""

import inspect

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
