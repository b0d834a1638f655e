"""Messages name what went wrong: a user reading one knows what to change."""

import pytest

import ruvo


@pytest.fixture
def conn():
    db = ruvo.Database(":memory:")
    connection = ruvo.Connection(db)
    yield connection
    db.close()


@pytest.mark.parametrize("text, message", [
    ("RETURN 1 < 'a'", "Cannot compare types Int64 and String"),
    ("RETURN date('2020-01-01') < timestamp('2020-01-01 00:00:00')",
     "Cannot compare types Date and Timestamp"),
    ("CREATE NODE TABLE X(id INT64)",
     "CREATE NODE TABLE requires a PRIMARY KEY: name one of its columns after them, as in "
     "CREATE NODE TABLE X(id INT64, PRIMARY KEY(id))"),
    ("match (a:P) RETURN a", "= hint: keywords are written in upper case: MATCH, not match"),
    ("MATCH (a:P) WHERE a.id != 1 RETURN a",
     "= hint: write <> for 'not equal to': != is not part of the language"),
    ("MATCH (a:P) RETURN a.id,", "= hint: remove the comma before this point"),
    ("MATCH (a:P RETURN a", "= hint: the '(' at line 1, column 7 is never closed"),
])
def test_the_message_names_the_mistake(conn, text, message):
    conn.query("CREATE NODE TABLE P(id INT64, PRIMARY KEY(id))")
    with pytest.raises(RuntimeError) as raised:
        conn.query(text)
    assert message in str(raised.value)


def test_a_parse_error_keeps_its_first_lines(conn):
    with pytest.raises(RuntimeError) as raised:
        conn.query("match (a) RETURN a")
    lines = str(raised.value).split("\n")
    assert lines[0] == "Parse error:  --> 1:1" and lines[-2] == "  = expected statement"


def test_dropping_a_full_text_index_says_how_it_goes(tmp_path):
    db = ruvo.Database(str(tmp_path / "db"))
    conn = ruvo.Connection(db)
    conn.query("CREATE NODE TABLE D(id INT64, body STRING, PRIMARY KEY(id))")
    conn.query("CREATE FTS INDEX words ON (D.body)")
    with pytest.raises(RuntimeError, match=r"Index 'words' on table 'D' is a full-text index, "
                                           r"which is dropped only with its table \(DROP TABLE D\)"):
        conn.query("DROP INDEX words ON D")
    db.close()
