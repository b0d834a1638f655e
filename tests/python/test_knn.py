"""ruvo.knn: brute-force nearest neighbours and vector measures."""

import math
import random
import struct

import pytest

from checks import raises_noted

from ruvo import knn


def bits(x):
    return struct.pack("<d", x)


# ---- knn_search ---------------------------------------------------------------

GRID = [[0, 1], [1, 0], [1, 1]]


@pytest.mark.parametrize(
    "metric, expected",
    [
        (None, [(1, 1.0), (2, 0.7071067811865475), (0, 0.0)]),
        ("cosine", [(1, 1.0), (2, 0.7071067811865475), (0, 0.0)]),
        ("euclidean", [(1, -0.0), (2, -1.0), (0, -1.4142135623730951)]),
        ("l2", [(1, -0.0), (2, -1.0), (0, -1.4142135623730951)]),
        ("dot", [(1, 1.0), (2, 1.0), (0, 0.0)]),
    ],
)
def test_knn_search_scores_and_orders(metric, expected):
    kwargs = {} if metric is None else {"metric": metric}
    result = knn.knn_search(GRID, [1, 0], 3, **kwargs)
    assert result == expected
    assert [bits(s) for _, s in result] == [bits(s) for _, s in expected]
    assert all(type(i) is int and type(s) is float for i, s in result)


def test_knn_search_exact_match_under_euclidean_is_negative_zero():
    (index, score), = knn.knn_search(GRID, [1, 0], 1, "euclidean")
    assert index == 1 and math.copysign(1.0, score) == -1.0


@pytest.mark.parametrize("k, count", [(0, 0), (1, 1), (2, 2), (3, 3), (100, 3), (2**64 - 1, 3)])
def test_knn_search_returns_min_of_k_and_the_number_of_vectors(k, count):
    # k is the caller's number: a huge k must not be used to size a buffer.
    assert len(knn.knn_search(GRID, [1, 0], k)) == count


def test_knn_search_on_no_vectors_examines_nothing():
    assert knn.knn_search([], [1, 2, 3], 5, "bogus") == []


def test_knn_search_dimension_is_checked_before_the_metric():
    with pytest.raises(ValueError, match=r"^query dimension 3 != vector dimension 2$"):
        knn.knn_search(GRID, [1, 0, 0], 1, "bogus")
    with pytest.raises(ValueError) as error:
        knn.knn_search(GRID, [1, 0], 1, "Cosine")
    assert str(error.value) == "Unknown metric: Cosine. Use 'cosine', 'euclidean', 'l2', or 'dot'."
    # The name is quoted whole, also past a NUL character.
    with pytest.raises(ValueError) as error:
        knn.knn_search(GRID, [1, 0], 1, "co\0sine")
    assert str(error.value) == (
        "Unknown metric: co\0sine. Use 'cosine', 'euclidean', 'l2', or 'dot'.")


@pytest.mark.parametrize("metric", ["cosine", "euclidean", "l2", "dot"])
def test_knn_search_refuses_later_vectors_of_another_length(metric):
    # Scored 0.0 they ranked as exact matches under the distances.
    with pytest.raises(ValueError, match=r"^query dimension 2 != vector dimension 3$"):
        knn.knn_search([[1, 0], [5, 5], [1, 0, 0]], [1, 0], 1, metric)


def test_zero_query_scores_zero_under_cosine():
    assert knn.knn_search(GRID, [0, 0], 3) == [(0, 0.0), (1, 0.0), (2, 0.0)]


@pytest.mark.parametrize("n", [5, 16, 17, 40])
@pytest.mark.parametrize("k", [1, 2, 7, 100])
def test_ties_come_out_in_ascending_index_order(n, k):
    vectors = [[1.0, float(i % 3)] for i in range(n)]
    result = knn.knn_search(vectors, [0.0, 1.0], k, "dot")
    expected = sorted(((i, float(i % 3)) for i in range(n)), key=lambda e: (-e[1], e[0]))
    assert result == expected[:k]


@pytest.mark.parametrize("metric", ["cosine", "dot", "euclidean"])
@pytest.mark.parametrize("k", [1, 5, 30])
def test_knn_search_matches_a_full_sort(metric, k):
    rng = random.Random(4)
    vectors = [[rng.uniform(-1, 1) for _ in range(40)] for _ in range(30)]
    query = [rng.uniform(-1, 1) for _ in range(40)]
    everything = knn.knn_search(vectors, query, len(vectors), metric)
    assert [s for _, s in everything] == sorted((s for _, s in everything), reverse=True)
    assert knn.knn_search(vectors, query, k, metric) == everything[:k]


def test_nan_scores_do_not_break_the_selection():
    nan = float("nan")
    vectors = [[1.0, float(i)] if i % 4 else [nan, 1.0] for i in range(40)]
    for k in (1, 5, 40):
        result = knn.knn_search(vectors, [0.5, 0.5], k, "dot")
        assert len(result) == k
        scores = [s for _, s in result]
        numbers = [s for s in scores if not math.isnan(s)]
        assert scores[:len(numbers)] == numbers  # NaN scores come last
        assert numbers == sorted(numbers, reverse=True)
    assert sum(math.isnan(s) for _, s in knn.knn_search(vectors, [0.5, 0.5], 40, "dot")) == 10


@pytest.mark.parametrize("n", [3, 16, 33])
def test_knn_scores_equal_the_two_vector_functions(n):
    # Both reach the same engine sums; the binding passes them through unchanged.
    rng = random.Random(n)
    a = [rng.uniform(-1, 1) * 2.0 ** rng.randint(-4, 4) for _ in range(n)]
    b = [rng.uniform(-1, 1) * 2.0 ** rng.randint(-4, 4) for _ in range(n)]
    expected = {
        "cosine": knn.cosine_similarity(a, b),
        "dot": knn.dot_product(a, b),
        "l2": -knn.euclidean_distance(a, b),
        "euclidean": -math.sqrt(knn.l2_distance(a, b)),
    }
    for metric, score in expected.items():
        (_, found), = knn.knn_search([b], a, 1, metric)
        assert bits(found) == bits(score), metric


# ---- two-vector functions and normalize ---------------------------------------------


@pytest.mark.parametrize(
    "function, a, b, expected",
    [
        (knn.dot_product, [1, 2, 3], [4, 5, 6], 32.0),
        (knn.l2_distance, [1, 2, 3], [4, 5, 6], 27.0),
        (knn.euclidean_distance, [1, 2, 3], [4, 5, 6], 5.196152422706632),
        (knn.cosine_similarity, [1, 2, 3], [4, 5, 6], 0.9746318461970762),
        (knn.l2_distance, [0, 0], [3, 4], 25.0),
        (knn.euclidean_distance, [0, 0], [3, 4], 5.0),
        (knn.cosine_similarity, [], [], 0.0),
        (knn.cosine_similarity, [0, 0], [1, 1], 0.0),
        (knn.dot_product, [], [], 0.0),
    ],
)
def test_two_vector_functions(function, a, b, expected):
    assert function(a, b) == expected
    assert function(b=b, a=a) == expected


@pytest.mark.parametrize("function", [knn.cosine_similarity, knn.dot_product, knn.l2_distance,
                                      knn.euclidean_distance])
def test_two_vector_functions_refuse_vectors_of_different_lengths(function):
    with pytest.raises(ValueError, match=r"^vector dimensions differ: 2 vs 1$"):
        function([1, 2], [1])


@pytest.mark.parametrize(
    "v, expected", [([3, 4], [0.6, 0.8]), ([0, 0], [0.0, 0.0]), ([], []), ((2,), [1.0])]
)
def test_normalize(v, expected):
    result = knn.normalize(v)
    assert result == expected
    assert all(type(x) is float for x in result)


# ---- argument binding and conversion ---------------------------------------------------


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda: knn.knn_search([[1]]),
         "knn_search() missing 2 required positional arguments: 'query' and 'k'"),
        (lambda: knn.knn_search(),
         "knn_search() missing 3 required positional arguments: 'vectors', 'query' and 'k'"),
        (lambda: knn.normalize(), "normalize() missing 1 required positional argument: 'v'"),
        (lambda: knn.knn_search([[1]], [1], 1, bogus=1),
         "knn_search() got an unexpected keyword argument 'bogus'"),
        (lambda: knn.knn_search([[1]], [1], 1, query=[1]),
         "knn_search() got multiple values for argument 'query'"),
        (lambda: knn.knn_search([[1]], [1], 1, "cosine", 5),
         "knn_search() takes from 3 to 4 positional arguments but 5 were given"),
        (lambda: knn.dot_product([1], [1], [1]),
         "dot_product() takes 2 positional arguments but 3 were given"),
        (lambda: knn.normalize([1], [2]),
         "normalize() takes 1 positional arguments but 2 were given"),
    ],
)
def test_argument_binding_errors(call, message):
    with pytest.raises(TypeError) as error:
        call()
    assert str(error.value) == message


def test_every_parameter_binds_by_keyword():
    assert knn.knn_search(k=3, metric="dot", query=[1, 0], vectors=GRID) == knn.knn_search(
        GRID, [1, 0], 3, "dot")


class Index:
    def __index__(self):
        return 2


class Floaty:
    def __float__(self):
        return 0.5


def test_conversions_accept_sequences_and_number_protocols():
    assert knn.knn_search((range(2), (1, 0)), range(2), Index()) == [(0, 1.0), (1, 0.0)]
    assert knn.dot_product([Floaty(), True], [2, 3]) == 4.0
    assert knn.knn_search(GRID, [1, 0], True) == [(1, 1.0)]


STR_REFUSAL = "a str cannot be extracted as a list: pass a list or tuple instead"


@pytest.mark.parametrize(
    "call, error_type, message, parameter",
    [
        (lambda: knn.knn_search("ab", [1], 1), TypeError, STR_REFUSAL, "vectors"),
        (lambda: knn.knn_search(["ab"], [1], 1), TypeError, STR_REFUSAL, "vectors"),
        (lambda: knn.knn_search([[1]], "a", 1), TypeError, STR_REFUSAL, "query"),
        (lambda: knn.knn_search({1: 2}, [1], 1), TypeError,
         "'dict' object is not an instance of 'Sequence'", "vectors"),
        (lambda: knn.knn_search(None, [1], 1), TypeError,
         "'None' is not an instance of 'Sequence'", "vectors"),
        (lambda: knn.knn_search([None], [1], 1), TypeError,
         "'None' is not an instance of 'Sequence'", "vectors"),
        (lambda: knn.knn_search((x for x in []), [1], 1), TypeError,
         "'generator' object is not an instance of 'Sequence'", "vectors"),
        (lambda: knn.knn_search([[1, "x"]], [1], 1), TypeError,
         "must be real number, not str", "vectors"),
        (lambda: knn.knn_search([[1]], [None], 1), TypeError,
         "must be real number, not NoneType", "query"),
        (lambda: knn.knn_search([[1]], [1], -1), OverflowError,
         "can't convert negative int to unsigned", "k"),
        (lambda: knn.knn_search([[1]], [1], 2**64), OverflowError,
         "int too big to convert", "k"),
        (lambda: knn.knn_search([[1]], [1], 1.5), TypeError,
         "'float' object cannot be interpreted as an integer", "k"),
        (lambda: knn.knn_search([[1]], [1], None), TypeError,
         "'NoneType' object cannot be interpreted as an integer", "k"),
        (lambda: knn.knn_search([[1]], [1], 1, 7), TypeError,
         "'int' object is not an instance of 'str'", "metric"),
        (lambda: knn.knn_search([[1]], [1], 1, b"cosine"), TypeError,
         "'bytes' object is not an instance of 'str'", "metric"),
        (lambda: knn.knn_search([[1]], [1], 1, None), TypeError,
         "'NoneType' object is not an instance of 'str'", "metric"),
        (lambda: knn.dot_product([1], {1}), TypeError,
         "'set' object is not an instance of 'Sequence'", "b"),
        (lambda: knn.cosine_similarity(7, [1]), TypeError,
         "'int' object is not an instance of 'Sequence'", "a"),
        (lambda: knn.normalize(3), TypeError,
         "'int' object is not an instance of 'Sequence'", "v"),
    ],
)
def test_conversion_errors_carry_a_note_naming_the_parameter(call, error_type, message, parameter):
    with pytest.raises(error_type) as error:
        call()
    assert type(error.value) is error_type
    assert str(error.value) == message
    assert error.value.__notes__ == [f"while processing '{parameter}'"]


def test_arguments_convert_in_parameter_order():
    with pytest.raises(TypeError) as error:
        knn.knn_search("bad", "bad", -1, 7)
    assert error.value.__notes__ == ["while processing 'vectors'"]
    with pytest.raises(OverflowError) as error:
        knn.knn_search([[1]], [1], -1, 7)
    assert error.value.__notes__ == ["while processing 'k'"]


def test_a_conversion_that_raises_its_own_exception_keeps_it():
    class Boom:
        def __float__(self):
            raise KeyError("boom")

    with pytest.raises(KeyError) as error:
        knn.normalize([Boom()])
    assert error.value.__notes__ == ["while processing 'v'"]


def test_a_list_changed_by_its_own_conversion_is_read_safely():
    values = [1.0, 2.0, 3.0]

    class Shrinks:
        def __float__(self):
            values.clear()
            return 1.0

    values.insert(0, Shrinks())
    assert knn.normalize(values) == [1.0]


# ---- arrays with the buffer protocol ---------------------------------------------

def rows_and_query(dim):
    rng = random.Random(dim)
    rows = [[rng.uniform(-2, 2) for _ in range(dim)] for _ in range(40)]
    rows[9] = list(rows[3])  # a tie
    return rows, [rng.uniform(-2, 2) for _ in range(dim)]


def as_arrays(np, rows, query):
    """(name, vectors, query) forms of the same numbers: read in place, copied
    from another layout or element type, or read element by element."""
    matrix = np.array(rows)
    wide = np.zeros((matrix.shape[0], 2 * matrix.shape[1]))
    wide[:, ::2] = matrix
    return [
        ("float64 C order", matrix, np.array(query)),
        ("float64 Fortran order", np.asfortranarray(matrix), np.array(query)),
        ("float64 strided", wide[:, ::2], np.array([query, query]).T[:, 1]),
        ("big-endian float64", matrix.astype(">f8"), np.array(query, dtype=">f8")),
        ("list of arrays", list(matrix), tuple(np.array(query))),
    ]


@pytest.mark.parametrize("metric", ["cosine", "dot", "euclidean"])
@pytest.mark.parametrize("dim", [3, 40])  # narrow and wide sums
def test_knn_search_reads_numpy_arrays_as_it_reads_lists(metric, dim):
    np = pytest.importorskip("numpy")
    rows, query = rows_and_query(dim)
    expected = knn.knn_search(rows, query, 40, metric)
    for name, vectors, q in as_arrays(np, rows, query):
        found = knn.knn_search(vectors, q, 40, metric)
        assert [(i, bits(s)) for i, s in found] == [(i, bits(s)) for i, s in expected], name
    # float32 and integer elements give the scores of the same numbers as floats.
    for dtype in (np.float32, np.int64):
        matrix = (np.array(rows) * 8).astype(dtype)
        vector = (np.array(query) * 8).astype(dtype)
        found = knn.knn_search(matrix, vector, 40, metric)
        assert found == knn.knn_search(matrix.tolist(), vector.tolist(), 40, metric), dtype


def test_buffers_without_numpy_are_read_like_lists():
    import array
    rows, query = rows_and_query(5)
    flat = array.array("d", [x for row in rows for x in row])
    matrix = memoryview(flat).cast("B").cast("d", [len(rows), 5])
    assert knn.knn_search(matrix, array.array("d", query), 7) == knn.knn_search(rows, query, 7)
    assert knn.dot_product(array.array("f", [1.5, 2.0]), [2, 3]) == 9.0
    assert knn.dot_product(array.array("i", [1, 2]), [2, 3]) == 8.0
    assert knn.dot_product(b"\x01\x02", [2, 3]) == 8.0  # bytes stay a sequence of ints


def test_vector_measures_take_numpy_vectors():
    np = pytest.importorskip("numpy")
    a, b = [0.3, -1.5, 2.25], [1.0, 0.5, -0.25]
    for f in (knn.cosine_similarity, knn.euclidean_distance, knn.dot_product, knn.l2_distance):
        assert bits(f(np.array(a), np.array(b, dtype=np.float32))) == bits(
            f(a, np.array(b, dtype=np.float32).tolist())), f.__name__
    assert knn.normalize(np.array([3.0, 4.0])) == [0.6, 0.8]


def test_arrays_of_the_wrong_shape_are_refused_with_the_parameter_named():
    np = pytest.importorskip("numpy")
    raises_noted(lambda: knn.knn_search(np.zeros((2, 2, 2)), [1.0, 2.0], 1), TypeError, None,
                 "vectors")
    raises_noted(lambda: knn.knn_search(np.zeros((2, 2)), np.zeros((1, 2)), 1), TypeError, None,
                 "query")
    with pytest.raises(ValueError, match=r"^query dimension 2 != vector dimension 3$"):
        knn.knn_search(np.zeros((4, 3)), np.zeros(2), 1)
    assert knn.knn_search(np.zeros((0, 3)), np.zeros(2), 1) == []
