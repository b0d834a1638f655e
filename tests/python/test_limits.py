"""Hostile statements end in an error with a text, never in the end of the
process: statements nested deeper than the engine walks; and shapes whose
size once made binding or checking quadratic."""

import pytest

import ruvo
from engine import requires_writes


@pytest.fixture
def conn():
    database = ruvo.Database(":memory:")
    yield ruvo.Connection(database)
    database.close()


def unwinds(n):
    return " ".join(f"UNWIND [1] AS a{i}" for i in range(n)) + " RETURN count(*)"


def parts(n):
    return "MATCH " + ", ".join(f"(a{i}:P)" for i in range(n)) + " RETURN count(*)"


@requires_writes
@pytest.mark.parametrize("statement, message", [
    (unwinds(2000), "statement too deeply nested: more than 256 clauses"),
    (unwinds(256), "statement too deeply nested: more than 256 clauses"),
    (parts(3000), "statement too deeply nested: more than 256 clauses and pattern parts"),
    ("MATCH (a:P) " + " ".join(f"OPTIONAL MATCH (a)-[:R]->(b{i}:P)" for i in range(200))
     + " RETURN count(*)",
     "statement too deeply nested: more than 256 clauses and pattern parts"),
])
def test_statements_deeper_than_the_engine_walks_are_refused(conn, statement, message):
    conn.query("CREATE NODE TABLE P(id INT64, PRIMARY KEY(id))")
    conn.query("CREATE REL TABLE R(FROM P TO P)")
    with pytest.raises(RuntimeError) as raised:
        conn.query(statement)
    assert str(raised.value).endswith(message)
    assert conn.query("RETURN 1").get_all() == [[1]]


@requires_writes
def test_the_deepest_statements_taken_run(conn):
    conn.query("CREATE NODE TABLE P(id INT64, PRIMARY KEY(id))")
    conn.query("CREATE (:P {id: 1})")
    # 255 UNWINDs and the RETURN; a MATCH of 254 parts and the RETURN.
    assert conn.query(unwinds(255)).get_all() == [[1]]
    assert conn.query(parts(254)).get_all() == [[1]]


@requires_writes
def test_a_long_path_and_a_wide_map_bind_and_run(conn):
    conn.query("CREATE NODE TABLE P(id INT64, PRIMARY KEY(id))")
    conn.query("CREATE REL TABLE R(FROM P TO P)")
    conn.query("CREATE (:P {id: 1})")
    hops = 100_000
    path = "MATCH (a0:P)" + "".join(f"-[:R]->(a{i + 1}:P)" for i in range(hops))
    assert conn.query(path + " RETURN count(*)").get_all() == [[0]]
    keys = 100_000
    wide = conn.query("RETURN {" + ", ".join(f"k{i}: {i}" for i in range(keys)) + "} AS m")
    value = wide.get_next()[0]
    assert len(value) == keys and value["k99999"] == 99999
