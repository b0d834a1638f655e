"""CALL procedures through ruvo.Connection, and scripts in the client
dialect (IF NOT EXISTS tables, typed arrays, FOR/ON vector indexes and
query_vector_index) run against a real database."""

import csv

import pytest

import ruvo
from engine import requires_calls, requires_writes


@pytest.fixture
def db(tmp_path):
    database = ruvo.Database(str(tmp_path / "db"))
    yield database
    database.close()


@pytest.fixture
def conn(db):
    connection = ruvo.Connection(db)
    yield connection
    connection.close()


def rows(conn, text):
    return conn.query(text).get_all()


@requires_calls
@pytest.mark.parametrize("text, expected", [
    ("CALL db_version()", [["0.2.2"]]),
    ("CALL current_setting('READ_ONLY')", [["read_only", "false"]]),
    ("CALL current_setting('nope')", [["nope", "UNKNOWN"]]),
    ("CALL show_attached_databases()", [["main", "local"]]),
    ("CALL show_loaded_extensions()", [["JSON"], ["FTS"], ["VECTOR"]]),
    ("CALL show_warnings()", []),
])
def test_procedure_rows(conn, text, expected):
    assert rows(conn, text) == expected


@requires_calls
@pytest.mark.parametrize("name", ["show_tables", "Show_Tables", "tables", "list_tables"])
def test_table_listing_names(conn, name):
    conn.query("CREATE NODE TABLE Person(id INT64, name STRING, PRIMARY KEY(id))")
    assert rows(conn, f"CALL {name}()") == [["Person", "NODE", ""]]
    assert rows(conn, "CALL table_info('Person')") == [
        ["Person", "id", "Int64", "NO"], ["Person", "name", "String", "YES"]]


@requires_calls
def test_procedure_columns_are_named_by_position(conn):
    assert conn.query("CALL current_setting('read_only')").get_column_names() == ["col_0", "col_1"]


@requires_calls
@pytest.mark.parametrize("text, message", [
    ("CALL foo()", "Execute error: CALL 'foo' failed: Table function 'foo' not found."),
    ("CALL Info()", "Execute error: CALL 'Info' failed: Table function 'Info' not found. "
                    "Did you mean CALL table_info()?"),
    ("CALL table_info(5)", "Execute error: Argument 0 expected a string literal, got a value of type Int64"),
])
def test_procedure_errors(conn, text, message):
    with pytest.raises(RuntimeError) as raised:
        conn.query(text)
    assert str(raised.value) == message


@requires_calls
def test_export_csv_writes_the_file_and_answers(conn, tmp_path):
    target = tmp_path / "out.csv"
    target.write_text("old\n")
    answer = rows(conn, f"CALL export_csv('{target}', 'RETURN 1 AS n, \"a,b\" AS t, NULL AS z')")
    assert answer == [[f"Exported 1 rows to '{target}'"]]
    with target.open(newline="") as f:
        assert list(csv.reader(f)) == [["n", "t", "z"], ["1", "a,b", ""]]


@requires_calls
def test_a_writing_export_query_fails_and_changes_nothing(conn, tmp_path):
    target = tmp_path / "w.csv"
    before = rows(conn, "CALL catalog_version()")
    for query in ("CREATE NODE TABLE T(id INT64, PRIMARY KEY(id))", "CREATE SEQUENCE s",
                  "DROP TABLE Nothing"):
        with pytest.raises(RuntimeError, match="Only a reading statement can run here"):
            conn.query(f"CALL export_csv('{target}', '{query}')")
    assert not target.exists()
    assert rows(conn, "CALL catalog_version()") == before
    assert rows(conn, "CALL show_tables()") == []


@requires_calls
@requires_writes
def test_client_dialect_script(db, conn):
    conn.query("""
        CREATE NODE TABLE IF NOT EXISTS Doc(id INT64, year INT64, emb FLOAT[3], PRIMARY KEY(id));
        CREATE NODE TABLE IF NOT EXISTS Doc(id INT64, PRIMARY KEY(id));
        CREATE (:Doc {id: 1, year: 1999, emb: [1.0, 0.0, 0.0]});
        CREATE (:Doc {id: 2, year: 2010, emb: [0.9, 0.1, 0.0]});
        CREATE (:Doc {id: 3, year: 2020, emb: [0.0, 1.0, 0.0]});
        CREATE VECTOR INDEX idx FOR (d:Doc) ON (d.emb) OPTIONS {indexConfig: {}};
        CREATE VECTOR INDEX idx FOR (d:Doc) ON (d.emb)
    """)
    assert rows(conn, "MATCH (d:Doc) RETURN count(*)") == [[3]]
    result = conn.query(
        "CALL query_vector_index('Doc', 'idx', [1.0, 0.0, 0.0], 2) WHERE node.year > 2000")
    assert result.get_column_names() == ["node", "distance"]
    found = result.get_all()
    assert [row[0]["id"] for row in found] == [2, 3]
    # Another connection of the same Database sees the recorded columns.
    other = ruvo.Connection(db)
    nearest = other.execute("CALL query_vector_index('Doc', 'idx', $v, 1)", {"v": [0.0, 1.0, 0.0]})
    assert [row[0]["id"] for row in nearest.get_all()] == [3]
    # A sequence of the name is no table: the CREATE runs and the engine refuses it.
    conn.query("CREATE SEQUENCE Thing")
    with pytest.raises(RuntimeError, match="already exists"):
        conn.query("CREATE NODE TABLE IF NOT EXISTS Thing(id INT64, PRIMARY KEY(id))")
    conn.query("CALL drop_vector_index('Doc', 'idx')")
    # An index no longer there is an error naming it.
    with pytest.raises(RuntimeError, match="idx"):
        conn.query("CALL drop_vector_index('Doc', 'idx')")
    conn.query("DROP TABLE IF EXISTS Doc; DROP TABLE IF EXISTS Doc")
    assert [row[0] for row in rows(conn, "CALL show_tables()")] == ["Thing"]


EDGE = "CREATE (a:V {id: 2}), (b:V {id: 3}), (a)-[:E {w: $v}]->(b)"


@requires_writes
@pytest.mark.parametrize("declared, value, stored", [
    ("FLOAT[3]", [1.0, 2.0, 3.0], [1.0, 2.0, 3.0]),
    ("FLOAT[3]", [1.0, 2.0], None),
    ("INT64[2]", [1, 2, 3], None),
    ("INT64[2]", [4, 5], [4, 5]),
])
def test_client_dialect_keeps_a_declared_list_length(tmp_path, declared, value, stored):
    db = ruvo.Database(str(tmp_path / "db"))
    conn = ruvo.Connection(db)
    conn.query(f"CREATE NODE TABLE IF NOT EXISTS V(id INT64, v {declared}, PRIMARY KEY(id))")
    conn.query(f"CREATE REL TABLE IF NOT EXISTS E(FROM V TO V, w {declared})")
    if stored is None:
        with pytest.raises(RuntimeError, match=r"expected \w+\[\d\]"):
            conn.execute("CREATE (:V {id: 1, v: $v})", {"v": value})
        with pytest.raises(RuntimeError, match=r"expected \w+\[\d\]"):
            conn.execute(EDGE, {"v": value})
    else:
        conn.execute("CREATE (:V {id: 1, v: $v})", {"v": value})
        conn.execute(EDGE, {"v": value})
    db.close()
    db = ruvo.Database(str(tmp_path / "db"))
    conn = ruvo.Connection(db)
    assert rows(conn, "MATCH (n:V) WHERE n.id = 1 RETURN n.v") == ([[stored]] if stored else [])
    assert rows(conn, "MATCH ()-[e:E]->() RETURN e.w") == ([[stored]] if stored else [])
    db.close()


@requires_calls
@requires_writes
def test_client_dialect_vector_procedures_after_a_reopen(tmp_path):
    """The procedures read what they need from the catalog when the
    connection has no record of it: the dimension of a column declared
    FLOAT[3], the column an index covers; they fail with a text where the
    catalog cannot say."""
    path = str(tmp_path / "db")
    db = ruvo.Database(path)
    conn = ruvo.Connection(db)
    conn.query("CREATE NODE TABLE Doc(id INT64, vec FLOAT[3], loose FLOAT[], PRIMARY KEY(id))")
    conn.query("CREATE (:Doc {id: 1, vec: [1.0, 0.0, 0.0]}), (:Doc {id: 2, vec: [0.0, 1.0, 0.0]})")
    db.close()
    db = ruvo.Database(path)
    conn = ruvo.Connection(db)
    conn.query("CALL create_vector_index('Doc', 'near', 'vec')")
    assert ["near", "Doc", "HNSW", "vec"] in rows(conn, "CALL show_indexes()")
    with pytest.raises(RuntimeError, match="Dimensions must be greater than 0"):
        conn.query("CALL create_vector_index('Doc', 'loose_idx', 'loose')")
    db.close()
    db = ruvo.Database(path)
    conn = ruvo.Connection(db)
    found = conn.query("CALL query_vector_index('Doc', 'near', [0.0, 1.0, 0.0], 1)").get_all()
    assert [row[0]["id"] for row in found] == [2]
    with pytest.raises(RuntimeError, match="Vector index 'nope' not found on table 'Doc'"):
        conn.query("CALL query_vector_index('Doc', 'nope', [0.0, 1.0, 0.0], 1)")
    db.close()
