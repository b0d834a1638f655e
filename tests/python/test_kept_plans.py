"""A statement run again and again with new parameter values (a kept plan
taking each run's values in place) answers every run as the same text with
the values' literals written in answers it on a fresh connection: values of
every kind, in any order, a kind that changes between runs, a value the
plan cannot take, several connections running the same text at once."""

import threading

import pytest

import ruvo
from engine import literal_of, requires_writes


def written(text, params):
    # Longest names first, so that $k never eats the start of $kk.
    for name in sorted(params, key=len, reverse=True):
        text = text.replace("$" + name, literal_of(params[name]))
    return text


def outcome(run):
    try:
        return ("rows", run().get_all())
    except RuntimeError as error:
        return ("error", str(error))


SCHEMA = [
    "CREATE NODE TABLE P(id INT64, name STRING, score DOUBLE, ok BOOLEAN, PRIMARY KEY(id))",
    "CREATE REL TABLE K(FROM P TO P)",
    "UNWIND range(0, 19) AS i CREATE (:P {id: i, name: ['n0', 'n1', 'n2', 'n3', 'n4', 'n5', 'n6'][i % 7], "
    "score: i * 0.5, ok: i % 3 = 0})",
    "MATCH (a:P), (b:P) WHERE b.id = (a.id + 1) % 20 OR b.id = (a.id * 3) % 20 CREATE (a)-[:K]->(b)",
]


@pytest.fixture(scope="module")
def graph(tmp_path_factory):
    """The graph written, then read back after a reopen."""
    path = str(tmp_path_factory.mktemp("kept") / "db")
    db = ruvo.Database(path)
    connection = ruvo.Connection(db)
    for statement in SCHEMA:
        connection.query(statement)
    db.close()
    db = ruvo.Database(path)
    yield db
    db.close()


# Statement texts and the values each is run with, in order, on one
# connection: every kind, Null, lists, maps, strings and wrong kinds, a key
# found and not found, each value again after others.
KEYS = [3, 0, 19, 25, 3, None, "3", 3.0, True, -1, [3], {"a": 3}, 7, 7, "", "n'3", 0]
CASES = [
    ("MATCH (p:P {id: $k}) RETURN p.id, p.name, p.score", [{"k": k} for k in KEYS]),
    ("MATCH (p:P) WHERE p.id = $k RETURN p.name", [{"k": k} for k in KEYS]),
    ("MATCH (p:P) WHERE p.id >= $k AND p.id < $k + 3 RETURN p.id ORDER BY p.id",
     [{"k": k} for k in [5, 0, 18, 30, None, 2.5, 5, "x", -2, 5]]),
    ("MATCH (p:P) WHERE p.id = $k OR p.id = $k * 2 RETURN p.id ORDER BY p.id",
     [{"k": k} for k in [4, 1, 9, 0, None, 4]]),
    ("MATCH (p:P {name: $s}) RETURN p.id ORDER BY p.id",
     [{"s": s} for s in ["n3", "n0", "x", "", "n3", None, 3, "n'1", "n\\1", "n6"]]),
    ("MATCH (p:P {name: $s, ok: $b}) RETURN p.id ORDER BY p.id",
     [{"s": s, "b": b} for s, b in [("n3", True), ("n3", False), ("n0", True), ("n3", None),
                                    ("n3", True), (None, True), ("n1", 1)]]),
    ("MATCH (p:P {id: $k})-[:K]->(q:P) WHERE q.score > $x RETURN q.id ORDER BY q.id",
     [{"k": k, "x": x} for k, x in [(1, 0.0), (1, 1.0), (4, 0), (4, 100), (19, -1.0), (1, 0.0),
                                    (1, None), (2, "a")]]),
    ("MATCH (p:P) RETURN p.id ORDER BY p.id SKIP $s LIMIT $n",
     [{"s": s, "n": n} for s, n in [(0, 2), (5, 3), (18, 5), (30, 1), (2, 0), (0, 2), (-1, 2),
                                    (1, None), (0, 2)]]),
    ("MATCH (p:P) WHERE p.id IN [$a, $b, 7] RETURN p.id ORDER BY p.id",
     [{"a": a, "b": b} for a, b in [(1, 2), (2, 2), (30, 1), (None, 5), (1, 2), ("1", 2)]]),
    ("MATCH (p:P) WHERE p.id IN $ks RETURN p.id ORDER BY p.id",
     [{"ks": ks} for ks in [[1, 2], [], [5, 5, 30], None, [1, 2], ["1"]]]),
    ("MATCH (p:P {id: $k}) RETURN p.id, $m.a AS a, [$k, $k] AS pair",
     [{"k": k, "m": m} for k, m in [(1, {"a": 1}), (2, {"a": "x"}), (3, {"b": 1}), (1, {"a": 1}),
                                    (4, None)]]),
]


@requires_writes
@pytest.mark.parametrize("text, runs", CASES, ids=[text for text, _ in CASES])
def test_runs_in_a_row_answer_as_fresh_statements(graph, text, runs):
    kept = ruvo.Connection(graph)
    expected = [outcome(lambda p=params: ruvo.Connection(graph).query(written(text, p)))
                for params in runs]
    got = [outcome(lambda p=params: kept.execute(text, p)) for params in runs]
    assert got == expected
    # And once more in the other order, on the same connection.
    got = [outcome(lambda p=params: kept.execute(text, p)) for params in reversed(runs)]
    assert got == expected[::-1]


@requires_writes
def test_a_kept_lookup_reads_each_runs_key(graph):
    """The lookup is planned once and kept; every later run takes its key."""
    connection = ruvo.Connection(graph)
    text = "MATCH (p:P {id: $k}) RETURN p.id"
    connection.execute(text, {"k": 0}).get_all()
    planned, reused = connection._plan_counts()
    for k in list(range(20)) * 2:
        assert connection.execute(text, {"k": k}).get_all() == [[k]]
    assert connection._plan_counts() == (planned, reused + 40)


@requires_writes
def test_a_kept_lookup_follows_writes_between_runs(tmp_path):
    db = ruvo.Database(str(tmp_path / "db"))
    connection = ruvo.Connection(db)
    connection.query("CREATE NODE TABLE P(id INT64, x INT64, PRIMARY KEY(id))")
    connection.query("UNWIND range(0, 9) AS i CREATE (:P {id: i, x: i})")
    text = "MATCH (p:P {id: $k}) RETURN p.x"
    assert connection.execute(text, {"k": 4}).get_all() == [[4]]
    connection.execute("MATCH (p:P {id: $k}) SET p.x = $x", {"k": 4, "x": 40})
    assert connection.execute(text, {"k": 4}).get_all() == [[40]]
    connection.execute("MATCH (p:P {id: $k}) DELETE p", {"k": 4})
    assert connection.execute(text, {"k": 4}).get_all() == []
    connection.execute("CREATE (:P {id: $k, x: $x})", {"k": 4, "x": 41})
    assert connection.execute(text, {"k": 4}).get_all() == [[41]]
    db.close()
    db = ruvo.Database(str(tmp_path / "db"))
    connection = ruvo.Connection(db)
    assert [connection.execute(text, {"k": k}).get_all() for k in (3, 4)] == [[[3]], [[41]]]
    db.close()


@requires_writes
def test_connections_running_the_same_text_at_once_read_their_own_keys(graph):
    text = "MATCH (p:P {id: $k}) RETURN p.id, p.name"
    expected = {k: ruvo.Connection(graph).query(written(text, {"k": k})).get_all()
                for k in range(-2, 22)}
    failures = []

    def worker(seed):
        connection = ruvo.Connection(graph)
        for i in range(300):
            k = (seed * 7 + i * 13) % 24 - 2
            got = connection.execute(text, {"k": k}).get_all()
            if got != expected[k]:
                failures.append((seed, k, got))

    threads = [threading.Thread(target=worker, args=(seed,)) for seed in range(4)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert failures == []
