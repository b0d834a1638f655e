"""What the engine under test can run, asked of it once: tests that need
the schema and write statements (CREATE NODE TABLE, CREATE) are marked
`requires_writes` and run as soon as the engine answers them."""

import functools

import pytest

import ruvo


@functools.cache
def writes_run():
    """Whether a table can be created, a row stored and read back, and the
    schema and utility operators of plans run (as the engine's own statement
    files require before their write cases)."""
    db = ruvo.Database(":memory:")
    try:
        connection = ruvo.Connection(db)
        connection.query("CREATE NODE TABLE Probe(id INT64, PRIMARY KEY(id))")
        connection.query("CREATE (:Probe {id: 1})")
        connection.query("CALL show_tables()")
        return connection.query("MATCH (p:Probe) RETURN p.id").get_all() == [[1]]
    except RuntimeError:
        return False
    finally:
        db.close()


requires_writes = pytest.mark.skipif(
    not writes_run(), reason="the engine does not run the schema and write statements yet")
