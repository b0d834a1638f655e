"""ruvo.spread: spread activation over an edge list."""

import inspect
import math

import pytest

from checks import raises_fault, raises_noted
from ruvo import spread

PATH = [(0, 1), (1, 2)]
DIAMOND = [(0, 1), (0, 2), (1, 3), (2, 3)]


@pytest.mark.parametrize(
    "edges, num_nodes, seeds, kwargs, expected",
    [
        (PATH, 3, [(0, 1.0)], {}, [(0, 1.0, 0), (1, 0.5, 1), (2, 0.25, 2)]),
        (DIAMOND, 4, [(0, 1.0)], {}, [(0, 1.0, 0), (1, 0.5, 1), (2, 0.5, 1), (3, 0.5, 2)]),
        ([(0, 1)], 2, [(0, 1.0)], {"weights": {(0, 1): 2.0}}, [(0, 1.0, 0), (1, 1.0, 1)]),
        ([(0, 1)], 2, [(1, 1.0)], {"weights": {(0, 1): 2.0}}, [(1, 1.0, 0), (0, 0.5, 1)]),
        ([(0, 1)], 2, [(0, 1.0)], {"weights": {}}, [(0, 1.0, 0), (1, 0.5, 1)]),
        ([(0, 1)], 2, [(0, 0.0), (1, -1.0), (5, 1.0)], {}, []),
        ([(0, 1)], 2, [(0, 1.0)], {"max_hops": 0}, [(0, 1.0, 0)]),
        ([(0, 1)], 2, [(0, 1.0)], {"threshold": 2.0}, []),
        ([(0, 1)], 2, [(0, 1.0), (0, 0.6)], {}, [(0, 0.6, 0), (1, 0.6, 1)]),
        (PATH, 3, [(0, 1.0)], {"decay": float("nan")}, [(0, 1.0, 0)]),
        ([], 3, [(2, 0.5), (1, 0.001)], {}, [(2, 0.5, 0)]),
        ([], 0, [(0, 1.0)], {}, []),
        (PATH, 3, [], {}, []),
        (PATH, 3, ((0, 1),), {"decay": 1, "threshold": 0, "max_hops": 1},
         [(0, 1.0, 0), (1, 1.0, 1)]),
    ],
)
def test_spread_activation(edges, num_nodes, seeds, kwargs, expected):
    result = spread.spread_activation(edges, num_nodes, seeds, **kwargs)
    assert result == expected
    assert all(type(n) is int and type(a) is float and type(h) is int for n, a, h in result)


@pytest.mark.parametrize(
    "edges, num_nodes, start_ids, kwargs, expected",
    [
        (PATH, 3, [0, 2], {}, {0: [(0, 1.0, 0), (1, 0.85, 1)], 2: [(2, 1.0, 0), (1, 0.85, 1)]}),
        (PATH, 3, [0, 2], {"k_per_seed": 1}, {0: [(0, 1.0, 0)], 2: [(2, 1.0, 0)]}),
        (PATH, 3, [0, 2], {"k_per_seed": 0}, {0: [], 2: []}),
        (PATH, 3, [0], {"depth": 2, "decay": 0.5},
         {0: [(0, 1.0, 0), (1, 0.5, 1), (2, 0.25, 2)]}),
        (PATH, 3, [5], {}, {5: []}),
        ([], 3, [5], {}, {}),
        (PATH, 3, [], {}, {}),
        ([(0, 9)], 0, [0], {}, {}),
    ],
)
def test_batch_spread(edges, num_nodes, start_ids, kwargs, expected):
    assert spread.batch_spread(edges, num_nodes, start_ids, **kwargs) == expected


@pytest.mark.parametrize(
    "call",
    [
        lambda: spread.spread_activation([(0, 3)], 3, [(0, 1.0)]),
        lambda: spread.spread_activation([(0, 3)], 3, []),
        lambda: spread.batch_spread([(0, 1), (0, 3)], 3, [0]),
    ],
)
def test_an_endpoint_beyond_the_graph_is_a_fault(call):
    raises_fault(call, "index out of bounds: the len is 3 but the index is 3")


def test_a_node_count_too_large_to_allocate_is_a_memory_error():
    with pytest.raises(MemoryError):
        spread.spread_activation([], 2**64 - 1, [(0, 1.0)])


@pytest.mark.parametrize(
    "call, error_type, message, parameter",
    [
        (lambda: spread.spread_activation("ab", 3, []), TypeError, "str", "edges"),
        (lambda: spread.spread_activation([[0, 1]], 3, []), TypeError,
         "'list' object is not an instance of 'tuple'", "edges"),
        (lambda: spread.spread_activation([(0, 1, 2)], 3, []), ValueError,
         "expected tuple of length 2, but got tuple of length 3", "edges"),
        (lambda: spread.spread_activation([(-1, 1)], 3, []), OverflowError, None, "edges"),
        (lambda: spread.spread_activation([], -3, []), OverflowError, None, "num_nodes"),
        (lambda: spread.spread_activation([], 3, [(0,)]), ValueError,
         "expected tuple of length 2, but got tuple of length 1", "seeds"),
        (lambda: spread.spread_activation([], 3, [], decay="x"), TypeError, None, "decay"),
        (lambda: spread.spread_activation([], 3, [], threshold=None), TypeError, None,
         "threshold"),
        (lambda: spread.spread_activation([], 3, [], max_hops=1.0), TypeError, None, "max_hops"),
        (lambda: spread.spread_activation([], 3, [], weights=[]), TypeError,
         "'list' object is not an instance of 'dict'", "weights"),
        (lambda: spread.spread_activation([], 3, [], weights={(0, 1): "x"}), TypeError, None,
         "weights"),
        (lambda: spread.spread_activation([], 3, [], weights={0: 1.0}), TypeError,
         "'int' object is not an instance of 'tuple'", "weights"),
        (lambda: spread.batch_spread([], 3, "ab"), TypeError, "str", "start_ids"),
        (lambda: spread.batch_spread([], 3, 5), TypeError,
         "'int' object is not an instance of 'Sequence'", "start_ids"),
        (lambda: spread.batch_spread([], 3, [-1]), OverflowError, None, "start_ids"),
        (lambda: spread.batch_spread([], 3, [], depth=-1), OverflowError, None, "depth"),
        (lambda: spread.batch_spread([], 3, [], decay=None), TypeError, None, "decay"),
        (lambda: spread.batch_spread([], 3, [], threshold="x"), TypeError, None, "threshold"),
        (lambda: spread.batch_spread([], 3, [], k_per_seed=-1), OverflowError, None,
         "k_per_seed"),
    ],
)
def test_conversion_errors_carry_a_note_naming_the_parameter(call, error_type, message,
                                                             parameter):
    raises_noted(call, error_type, message, parameter)


def test_signatures_and_docstrings():
    assert spread.__all__ == ["spread_activation", "batch_spread"]
    assert str(inspect.signature(spread.spread_activation)) == (
        "(edges, num_nodes, seeds, decay=0.5, threshold=0.01, max_hops=3, weights=None)")
    assert spread.spread_activation.__doc__.splitlines()[0] == "Run spread activation on a graph."
    assert str(inspect.signature(spread.batch_spread)) == (
        "(edges, num_nodes, start_ids, depth=1, decay=0.85, threshold=0.01, k_per_seed=20)")
    assert spread.batch_spread.__doc__.splitlines()[0] == (
        "Run batch spread activation on a graph.")


def test_every_parameter_binds_by_keyword():
    assert spread.spread_activation(edges=PATH, num_nodes=3, seeds=[(0, 1.0)], decay=0.5,
                                    threshold=0.3, max_hops=2, weights=None) == [
        (0, 1.0, 0), (1, 0.5, 1)]
    assert spread.batch_spread(edges=PATH, num_nodes=3, start_ids=[1], depth=1, decay=0.5,
                               threshold=0.0, k_per_seed=2) == {
        1: [(1, 1.0, 0), (0, 0.5, 1)]}


def test_seeds_and_weights_take_number_protocols():
    class Half:
        def __float__(self):
            return 0.5

    result = spread.spread_activation(PATH, 3, [(True, Half())], weights={(1, 0): Half()})
    assert result[0] == (1, 0.5, 0)
    assert math.isclose(result[1][1], 0.25)
