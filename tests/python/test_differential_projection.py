"""ruvo beside SQLite on the same rows: group keys of any expression,
DISTINCT items, constants beside variables, the rows writes return, and
results without rows. Rows are compared as sorted lists, booleans as 0 or
1 (SQLite's form of them)."""

import sqlite3

import pytest

import ruvo
from engine import requires_writes

pytestmark = requires_writes

PEOPLE = [(i, None if i % 4 == 0 else f"p{i % 3}", i * 7) for i in range(1, 13)]


def normal(rows):
    return sorted([[int(v) if isinstance(v, bool) else v for v in row] for row in rows],
                  key=repr)


@pytest.fixture
def both(tmp_path):
    db = ruvo.Database(str(tmp_path / "db"))
    conn = ruvo.Connection(db)
    conn.query("CREATE NODE TABLE P(id INT64, name STRING, age INT64, PRIMARY KEY(id))")
    lite = sqlite3.connect(":memory:")
    lite.execute("CREATE TABLE p(id INTEGER PRIMARY KEY, name TEXT, age INTEGER)")
    for row in PEOPLE:
        conn.execute("CREATE (:P {id: $id, name: $name, age: $age})",
                     {"id": row[0], "name": row[1], "age": row[2]})
        lite.execute("INSERT INTO p VALUES (?, ?, ?)", row)
    yield conn, lite, db
    db.close()
    lite.close()


READS = [
    ("MATCH (a:P) RETURN a.age % 3 AS k, count(*)",
     "SELECT age % 3, count(*) FROM p GROUP BY age % 3"),
    ("MATCH (a:P) RETURN CASE WHEN a.age > 40 THEN 'big' ELSE 'small' END AS k, sum(a.age)",
     "SELECT CASE WHEN age > 40 THEN 'big' ELSE 'small' END AS k, sum(age) FROM p GROUP BY k"),
    ("MATCH (a:P) RETURN a.age > 30 AS k, min(a.id), max(a.id)",
     "SELECT age > 30 AS k, min(id), max(id) FROM p GROUP BY k"),
    ("MATCH (a:P) RETURN coalesce(a.name, 'z') AS k, count(*)",
     "SELECT coalesce(name, 'z') AS k, count(*) FROM p GROUP BY k"),
    ("MATCH (a:P) RETURN a.name AS n, a.age % 2 AS k, count(*)",
     "SELECT name, age % 2, count(*) FROM p GROUP BY name, age % 2"),
    ("MATCH (a:P) RETURN DISTINCT a.age % 20 AS m", "SELECT DISTINCT age % 20 FROM p"),
    ("MATCH (a:P) RETURN DISTINCT a.name IS NULL AS u, a.age > 40 AS o",
     "SELECT DISTINCT name IS NULL, age > 40 FROM p"),
    ("MATCH (c:P) WITH c, 0 AS r RETURN c.id, r", "SELECT id, 0 FROM p"),
    ("MATCH (c:P) WITH c, c.age * 2 AS d WHERE d > 100 RETURN c.id, d",
     "SELECT id, age * 2 FROM p WHERE age * 2 > 100"),
    ("MATCH (a:P) WHERE a.id = 99 RETURN a.id AS x", "SELECT id FROM p WHERE id = 99"),
    ("MATCH (a:P) WHERE a.id = 99 RETURN a.age % 2 AS k, count(*) AS c",
     "SELECT age % 2, count(*) FROM p WHERE id = 99 GROUP BY age % 2"),
]


@pytest.mark.parametrize("ours, theirs", READS)
def test_reads_agree(both, ours, theirs):
    conn, lite, _ = both
    assert normal(conn.query(ours).get_all()) == normal(lite.execute(theirs).fetchall())


WRITES = [
    ("MATCH (n:P) WHERE n.id < 4 SET n.age = n.age + 100 RETURN n.id, n.age, n.name",
     "UPDATE p SET age = age + 100 WHERE id < 4 RETURNING id, age, name"),
    ("MATCH (n:P) WHERE n.id = 5 SET n.name = 'x' WITH n RETURN n.id, n.name",
     "UPDATE p SET name = 'x' WHERE id = 5 RETURNING id, name"),
    ("CREATE (q:P {id: 20, name: 'c', age: 1}) RETURN q.id, q.name, q.age",
     "INSERT INTO p VALUES (20, 'c', 1) RETURNING id, name, age"),
    ("MERGE (q:P {id: 21}) ON CREATE SET q.name = 'm' RETURN q.id, q.name",
     "INSERT INTO p (id, name) VALUES (21, 'm') RETURNING id, name"),
]


def test_writes_return_what_they_wrote(both, tmp_path):
    conn, lite, db = both
    for ours, theirs in WRITES:
        assert normal(conn.query(ours).get_all()) == normal(lite.execute(theirs).fetchall()), ours
    everything = "MATCH (n:P) RETURN n.id, n.name, n.age"
    before = normal(conn.query(everything).get_all())
    assert before == normal(lite.execute("SELECT id, name, age FROM p").fetchall())
    db.close()
    reopened = ruvo.Database(str(tmp_path / "db"))
    assert normal(ruvo.Connection(reopened).query(everything).get_all()) == before
    reopened.close()
