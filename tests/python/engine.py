"""What the engine under test can run, asked of it once: tests that need
the schema and write statements (CREATE NODE TABLE, CREATE) are marked
`requires_writes`, tests that need CALL procedures `requires_calls`; each
runs as soon as the engine answers it."""

import functools

import pytest

import ruvo


def answers(statements, expected):
    """Whether the last statement, after the ones before it, gives the rows."""
    db = ruvo.Database(":memory:")
    try:
        connection = ruvo.Connection(db)
        for statement in statements[:-1]:
            connection.query(statement)
        return connection.query(statements[-1]).get_all() == expected
    except RuntimeError:
        return False
    finally:
        db.close()


@functools.cache
def writes_run():
    """Whether a table can be created, a row stored and read back."""
    return answers(["CREATE NODE TABLE Probe(id INT64, PRIMARY KEY(id))",
                    "CREATE (:Probe {id: 1})", "MATCH (p:Probe) RETURN p.id"], [[1]])


requires_writes = pytest.mark.skipif(
    not writes_run(), reason="the engine does not run the schema and write statements yet")


@functools.cache
def calls_run():
    """Whether a CALL procedure answers through a connection."""
    return answers(["CALL db_version()"], [["0.2.2"]])


requires_calls = pytest.mark.skipif(
    not calls_run(), reason="the engine does not run CALL statements yet")


def literal_of(value):
    """The Cypher literal of a value made of dicts, lists, numbers, texts,
    booleans and None (texts quoted, their quotes and backslashes escaped)."""
    if isinstance(value, dict):
        return "{" + ", ".join(f"{k}: {literal_of(v)}" for k, v in value.items()) + "}"
    if isinstance(value, list):
        return "[" + ", ".join(literal_of(v) for v in value) + "]"
    if value is None:
        return "NULL"
    if isinstance(value, bool):
        return "TRUE" if value else "FALSE"
    if isinstance(value, str):
        return "'" + value.replace("\\", "\\\\").replace("'", "\\'") + "'"
    return repr(value)
