"""The column names and rows a statement answers through ruvo.Connection:
results without rows keep their names, writes without RETURN answer
nothing, values given as parameters widen as list literals do, and an
empty export keeps its header or schema."""

import pytest

import ruvo
from engine import requires_writes

pytestmark = requires_writes


@pytest.fixture
def conn(tmp_path):
    db = ruvo.Database(str(tmp_path / "db"))
    connection = ruvo.Connection(db)
    connection.query("CREATE NODE TABLE P(id INT64, name STRING, age INT64, PRIMARY KEY(id))")
    connection.query("UNWIND [1, 2, 3] AS i CREATE (:P {id: i, age: i * 10})")
    yield connection
    connection.close()
    db.close()


@pytest.mark.parametrize("statement, names, rows", [
    ("MATCH (n:P) WHERE n.id = 99 RETURN n.id AS x", ["x"], []),
    ("MATCH (n:P) WHERE n.id = 99 RETURN n.id AS x, count(*) AS c", ["x", "c"], []),
    ("MATCH (n:P) WHERE n.id = 99 RETURN n.id, n.age", ["n.id", "n.age"], []),
    ("MATCH (n:P) WHERE n.id = 99 RETURN DISTINCT n.age % 2 AS m", ["m"], []),
    ("MATCH (n:P) RETURN n.age % 20 AS k, count(*) AS c ORDER BY k", ["k", "c"],
     [[0, 1], [10, 2]]),
    ("MATCH (n:P) WITH n, 0 AS r WHERE n.id = 1 RETURN n.id, r", ["n.id", "r"], [[1, 0]]),
    ("UNWIND [7, 8] AS i CREATE (:P {id: i})", [], []),
    ("MATCH (n:P) WHERE n.id = 3 SET n.age = 31", [], []),
    ("MATCH (n:P) WHERE n.id = 3 SET n.age = 32 RETURN n.age AS a, n.id", ["a", "n.id"],
     [[32, 3]]),
    ("MATCH (n:P) WHERE n.id = 2 DETACH DELETE n", [], []),
    ("CREATE (q:P {id: 9}) RETURN q.id AS made", ["made"], [[9]]),
    ("MERGE (q:P {id: 1}) ON MATCH SET q.name = 'one' RETURN q.name", ["q.name"], [["one"]]),
])
def test_statement_answers_its_columns(conn, statement, names, rows):
    result = conn.query(statement)
    assert result.get_column_names() == names
    assert result.get_all() == rows


def test_parameter_lists_widen_or_are_refused(conn):
    assert conn.execute("RETURN $l AS l", {"l": [1, 0.5]}).get_all() == [[[1.0, 0.5]]]
    assert conn.execute("UNWIND $l AS x RETURN sum(x)", {"l": [1, 0.5]}).get_all() == [[1.5]]
    with pytest.raises(RuntimeError, match="A list holds items of one type"):
        conn.execute("RETURN $l AS l", {"l": [1, "a"]})


def test_export_without_rows_keeps_header_and_schema(conn, tmp_path):
    pq = pytest.importorskip("pyarrow.parquet")
    query = "MATCH (n:P) WHERE n.id = 99 RETURN n.id AS x, n.name AS y"
    conn.query(f"COPY ({query}) TO '{tmp_path / 'e.csv'}' (HEADER true)")
    assert (tmp_path / "e.csv").read_text() == "x,y\n"
    conn.query(f"COPY ({query}) TO '{tmp_path / 'e.parquet'}' (FORMAT PARQUET)")
    table = pq.read_table(tmp_path / "e.parquet")
    assert (table.column_names, table.num_rows) == (["x", "y"], 0)


def test_what_writes_answered_is_what_a_reopen_reads(tmp_path):
    db = ruvo.Database(str(tmp_path / "db"))
    conn = ruvo.Connection(db)
    conn.query("CREATE NODE TABLE P(id INT64, name STRING, PRIMARY KEY(id))")
    answered = [conn.query("CREATE (q:P {id: 1, name: 'a'}) RETURN q.id, q.name").get_all(),
                conn.query("MATCH (q:P) SET q.name = 'b' RETURN q.id, q.name").get_all(),
                conn.query("MERGE (q:P {id: 2}) ON CREATE SET q.name = 'c' "
                           "RETURN q.id, q.name").get_all()]
    assert answered == [[[1, "a"]], [[1, "b"]], [[2, "c"]]]
    db.close()
    db = ruvo.Database(str(tmp_path / "db"))
    conn = ruvo.Connection(db)
    assert conn.query("MATCH (q:P) RETURN q.id, q.name ORDER BY q.id").get_all() == [
        [1, "b"], [2, "c"]]
    db.close()


def test_intervals_come_back_as_their_three_parts(tmp_path):
    # (months, days, microseconds), where a bare None hid the value.
    path = str(tmp_path / "db")
    db = ruvo.Database(path)
    conn = ruvo.Connection(db)
    made = [(12, 0, 0), (1, 0, 0), (0, 3, 0), (0, 0, 7_200_000_000), (0, 0, -90_000_000)]
    assert conn.query("RETURN to_years(1), to_months(1), to_days(3), to_hours(2), "
                      "to_seconds(-90)").get_all() == [made]
    conn.query("CREATE NODE TABLE T(id INT64, i INTERVAL, l INTERVAL[], PRIMARY KEY(id))")
    conn.query("CREATE (:T {id: 1, i: to_days(3), l: [to_months(1), NULL]})")
    db.close()
    db = ruvo.Database(path)
    conn = ruvo.Connection(db)
    assert conn.query("MATCH (t:T) RETURN t.i, t.l").get_all() == [[(0, 3, 0), [(1, 0, 0), None]]]
    db.close()


@pytest.mark.parametrize("statement, row", [
    # Every unaliased computed item is named '': each keeps its value.
    ("RETURN 1, 2, upper('a')", {"_0": 1, "_1": 2, "_2": "A"}),
    ("RETURN 1 AS a, 2, 3 AS b", {"a": 1, "": 2, "b": 3}),
    ("MATCH (n:P) WHERE n.id = 1 RETURN n.id, n.age, n.id", {"n.id_0": 1, "n.age": 10,
                                                            "n.id_2": 1}),
    # A key made for a repeated name that another column already has.
    ("RETURN 1 AS _1, 2, 3", {"_1": 1, "_1_1": 2, "_2": 3}),
])
def test_dict_rows_keep_every_column(conn, statement, row):
    result = conn.query(statement)
    result.rows_as_dict(True)
    assert result.get_all() == [row]
    assert len(row) == len(result.get_column_names())
