"""A full-text index lives in files beside the database: a database in
memory refuses one when it is created, with the reason, and keeps no entry
for it; a database on disk builds it and finds its rows after a reopen."""

import pytest

import ruvo
from engine import requires_writes

REFUSAL = ("Execute error: CREATE FTS INDEX requires a disk-backed database (the FTS index "
           "lives on disk; in-memory databases are not supported)")


def documents(connection):
    connection.query("CREATE NODE TABLE D(id INT64, b STRING, PRIMARY KEY(id))")
    connection.query("CREATE (:D {id: 1, b: 'apple pie'}), (:D {id: 2, b: 'pear'})")


@requires_writes
def test_an_index_in_memory_is_refused_at_its_creation():
    db = ruvo.Database(":memory:")
    connection = ruvo.Connection(db)
    documents(connection)
    for _ in range(2):
        with pytest.raises(RuntimeError) as raised:
            connection.query("CREATE FTS INDEX fi ON (D.b)")
        assert str(raised.value) == REFUSAL
    with pytest.raises(RuntimeError, match="FTS index 'fi' not found"):
        connection.query("MATCH (d:D) USING FTS INDEX fi('apple') RETURN d.id")
    assert [row[0] for row in connection.query("CALL show_indexes()").get_all()] == ["D_pk_idx"]
    db.close()


@requires_writes
def test_an_index_on_disk_is_built_and_read_after_a_reopen(tmp_path):
    path = str(tmp_path / "db")
    db = ruvo.Database(path)
    connection = ruvo.Connection(db)
    documents(connection)
    assert connection.query("CREATE FTS INDEX fi ON (D.b)").get_all() == [
        ["FTS index 'fi' built successfully."]]
    db.close()
    db = ruvo.Database(path)
    found = ruvo.Connection(db).query(
        "MATCH (d:D) USING FTS INDEX fi('apple') RETURN d.id").get_all()
    db.close()
    assert found == [[1]]
