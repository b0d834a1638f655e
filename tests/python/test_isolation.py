"""Two connections on one database: what one connection's open transaction
has written stays out of the other's reads, whatever road a read takes (a
full scan, the key map, the key index, an EXISTS subquery, a relationship
lookup), while the writer reads its own rows; it shows once committed, and
again after a reopen."""

import pytest

import ruvo
from engine import requires_writes

pytestmark = requires_writes

SCHEMA = ["CREATE NODE TABLE U(id INT64, name STRING, PRIMARY KEY(id))",
          "CREATE REL TABLE F(FROM U TO U, w INT64)",
          "CREATE (:U {id: 1, name: 'one'})"]

UNCOMMITTED = ["CREATE (:U {id: 2, name: 'two'})",
               "MATCH (x:U {id: 1}), (y:U {id: 2}) CREATE (x)-[:F {w: 7}]->(y)"]

# (read, what the writer and everyone after the commit see, what the other
# connection sees while the transaction is open)
READS = [
    ("MATCH (u:U) RETURN u.id ORDER BY u.id", [[1], [2]], [[1]]),
    ("MATCH (u:U) WHERE u.id = 2 RETURN u.id", [[2]], []),
    ("MATCH (u:U {id: 2}) RETURN u.name", [["two"]], []),
    ("MATCH (u:U) WHERE u.id >= 2 RETURN u.id", [[2]], []),
    ("MATCH (u:U) WHERE u.id > 0 RETURN count(*)", [[2]], [[1]]),
    ("MATCH (u:U {id: 1}) WHERE EXISTS { MATCH (v:U {id: 2}) } RETURN u.id", [[1]], []),
    ("MATCH (u:U)-[f:F]->(v:U) RETURN u.id, f.w, v.id", [[1, 7, 2]], []),
    ("MATCH (u:U {id: 1})-[:F]->(v) RETURN v.name", [["two"]], []),
    ("MATCH (u:U {id: 1})-[:F*1..2]->(v:U) RETURN v.id", [[2]], []),
    ("MATCH ()-[f:F]->() RETURN count(f)", [[1]], [[0]]),
]


@pytest.fixture
def two(tmp_path):
    path = str(tmp_path / "db")
    db = ruvo.Database(path)
    writer, reader = ruvo.Connection(db), ruvo.Connection(db)
    for statement in SCHEMA:
        writer.query(statement)
    yield path, db, writer, reader
    db.close()


def rows(connection, statement):
    return connection.query(statement).get_all()


@pytest.mark.parametrize("read,seen,unseen", READS, ids=[r[0] for r in READS])
def test_uncommitted_rows_show_only_to_their_writer(two, read, seen, unseen):
    path, db, writer, reader = two
    writer.query("BEGIN TRANSACTION")
    for statement in UNCOMMITTED:
        writer.query(statement)
    assert rows(writer, read) == seen
    assert rows(reader, read) == unseen
    writer.query("COMMIT")
    assert rows(reader, read) == seen
    db.close()
    db = ruvo.Database(path)
    assert rows(ruvo.Connection(db), read) == seen
    db.close()


@pytest.mark.parametrize("read,seen,unseen", READS, ids=[r[0] for r in READS])
def test_rolled_back_rows_never_show(two, read, seen, unseen):
    path, db, writer, reader = two
    writer.query("BEGIN TRANSACTION")
    for statement in UNCOMMITTED:
        writer.query(statement)
    writer.query("ROLLBACK")
    assert rows(writer, read) == unseen
    assert rows(reader, read) == unseen
    db.close()
    db = ruvo.Database(path)
    assert rows(ruvo.Connection(db), read) == unseen
    db.close()
