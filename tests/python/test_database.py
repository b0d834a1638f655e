"""ruvo.Database and ruvo.Connection: opening, closing, the connections a
database keeps, re-entrant use, and every error with its type, text and
note."""

import inspect
import os
import pathlib
import subprocess
import sys
import textwrap

import pytest

import ruvo
from checks import raises_noted
from engine import requires_writes


@pytest.fixture
def db():
    database = ruvo.Database(":memory:")
    yield database
    database.close()


def test_reprs_are_constant_open_or_closed(db):
    connection = ruvo.Connection(db)
    assert (repr(db), repr(connection)) == ("<ruvo.Database>", "<ruvo.Connection>")
    connection.close()
    db.close()
    assert (repr(db), repr(connection)) == ("<ruvo.Database>", "<ruvo.Connection>")


def test_signatures_take_positions_or_keywords(db):
    assert str(inspect.signature(ruvo.Database)) == "(path)"
    assert str(inspect.signature(ruvo.Connection)) == "(database)"
    connection = ruvo.Connection(database=db)
    assert str(inspect.signature(connection.query)) == "(cypher)"
    assert str(inspect.signature(connection.execute)) == "(cypher, params=None)"
    assert connection.query(cypher="RETURN 1").get_all() == [[1]]
    assert connection.execute(cypher="RETURN $x", params={"x": 2}).get_all() == [[2]]
    assert ruvo.Database(path=":memory:") is not None


def test_close_twice_returns_none_and_later_statements_fail(db):
    connection = ruvo.Connection(db)
    assert connection.close() is None
    assert connection.close() is None
    with pytest.raises(RuntimeError, match="^Connection is closed$"):
        connection.query("RETURN 1")
    # Translation comes first; an empty text still gives its message.
    with pytest.raises(RuntimeError, match="^Cannot translate DROP TABLE"):
        connection.query("DROP TABLE T CASCADE")
    assert len(connection.query(" ; ")) == 0


def test_database_close_closes_its_connections(db):
    before = ruvo.Connection(db)
    assert db.close() is None
    assert db.close() is None
    with pytest.raises(ValueError, match="^Database is closed$"):
        ruvo.Connection(db)
    with pytest.raises(RuntimeError, match="^Connection is closed$"):
        before.execute("RETURN 1")
    assert before.close() is None


def test_database_keeps_unreferenced_connections_until_closed(db):
    connection = ruvo.Connection(db)
    held = sys.getrefcount(connection)
    db.close()
    # The database's list held one reference; close gave it back.
    assert sys.getrefcount(connection) == held - 1


def test_a_connection_in_use_during_database_close_stays_open(db):
    connection = ruvo.Connection(db)

    class ClosesTheDatabase:
        def __index__(self):
            db.close()
            return 7

    assert connection.execute("RETURN $x", {"x": ClosesTheDatabase()}).get_all() == [[7]]
    # It keeps the engine database alive and runs on.
    assert connection.query("RETURN 8").get_all() == [[8]]
    with pytest.raises(ValueError, match="^Database is closed$"):
        ruvo.Connection(db)


def test_reentrant_close_of_a_busy_connection_is_refused(db):
    connection = ruvo.Connection(db)
    seen = []

    class ClosesTheConnection:
        def __index__(self):
            try:
                connection.close()
            except RuntimeError as error:
                seen.append(str(error))
            return 1

    assert connection.execute("RETURN $x", {"x": ClosesTheConnection()}).get_all() == [[1]]
    assert seen == ["Already borrowed"]
    assert connection.query("RETURN 2").get_all() == [[2]]


@pytest.mark.parametrize(
    "call, error, message, note",
    [
        (lambda db, c: ruvo.Database(b":memory:"), TypeError, "'bytes' object", "path"),
        (lambda db, c: ruvo.Database(pathlib.Path("x")), TypeError, "'PosixPath' object",
         "path"),
        (lambda db, c: ruvo.Connection(42), TypeError,
         "'int' object is not an instance of 'Database'", "database"),
        (lambda db, c: c.query(b"RETURN 1"), TypeError, "'bytes' object", "cypher"),
        (lambda db, c: c.execute(b"RETURN 1"), TypeError, "'bytes' object", "cypher"),
        (lambda db, c: c.execute("RETURN 1", [1]), TypeError,
         "'list' object is not an instance of 'dict'", "params"),
        (lambda db, c: c.execute("RETURN 1", ("x", 1)), TypeError, "'tuple' object", "params"),
    ],
)
def test_argument_errors_name_their_parameter(db, call, error, message, note):
    connection = ruvo.Connection(db)
    raises_noted(lambda: call(db, connection), error, message, note)


@pytest.mark.parametrize(
    "call, error, message",
    [
        (lambda c: c.execute("RETURN $x", {1: 2}), TypeError,
         "'int' object is not an instance of 'str'"),
        (lambda c: c.query(), TypeError, "missing 1 required positional argument: 'cypher'"),
        (lambda c: c.query("RETURN 1", cypher="x"), TypeError, "multiple values"),
        (lambda c: c.query("RETURN 1", "x"), TypeError, "positional arguments"),
        (lambda c: c.query(text="x"), TypeError, "unexpected keyword argument 'text'"),
        (lambda c: c.query("MATCH (n:Person RETURN n"), RuntimeError, "Parse error: "),
        (lambda c: c.query("RETURN 1 +"), RuntimeError, "Parse error: "),
        (lambda c: c.query("CREATE REL TABLE R(A TO B)"), RuntimeError,
         "REL TABLE body must start with FROM, got: A TO B"),
        (lambda c: c.execute("RETURN $other", {"x": 1}), RuntimeError,
         "Missing parameter $other \u2014 provide it via params= dict"),
    ],
)
def test_statement_errors_carry_no_note(db, call, error, message):
    with pytest.raises(error) as raised:
        call(ruvo.Connection(db))
    assert message in str(raised.value)
    assert not hasattr(raised.value, "__notes__")


def test_execute_without_parameters_is_query(db):
    connection = ruvo.Connection(db)

    def outcome(run):
        try:
            return repr(run().get_all())
        except RuntimeError as error:
            return str(error)

    # A reference reaches the engine as written; the engine, not the
    # module, refuses it for want of a value.
    outcomes = {outcome(lambda: connection.query("RETURN $x")),
                outcome(lambda: connection.execute("RETURN $x")),
                outcome(lambda: connection.execute("RETURN $x", None)),
                outcome(lambda: connection.execute("RETURN $x", {}))}
    assert outcomes == {"Execute error: Missing parameter $x \u2014 provide it via params= dict"}


def test_a_subclass_of_database_makes_connections():
    class Mine(ruvo.Database):
        pass

    db = Mine(":memory:")
    assert type(db) is Mine
    assert ruvo.Connection(db).query("RETURN 1").get_all() == [[1]]
    db.close()


def test_instances_take_no_new_attributes(db):
    connection = ruvo.Connection(db)
    for obj in (db, connection, connection.query("RETURN 1")):
        with pytest.raises(AttributeError):
            obj.extra = 1


def test_an_unopenable_path_raises_value_error_with_the_path_as_passed(tmp_path):
    blocker = tmp_path / "file"
    blocker.write_text("not a directory")
    path = str(blocker / "db")
    with pytest.raises(ValueError) as raised:
        ruvo.Database(path)
    assert str(raised.value).startswith(f"Cannot open Ruvo database at {path}: ")


def test_a_failed_recovery_names_the_database_once(tmp_path):
    path = str(tmp_path / "db")
    ruvo.Database(path).close()
    wal = pathlib.Path(path) / "wal.log"
    if wal.exists():
        wal.unlink()
    wal.mkdir()
    with pytest.raises(ValueError) as raised:
        ruvo.Database(path)
    message = str(raised.value)
    assert message.startswith(f"Cannot open Ruvo database at {path}: WAL recovery failed")
    assert message.count("Cannot open Ruvo database") == 1


@requires_writes
def test_a_path_that_is_a_link_opens_the_directory_it_leads_to(tmp_path):
    real = tmp_path / "real"
    link = tmp_path / "link"
    real.mkdir()
    link.symlink_to(real, target_is_directory=True)
    db = ruvo.Database(str(link))
    ruvo.Connection(db).query("CREATE NODE TABLE T(id INT64, PRIMARY KEY(id))")
    ruvo.Connection(db).query("CREATE (:T {id: 7})")
    # Every spelling of the directory is the one open database.
    same = ruvo.Database(str(real))
    assert ruvo.Connection(same).query("MATCH (t:T) RETURN t.id").get_all() == [[7]]
    db.close()
    same.close()
    assert (real / "catalog.json").exists() and not (link / "catalog.json").is_symlink()
    for path in (real, link):
        reopened = ruvo.Database(str(path))
        assert ruvo.Connection(reopened).query("MATCH (t:T) RETURN t.id").get_all() == [[7]]
        reopened.close()
    # A link in place of one of the database's own files is still refused.
    (real / "catalog.json").rename(real / "elsewhere.json")
    (real / "catalog.json").symlink_to(real / "elsewhere.json")
    with pytest.raises(ValueError, match="is a symbolic link"):
        ruvo.Database(str(link))


def test_a_directory_held_by_another_process_cannot_be_opened(tmp_path):
    path = str(tmp_path / "db")
    holder = subprocess.Popen(
        [sys.executable, "-c", textwrap.dedent(f"""
            import sys, ruvo
            db = ruvo.Database({path!r})
            print("open", flush=True)
            sys.stdin.read()
            """)],
        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
        env={**os.environ, "PYTHONPATH": ":".join(p for p in sys.path if p)})
    try:
        assert holder.stdout.readline() == "open\n"
        with pytest.raises(ValueError) as raised:
            ruvo.Database(path)
        assert str(raised.value) == (f"Cannot open Ruvo database at {path}: "
                                     f"Database '{path}' is already open by another process")
    finally:
        holder.communicate("")
    # Once the other process has gone, the directory opens.
    ruvo.Database(path).close()


def test_close_gives_the_directory_back_to_other_processes(tmp_path):
    path = str(tmp_path / "db")
    db = ruvo.Database(path)
    ruvo.Connection(db)  # kept alive by the database until it closes
    db.close()
    subprocess.run(
        [sys.executable, "-c", f"import ruvo; ruvo.Database({path!r}).close()"],
        check=True, env={**os.environ, "PYTHONPATH": ":".join(p for p in sys.path if p)})


@requires_writes
@pytest.mark.parametrize("closing", ["connection", "database", "drop"])
def test_closing_rolls_back_an_open_transaction(tmp_path, closing):
    path = str(tmp_path / "db")
    db = ruvo.Database(path)
    setup = ruvo.Connection(db)
    setup.query("CREATE NODE TABLE T(id INT64, PRIMARY KEY(id))")
    connection = ruvo.Connection(db)
    connection.query("BEGIN TRANSACTION")
    connection.query("CREATE (:T {id: 1})")
    if closing == "connection":
        connection.close()
    elif closing == "database":
        db.close()
        db = ruvo.Database(path)
    else:
        # Dropping the last reference to the database drops its connections.
        del connection, setup, db
        db = ruvo.Database(path)
    assert ruvo.Connection(db).query("MATCH (t:T) RETURN t.id").get_all() == []
    db.close()


def first_read_refused(path, statement):
    """The error of the first statement after the open, which reads a table
    the open left unread (its values are read on first use); every later
    read of it is refused the same way, and so is a change of it."""
    db = ruvo.Database(path)
    try:
        conn = ruvo.Connection(db)
        errors = []
        for query in (statement, statement, "MATCH (a:P {id: 1}), (b:P {id: 2}) CREATE (a)-[:R]->(b)"):
            with pytest.raises(RuntimeError) as raised:
                conn.query(query)
            errors.append(str(raised.value))
        assert errors[1] == errors[0]
        return errors[0], errors[2]
    finally:
        db.close()


@requires_writes
def test_a_damaged_relationship_endpoint_refuses_its_first_read(tmp_path, monkeypatch):
    # Pages of the offset form, whose bytes the damage below changes, as a
    # database written before dense pages holds them.
    monkeypatch.setenv("RUVO_COLUMN_PAGES", "offset")
    path = str(tmp_path / "db")
    db = ruvo.Database(path)
    conn = ruvo.Connection(db)
    conn.query("CREATE NODE TABLE P(id INT64, PRIMARY KEY(id))")
    conn.query("CREATE REL TABLE R(FROM P TO P)")
    conn.query("CREATE (a:P {id: 1})-[:R]->(b:P {id: 2})")
    conn.query("CHECKPOINT")
    db.close()
    db = ruvo.Database(path)
    assert ruvo.Connection(db).query(
        "MATCH (a:P)-[:R]->(b:P) RETURN a.id, b.id").get_all() == [[1, 2]]
    db.close()
    # The source of the one edge: a page's count and 256 value ends, then the
    # kind byte and the 8 bytes of the node offset; its top byte changes.
    source = tmp_path / "db" / "col_1_0"
    data = bytearray(source.read_bytes())
    data[4 + 4 * 256 + 8] ^= 0x40
    source.write_bytes(bytes(data))
    for error in first_read_refused(path, "MATCH (a:P)-[:R]->(b:P) RETURN a.id, b.id"):
        assert f"page 0 of {source} is damaged: its checksum does not match" in error
    # Metadata as a version before page checksums wrote it (version 1: each
    # page entry its first row alone, no CRC-32 at the end): the endpoint
    # check is what refuses the edge.
    meta = tmp_path / "db" / "col_1_0.meta"
    old = bytearray(meta.read_bytes())
    pages = int.from_bytes(old[32:40], "little")
    unchecked = old[:40] + b"".join(old[40 + 12 * p:48 + 12 * p] for p in range(pages))
    unchecked[4] = 1
    meta.write_bytes(bytes(unchecked + old[40 + 12 * pages:-4]))
    for error in first_read_refused(path, "MATCH ()-[r:R]->() RETURN count(*)"):
        assert (f"{source} is damaged: edge 0: node offset 4611686018427387904 is past the "
                "2 rows of table 0") in error
