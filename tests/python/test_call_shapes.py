"""Statements that once killed the process, each run in a child process:
a sort cut to no rows, and aggregates called with a wrong number of
arguments (or a star where an argument is needed) in every clause
position. The sort answers no row; the calls are refused when bound, as a
scalar call with too many arguments is."""

import json
import os
import subprocess
import sys
import textwrap

import pytest

from engine import requires_writes

CHILD = textwrap.dedent("""
    import json, sys, ruvo
    conn = ruvo.Connection(ruvo.Database(":memory:"))
    conn.execute("CREATE NODE TABLE P(id INT64, v INT64, g STRING, PRIMARY KEY(id))")
    conn.execute("CREATE (:P {id: 1, v: 3, g: 'a'}), (:P {id: 2, v: 1, g: 'b'}), "
                 "(:P {id: 3, v: 2, g: 'a'})")
    statement, parameters = json.loads(sys.argv[1])
    try:
        print(json.dumps(["rows", conn.execute(statement, parameters).get_all()]))
    except RuntimeError as e:
        print(json.dumps(["error", str(e)]))
    """)


def answer(statement, parameters=None):
    done = subprocess.run(
        [sys.executable, "-c", CHILD, json.dumps([statement, parameters or {}])],
        capture_output=True, text=True, timeout=120,
        env={**os.environ, "PYTHONPATH": ":".join(p for p in sys.path if p)})
    assert done.returncode == 0, (statement, done.returncode, done.stderr[-2000:])
    return json.loads(done.stdout)


LIMITS = [
    ("MATCH (p:P) RETURN p.id ORDER BY p.v LIMIT 0", None),
    ("MATCH (p:P) RETURN p.id ORDER BY p.v DESC LIMIT 0", None),
    ("MATCH (p:P) RETURN p.id ORDER BY p.v LIMIT $n", {"n": 0}),
    ("MATCH (p:P) RETURN p.id ORDER BY p.v DESC LIMIT $n SKIP 1", {"n": 0}),
    ("MATCH (p:P) WITH p ORDER BY p.v LIMIT 0 RETURN p.id", None),
    ("UNWIND [3, 1, 2] AS x RETURN x ORDER BY x LIMIT 0", None),
    ("MATCH (p:P) RETURN p.g, count(*) AS c ORDER BY c DESC LIMIT 0", None),
]


@requires_writes
@pytest.mark.parametrize("statement,parameters", LIMITS)
def test_a_sort_cut_to_no_rows_answers_no_row(statement, parameters):
    assert answer(statement, parameters) == ["rows", []]


def few(name, takes, got):
    return f"Bind error: Too few arguments for {name}: it takes {takes}, got {got}"


def many(name, takes, got):
    return f"Bind error: Too many arguments for {name}: it takes {takes}, got {got}"


# (statement, the refusal): every aggregate, a call without its argument,
# with a star, with one argument too many, in each place a call can stand.
REFUSED = [
    ("RETURN sum()", few("sum", "1 argument", "0")),
    ("RETURN avg(*)", few("avg", "1 argument", "*")),
    ("RETURN min()", few("min", "1 argument", "0")),
    ("RETURN max(*)", few("max", "1 argument", "*")),
    ("RETURN count()", few("count", "1 argument", "0")),
    ("RETURN sum(1, 2)", many("sum", "1 argument", "2")),
    ("RETURN count(1, 2)", many("count", "1 argument", "2")),
    ("RETURN stddev(DISTINCT 1, 2)", "Parse error: DISTINCT requires exactly one non-* argument"),
    ("UNWIND [5, 6, 7] AS x RETURN collect()", few("collect", "1 argument", "0")),
    ("UNWIND [5, 6, 7] AS x RETURN string_agg()", few("string_agg", "at least 1 argument", "0")),
    ("UNWIND [5, 6, 7] AS x RETURN string_agg(x, ',', 1)",
     many("string_agg", "at most 2 arguments", "3")),
    ("UNWIND [5, 6, 7] AS x RETURN percentile_cont(*)",
     few("percentile_cont", "at least 1 argument", "*")),
    ("UNWIND [5, 6, 7] AS x RETURN percentile_disc(x, 0.5, 1)",
     many("percentile_disc", "at most 2 arguments", "3")),
    ("UNWIND [5, 6, 7] AS x RETURN x % 2 AS g, sum()", few("sum", "1 argument", "0")),
    ("UNWIND [5, 6, 7] AS x RETURN count_if()", few("count_if", "1 argument", "0")),
    ("UNWIND [5, 6, 7] AS x RETURN variance(*)", few("variance", "1 argument", "*")),
    ("UNWIND [5, 6, 7] AS x WITH sum() AS s RETURN s", few("sum", "1 argument", "0")),
    ("UNWIND [5, 6, 7] AS x WITH x % 2 AS g, avg(*) AS s RETURN g, s",
     few("avg", "1 argument", "*")),
    ("UNWIND [5, 6, 7] AS x RETURN CASE WHEN x > 5 THEN min() ELSE 0 END",
     few("min", "1 argument", "0")),
    ("UNWIND [5, 6, 7] AS x RETURN DISTINCT max(*)", few("max", "1 argument", "*")),
    ("UNWIND [5, 6, 7] AS x RETURN x ORDER BY sum()", few("sum", "1 argument", "0")),
    ("MATCH (p:P) OPTIONAL MATCH (q:P {id: p.v}) RETURN sum()", few("sum", "1 argument", "0")),
    ("MATCH (p:P) OPTIONAL MATCH (q:P {id: p.v}) RETURN p.g, max(*)",
     few("max", "1 argument", "*")),
    ("MATCH (p:P) WITH p.g AS g, collect() AS c WHERE g = 'a' RETURN c",
     few("collect", "1 argument", "0")),
    ("MATCH (p:P) RETURN count(DISTINCT p.g, p.v)",
     "Parse error: DISTINCT requires exactly one non-* argument"),
    ("RETURN round(*)", few("round", "1 argument", "*")),
    ("RETURN upper(*)", few("upper", "1 argument", "*")),
]


@requires_writes
@pytest.mark.parametrize("statement,refusal", REFUSED)
def test_an_aggregate_with_a_wrong_argument_count_is_refused(statement, refusal):
    assert answer(statement) == ["error", refusal]


# The calls that keep working beside them.
@requires_writes
@pytest.mark.parametrize("statement,rows", [
    ("MATCH (p:P) RETURN count(*), count(p), sum(p.v)", [[3, 3, 6]]),
    ("UNWIND ['x', 'y'] AS s RETURN string_agg(s), string_agg(s, '-')", [["x,y", "x-y"]]),
    ("UNWIND [1, 2, 3] AS x RETURN percentile_disc(x), percentile_cont(x, 0.5)", [[2, 2.0]]),
    ("MATCH (p:P) RETURN p.g, count(DISTINCT p.v) ORDER BY p.g", [["a", 2], ["b", 1]]),
])
def test_aggregates_with_their_arguments_still_run(statement, rows):
    assert answer(statement) == ["rows", rows]
