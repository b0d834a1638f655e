"""Schema statements and index upkeep beside other connections' work:
DROP TABLE refuses a table an open transaction wrote to and a node table a
relationship table uses, and takes the table's indexes with it; DROP INDEX
drops a vector index; full-text indexes follow every commit (COPY too);
EXPLAIN changes nothing; FOREACH inside a longer query belongs to its
statement's transaction; drop_projected_graph is a write. Every case that
writes reads back after a reopen."""

import pytest

import ruvo
from engine import requires_writes

pytestmark = requires_writes


@pytest.fixture
def place(tmp_path):
    return str(tmp_path / "db")


def rows(connection, statement):
    return connection.query(statement).get_all()


def reopened(db, path):
    db.close()
    db = ruvo.Database(path)
    return db, ruvo.Connection(db)


def tables(connection):
    return sorted(row[0] for row in rows(connection, "CALL show_tables()"))


def test_drop_table_waits_for_no_open_writer(place):
    db = ruvo.Database(place)
    writer, other = ruvo.Connection(db), ruvo.Connection(db)
    writer.query("CREATE NODE TABLE L(id INT64, PRIMARY KEY(id))")
    writer.query("CREATE NODE TABLE Q(id INT64, PRIMARY KEY(id))")
    writer.query("BEGIN TRANSACTION")
    writer.query("CREATE (:L {id: 1})")
    with pytest.raises(RuntimeError, match="^table L is in use by an open transaction$"):
        other.query("DROP TABLE L")
    # A table the transaction did not write goes.
    other.query("DROP TABLE Q")
    writer.query("COMMIT")
    assert rows(other, "MATCH (l:L) RETURN l.id") == [[1]]
    db, connection = reopened(db, place)
    assert rows(connection, "MATCH (l:L) RETURN l.id") == [[1]]
    assert tables(connection) == ["L"]
    # Once the writer has ended, the drop runs.
    connection.query("DROP TABLE L")
    db, connection = reopened(db, place)
    assert tables(connection) == []
    db.close()


def test_a_node_table_a_relationship_table_uses_is_not_dropped(place):
    db = ruvo.Database(place)
    connection = ruvo.Connection(db)
    for statement in ["CREATE NODE TABLE U(id INT64, PRIMARY KEY(id))",
                      "CREATE NODE TABLE V(id INT64, PRIMARY KEY(id))",
                      "CREATE REL TABLE F(FROM U TO V)", "CREATE REL TABLE G(FROM V TO V)",
                      "CREATE (:U {id: 1})", "CREATE (:V {id: 2})",
                      "MATCH (u:U), (v:V) CREATE (u)-[:F]->(v)"]:
        connection.query(statement)
    for table, users in [("U", "F"), ("V", "F, G")]:
        with pytest.raises(RuntimeError, match=f"^Bind error: Cannot drop table '{table}': "
                                               f"relationship tables use it: {users}$"):
            connection.query(f"DROP TABLE {table}")
    connection.query("DROP TABLE G")
    connection.query("DROP TABLE F")
    connection.query("DROP TABLE V")
    db, connection = reopened(db, place)
    assert tables(connection) == ["U"]
    assert rows(connection, "MATCH (u:U) RETURN u.id") == [[1]]
    db.close()


DOCS = "CREATE NODE TABLE D(id INT64, t STRING, e FLOAT[2], PRIMARY KEY(id))"
VECTOR = "CREATE VECTOR INDEX vi ON (D.e) WITH (metric = cosine, dims = 2)"
FULL_TEXT = "CREATE FTS INDEX fi ON (D.t)"


def test_drop_table_drops_its_indexes(place):
    db = ruvo.Database(place)
    connection = ruvo.Connection(db)
    for statement in [DOCS, "CREATE (:D {id: 1, t: 'red apple', e: [1.0, 0.0]})", VECTOR,
                      FULL_TEXT, "DROP TABLE D"]:
        connection.query(statement)
    db, connection = reopened(db, place)
    assert tables(connection) == []
    # Made again over a new table of the name, they hold its rows only.
    for statement in [DOCS, "CREATE (:D {id: 2, t: 'green apple', e: [0.0, 1.0]})", VECTOR,
                      FULL_TEXT]:
        connection.query(statement)
    assert rows(connection, "MATCH (d:D) USING FTS INDEX fi('apple') RETURN d.id") == [[2]]
    db, connection = reopened(db, place)
    assert rows(connection, "MATCH (d:D) USING FTS INDEX fi('apple') RETURN d.id") == [[2]]
    with pytest.raises(RuntimeError, match="already exists"):
        connection.query(VECTOR)
    db.close()


def test_drop_index_drops_a_vector_index(place):
    db = ruvo.Database(place)
    connection = ruvo.Connection(db)
    for statement in [DOCS, "CREATE (:D {id: 1, t: 'x', e: [1.0, 0.0]})", VECTOR,
                      "DROP INDEX vi ON D"]:
        connection.query(statement)
    with pytest.raises(RuntimeError, match="not found"):
        connection.query("DROP INDEX vi ON D")
    db, connection = reopened(db, place)
    connection.query(VECTOR)
    db, connection = reopened(db, place)
    with pytest.raises(RuntimeError, match="already exists"):
        connection.query(VECTOR)
    db.close()


def test_drop_vector_index_procedure_drops_the_index(place):
    db = ruvo.Database(place)
    connection = ruvo.Connection(db)
    connection.query(DOCS)
    connection.query("CALL create_vector_index('D', 'vi', 'e')")
    connection.query("CALL drop_vector_index('D', 'vi')")
    db, connection = reopened(db, place)
    connection.query(VECTOR)
    db.close()


def found(connection, word):
    return sorted(row[0] for row in rows(
        connection, f"MATCH (d:D) USING FTS INDEX fi('{word}') RETURN d.id"))


# (statements after the index, (word, ids found) after them)
KEPT_IN_STEP = [
    (["CREATE (:D {id: 2, t: 'apple pie'})"], [("apple", [1, 2]), ("pie", [2])]),
    (["MATCH (d:D {id: 1}) SET d.t = 'pear tart'"], [("apple", []), ("pear", [1])]),
    (["MATCH (d:D {id: 1}) SET d.t = NULL"], [("apple", [])]),
    (["MATCH (d:D {id: 1}) DELETE d"], [("apple", [])]),
    (["BEGIN TRANSACTION", "CREATE (:D {id: 2, t: 'apple'})",
      "MATCH (d:D {id: 2}) SET d.t = 'plum'", "COMMIT"], [("apple", [1]), ("plum", [2])]),
    (["BEGIN TRANSACTION", "CREATE (:D {id: 2, t: 'apple'})", "ROLLBACK"], [("apple", [1])]),
    (["COPY D FROM '{csv}'"], [("apple", [1]), ("cherry", [3, 4])]),
]


@pytest.mark.parametrize("statements,expected", KEPT_IN_STEP,
                         ids=[" / ".join(c[0]) for c in KEPT_IN_STEP])
def test_full_text_index_follows_every_commit(place, tmp_path, statements, expected):
    csv = tmp_path / "rows.csv"
    csv.write_text("id,t,e\n3,cherry jam,\n4,cherry,\n")
    db = ruvo.Database(place)
    connection, reader = ruvo.Connection(db), ruvo.Connection(db)
    connection.query("CREATE NODE TABLE D(id INT64, t STRING, e FLOAT[2], PRIMARY KEY(id))")
    connection.query("CREATE (:D {id: 1, t: 'apple'})")
    connection.query(FULL_TEXT)
    for statement in statements:
        connection.query(statement.replace("{csv}", str(csv)))
    for word, ids in expected:
        assert found(reader, word) == ids, word
    db, connection = reopened(db, place)
    for word, ids in expected:
        assert found(connection, word) == ids, word
    # After the reopen the index goes on following the commits.
    connection.query("CREATE (:D {id: 9, t: 'walnut'})")
    assert found(connection, "walnut") == [9]
    db, connection = reopened(db, place)
    assert found(connection, "walnut") == [9]
    db.close()


@pytest.mark.parametrize("statement", [
    "EXPLAIN CREATE NODE TABLE Z(id INT64, PRIMARY KEY(id))",
    "EXPLAIN CREATE REL TABLE R(FROM T TO T)",
    "EXPLAIN DROP TABLE T",
    "EXPLAIN ALTER TABLE T ADD name STRING",
    "EXPLAIN ALTER TABLE T RENAME TO S",
    "EXPLAIN CREATE SEQUENCE s",
    "EXPLAIN CREATE FTS INDEX f ON (T.t)",
])
def test_explain_changes_nothing(place, statement):
    db = ruvo.Database(place)
    connection, other = ruvo.Connection(db), ruvo.Connection(db)
    connection.query("CREATE NODE TABLE T(id INT64, t STRING, PRIMARY KEY(id))")
    connection.query("CREATE (:T {id: 1, t: 'x'})")
    before = rows(other, "CALL show_tables()")
    assert len(rows(connection, statement)) == 1
    assert rows(other, "CALL show_tables()") == before
    assert rows(other, "MATCH (t:T) RETURN t.id, t.t") == [[1, "x"]]
    db, connection = reopened(db, place)
    assert rows(connection, "CALL show_tables()") == before
    # The statement itself still runs as it would have.
    connection.query(statement[len("EXPLAIN "):])
    db.close()


def test_foreach_in_a_longer_query_belongs_to_its_transaction(place):
    db = ruvo.Database(place)
    connection, other = ruvo.Connection(db), ruvo.Connection(db)
    connection.query("CREATE NODE TABLE K(id INT64, PRIMARY KEY(id))")
    connection.query("CREATE NODE TABLE T(id INT64, s SERIAL, PRIMARY KEY(id))")
    connection.query("CREATE (:K {id: 1})")
    each = "MATCH (k:K) FOREACH (x IN [{}, {}] | CREATE (:T {{id: x}}))"
    connection.query("BEGIN TRANSACTION")
    assert rows(connection, each.format(10, 11)) == []
    assert rows(connection, "MATCH (t:T) RETURN t.id, t.s ORDER BY t.id") == [[10, 0], [11, 1]]
    assert rows(other, "MATCH (t:T) RETURN t.id") == []
    connection.query("ROLLBACK")
    assert rows(connection, "MATCH (t:T) RETURN t.id") == []
    # A failing second element takes the first back with it.
    with pytest.raises(RuntimeError, match="Duplicate primary key"):
        connection.query(each.format(20, 20))
    assert rows(connection, "MATCH (t:T) RETURN t.id") == []
    connection.query(each.format(30, 31))
    db, connection = reopened(db, place)
    assert rows(connection, "MATCH (t:T) RETURN t.id, t.s ORDER BY t.id") == [[30, 4], [31, 5]]
    db.close()


def test_drop_projected_graph_is_a_write(place, tmp_path):
    db = ruvo.Database(place)
    connection = ruvo.Connection(db)
    connection.query("CREATE GRAPH g")
    graphs = "CALL show_projected_graphs()"
    connection.query("BEGIN TRANSACTION")
    with pytest.raises(RuntimeError, match="cannot run inside an explicit transaction"):
        connection.query("CALL drop_projected_graph('g')")
    connection.query("ROLLBACK")
    # The export runner runs reading statements only.
    out = tmp_path / "out.csv"
    with pytest.raises(RuntimeError, match="this statement writes"):
        connection.query(f"CALL export_csv('{out}', \"CALL drop_projected_graph('g')\")")
    assert rows(connection, graphs) == [["g", "NATIVE"]]
    db, connection = reopened(db, place)
    assert rows(connection, graphs) == [["g", "NATIVE"]]
    connection.query("CALL drop_projected_graph('g')")
    db, connection = reopened(db, place)
    assert rows(connection, graphs) == []
    db.close()


def test_a_column_default_is_refused_not_dropped(place):
    # Columns hold no default: a DEFAULT accepted and dropped would leave the
    # column NULL on every row, old and new.
    db = ruvo.Database(place)
    connection = ruvo.Connection(db)
    connection.query("CREATE NODE TABLE T(id INT64, PRIMARY KEY(id))")
    connection.query("CREATE (:T {id: 1})")
    with pytest.raises(RuntimeError, match="^Cannot translate ALTER TABLE T ADD c: "
                       "DEFAULT is not supported; add the column without it and SET its value$"):
        connection.query("ALTER TABLE T ADD c INT64 DEFAULT 5")
    connection.query("ALTER TABLE T ADD c INT64")
    connection.query("MATCH (t:T) SET t.c = 5")
    db, connection = reopened(db, place)
    assert rows(connection, "MATCH (t:T) RETURN t.id, t.c") == [[1, 5]]
    db.close()
