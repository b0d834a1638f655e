"""ruvo.search: reciprocal-rank fusion, hybrid fusion and multi-perspective recall."""

import inspect

import pytest

from checks import raises_noted
import ruvo
from ruvo import search

# ---- rrf_fuse ---------------------------------------------------------------


@pytest.mark.parametrize(
    "sets, kwargs, expected",
    [
        ([[(7, 0.9), (3, 0.5)], [(3, 0.1)]], {"k": 60},
         [{"id": 3, "score": 0.03252247488101534}, {"id": 7, "score": 0.01639344262295082}]),
        ([[(5, 0.0), (5, 0.0)]], {}, [{"id": 5, "score": 0.03252247488101534}]),
        ([[(1, 0.0), (2, 99.0)]], {}, [{"id": 1, "score": 1 / 61}, {"id": 2, "score": 1 / 62}]),
        ([[(4, 0.0), (5, 0.0), (6, 0.0)]], {"k": 0},
         [{"id": 4, "score": 1.0}, {"id": 5, "score": 0.5}, {"id": 6, "score": 1 / 3}]),
        ([], {}, []),
        ([[], ()], {}, []),
        ([[(1, 0.0), (2, 0.0)]], {"limit": 0}, []),
        ([[(1, 0.0), (2, 0.0)]], {"limit": 1}, [{"id": 1, "score": 1 / 61}]),
        ([[(1, 0.0), (2, 0.0)]], {"limit": 2**64 - 1},
         [{"id": 1, "score": 1 / 61}, {"id": 2, "score": 1 / 62}]),
        ([((2**64 - 1, 1),)], {}, [{"id": 2**64 - 1, "score": 1 / 61}]),
    ],
)
def test_rrf_fuse(sets, kwargs, expected):
    result = search.rrf_fuse(sets, **kwargs)
    assert result == expected
    assert all(list(d) == ["id", "score"] for d in result)
    assert all(type(d["id"]) is int and type(d["score"]) is float for d in result)


def test_rrf_fuse_keeps_the_default_limit_of_twenty():
    assert len(search.rrf_fuse([[(i, 0.0) for i in range(30)]])) == 20


@pytest.mark.parametrize(
    "sets, weights, expected",
    [
        ([[(1, 0.0)], [(2, 0.0)]], [1.0, 2.0],
         [{"id": 2, "score": 0.03278688524590164}, {"id": 1, "score": 1 / 61}]),
        ([[(1, 0.0)], [(2, 0.0)]], (0, 1), [{"id": 2, "score": 1 / 61}, {"id": 1, "score": 0.0}]),
        ([], [], []),
    ],
)
def test_weighted_rrf_fuse(sets, weights, expected):
    assert search.weighted_rrf_fuse_py(sets, weights) == expected


def test_weighted_rrf_fuse_puts_nan_scores_last():
    result = search.weighted_rrf_fuse_py([[(1, 0.0)], [(2, 0.0)]], [float("nan"), 1.0])
    assert result[0] == {"id": 2, "score": 1 / 61}
    assert result[1]["id"] == 1 and result[1]["score"] != result[1]["score"]


def test_weighted_rrf_fuse_checks_lengths_after_every_conversion():
    with pytest.raises(ValueError, match="^sets and weights must have the same length$"):
        search.weighted_rrf_fuse_py([[(1, 0.0)], [(2, 0.0)]], [1.0])
    raises_noted(lambda: search.weighted_rrf_fuse_py([[(1, 0.0)], [(2, 0.0)]], [1.0], limit=-1),
                 OverflowError, None, "limit")


# ---- hybrid_search_py -------------------------------------------------------


@pytest.mark.parametrize(
    "vector_results, fts_results, limit, expected",
    [
        ([], [], 20, []),
        ([(7, 0.9)], [(7, 0.1)], 20, [{"id": 7, "score": 0.03278688524590164, "channel": "vector"}]),
        ([(5, 0.9), (5, 0.8)], [], 20,
         [{"id": 5, "score": 0.03252247488101534, "channel": "vector"}]),
        ([(1, 0.9), (2, 0.5)], [(3, 0.9)], 0, []),
        ([(1, 0.0)], [(2, 0.0), (1, 0.0)], 20,
         [{"id": 1, "score": 1 / 61 + 1 / 62, "channel": "vector"},
          {"id": 2, "score": 1 / 61, "channel": "fts"}]),
    ],
)
def test_hybrid_search(vector_results, fts_results, limit, expected):
    result = search.hybrid_search_py(vector_results, fts_results, limit)
    assert result == expected
    assert all(list(d) == ["id", "score", "channel"] for d in result)


def test_hybrid_search_tags_ids_found_once_by_their_channel():
    result = search.hybrid_search_py([(1, 0.9)], [(2, 0.9)])
    assert sorted((d["id"], d["channel"], d["score"]) for d in result) == [
        (1, "vector", 0.01639344262295082), (2, "fts", 0.01639344262295082)]


def test_hybrid_search_ignores_the_input_scores():
    a = search.hybrid_search_py([(1, 0.9), (2, 0.1)], [(3, 5.0)])
    b = search.hybrid_search_py([(1, -4.0), (2, -9.0)], [(3, 0.0)])
    assert a == b


# ---- multi_perspective_recall -----------------------------------------------


class Recorder:
    """A search function that records its calls and answers from a table."""

    def __init__(self, answers):
        self.answers = answers
        self.calls = []

    def __call__(self, *args, **kwargs):
        self.calls.append((args, kwargs))
        answer = self.answers[args[0]]
        if isinstance(answer, BaseException):
            raise answer
        return answer


def test_multi_perspective_recall_fuses_one_list_per_query():
    fn = Recorder({"a": [(1, 0.9), (2, 0.8)], "b": [(3, 0.5), (4, 0.4), (1, 0.3)]})
    result = search.multi_perspective_recall(["a", "b"], fn)
    assert result[0] == {"id": 1, "score": 0.032266458495966696}
    assert [d["id"] for d in result] == [1, 3, 2, 4]
    assert fn.calls == [(("a",), {}), (("b",), {})]


@pytest.mark.parametrize(
    "bad_answer",
    [ValueError("boom"), None, [[1, 0.5]], (x for x in [(1, 0.5)]), [(1, 0.5), (2,)], "12",
     MemoryError()],
)
def test_multi_perspective_recall_drops_a_failing_query_whole(bad_answer):
    fn = Recorder({"good": [(9, 0.1)], "bad": bad_answer})
    result = search.multi_perspective_recall(["bad", "good"], fn)
    assert result == [{"id": 9, "score": 1 / 61}]


@pytest.mark.parametrize("interrupt", [KeyboardInterrupt, SystemExit])
def test_multi_perspective_recall_lets_interrupts_through(interrupt):
    fn = Recorder({"a": [(1, 0.1)], "b": interrupt()})
    with pytest.raises(interrupt):
        search.multi_perspective_recall(["a", "b", "a"], fn)
    assert len(fn.calls) == 2


def test_multi_perspective_recall_calls_once_per_query_with_a_plain_str():
    class Text(str):
        pass

    fn = Recorder({"q": [(1, 0.0)]})
    result = search.multi_perspective_recall([Text("q"), "q"], fn, k=0, limit=5)
    assert result == [{"id": 1, "score": 2.0}]
    assert all(type(args[0]) is str for args, _ in fn.calls)
    assert len(fn.calls) == 2


def test_multi_perspective_recall_reads_every_query_before_the_first_call():
    queries = ["a", "b"]

    def fn(query):
        queries.append("c")
        return [(ord(query), 0.0)]

    result = search.multi_perspective_recall(queries, fn)
    assert sorted(d["id"] for d in result) == [ord("a"), ord("b")]


def test_multi_perspective_recall_without_queries_or_callable():
    fn = Recorder({})
    assert search.multi_perspective_recall([], fn) == []
    assert fn.calls == []
    assert search.multi_perspective_recall(["a"], None) == []


def test_multi_perspective_recall_may_call_back_into_the_module():
    def fn(query):
        return [(d["id"], d["score"]) for d in search.rrf_fuse([[(len(query), 0.0)]])]

    assert search.multi_perspective_recall(["ab"], fn) == [{"id": 2, "score": 1 / 61}]


# ---- arguments --------------------------------------------------------------


def test_signatures_and_docstrings():
    expected = {
        "rrf_fuse": ("(sets, k=Ellipsis, limit=20)",
                     "Reciprocal Rank Fusion: merge N ranked result lists."),
        "hybrid_search_py": ("(vector_results, fts_results, limit=20)",
                             "Hybrid search: fuse vector results and FTS results via RRF."),
        "weighted_rrf_fuse_py": ("(sets, weights, k=Ellipsis, limit=20)",
                                 "Weighted RRF: fuse N ranked result lists with per-channel "
                                 "weights."),
        "multi_perspective_recall": ("(queries, search_fn, k=Ellipsis, limit=20)",
                                     "Multi-perspective recall: run N search queries and fuse "
                                     "results via RRF."),
    }
    assert search.__all__ == list(expected)
    for name, (signature, first_line) in expected.items():
        function = getattr(search, name)
        assert str(inspect.signature(function)) == signature
        assert function.__doc__.splitlines()[0] == first_line
        assert function.__module__ == "search"


@pytest.mark.parametrize(
    "call, error_type, message, parameter",
    [
        (lambda: search.rrf_fuse("ab"), TypeError, "str", "sets"),
        (lambda: search.rrf_fuse(["ab"]), TypeError, "str", "sets"),
        (lambda: search.rrf_fuse([[(1, 0.5, 2)]]), ValueError,
         "expected tuple of length 2, but got tuple of length 3", "sets"),
        (lambda: search.rrf_fuse([[[1, 0.5]]]), TypeError,
         "'list' object is not an instance of 'tuple'", "sets"),
        (lambda: search.rrf_fuse({1: 2}), TypeError,
         "'dict' object is not an instance of 'Sequence'", "sets"),
        (lambda: search.rrf_fuse([[(-1, 0.5)]]), OverflowError, None, "sets"),
        (lambda: search.rrf_fuse([], k=-1), OverflowError, None, "k"),
        (lambda: search.rrf_fuse([], k=None), TypeError, None, "k"),
        (lambda: search.rrf_fuse([], limit=1.5), TypeError, None, "limit"),
        (lambda: search.weighted_rrf_fuse_py([], "ab"), TypeError, "str", "weights"),
        (lambda: search.hybrid_search_py([[1, 0.5]], []), TypeError,
         "'list' object is not an instance of 'tuple'", "vector_results"),
        (lambda: search.hybrid_search_py([], [(1, 2, 3)]), ValueError,
         "expected tuple of length 2, but got tuple of length 3", "fts_results"),
        (lambda: search.hybrid_search_py([], [(-1, 0.5)]), OverflowError, None, "fts_results"),
        (lambda: search.hybrid_search_py([], [], None), TypeError, None, "limit"),
        (lambda: search.multi_perspective_recall("ab", len), TypeError, "str", "queries"),
        (lambda: search.multi_perspective_recall([b"a"], len), TypeError,
         "'bytes' object is not an instance of 'str'", "queries"),
        (lambda: search.multi_perspective_recall([], len, k=-1), OverflowError, None, "k"),
        (lambda: search.multi_perspective_recall([], len, limit=None), TypeError, None, "limit"),
    ],
)
def test_conversion_errors_carry_a_note_naming_the_parameter(call, error_type, message,
                                                             parameter):
    raises_noted(call, error_type, message, parameter)


def test_a_failed_conversion_never_calls_the_search_function():
    fn = Recorder({"a": [(1, 0.0)]})
    with pytest.raises(OverflowError):
        search.multi_perspective_recall(["a"], fn, limit=-1)
    assert fn.calls == []


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda: search.rrf_fuse(), "rrf_fuse() missing 1 required positional argument: 'sets'"),
        (lambda: search.hybrid_search_py([]),
         "hybrid_search_py() missing 1 required positional argument: 'fts_results'"),
        (lambda: search.rrf_fuse([], 60, 20, 1),
         "rrf_fuse() takes from 1 to 3 positional arguments but 4 were given"),
        (lambda: search.rrf_fuse([], kk=1), "rrf_fuse() got an unexpected keyword argument 'kk'"),
        (lambda: search.rrf_fuse([], sets=[]),
         "rrf_fuse() got multiple values for argument 'sets'"),
    ],
)
def test_argument_binding_errors(call, message):
    with pytest.raises(TypeError) as error:
        call()
    assert str(error.value) == message


def test_every_parameter_binds_by_keyword():
    sets = [[(1, 0.0), (2, 0.0)]]
    assert search.rrf_fuse(sets=sets, k=0, limit=1) == [{"id": 1, "score": 1.0}]
    assert search.weighted_rrf_fuse_py(sets=sets, weights=[2.0], k=0, limit=1) == [
        {"id": 1, "score": 2.0}]
    assert search.hybrid_search_py(vector_results=[(1, 0.0)], fts_results=[], limit=1) == [
        {"id": 1, "score": 1 / 61, "channel": "vector"}]
    assert search.multi_perspective_recall(queries=["q"], search_fn=lambda q: [(1, 0.0)], k=0,
                                           limit=1) == [{"id": 1, "score": 1.0}]


def test_fusion_and_graph_submodules_follow_the_set_up_order():
    order = [name for name in ruvo.__all__ if name in ("knn", "spread", "louvain", "search")]
    assert order == ["knn", "spread", "louvain", "search"]
    assert all(getattr(ruvo, name).__name__ == name for name in order)
