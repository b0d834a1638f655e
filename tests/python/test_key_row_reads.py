"""A lookup of one node by its key that returns only properties of it reads
that one row straight from the key index. Each lookup here is asked twice:
as such, and with a LIMIT after it (which the one-row reading does not
take, so the general plan answers); both must give the same rows, and the
rows written. Keys of every kind a key may have, properties of every kind
with Nulls among them, keys that are missing, deleted, or written by a
transaction that has not committed; after a reopen the same answers."""

import pytest

import ruvo
from engine import requires_writes

PROPERTIES = ("n INT64, d DOUBLE, s STRING, b BOOLEAN, l INT64[], m MAP(STRING, INT64), "
              "t DATE")

# Key kind, the key literals of three rows, a key literal no row has.
KINDS = [
    ("INT64", ["1", "-7", "9000000000"], "2"),
    ("STRING", ["'a'", "''", "'k\\'ey'"], "'b'"),
    ("INT32", ["1", "-7", "90000"], "2"),
    ("INT16", ["1", "-7", "900"], "2"),
    ("UINT64", ["1", "7", "9000000000"], "2"),
    ("DOUBLE", ["1.5", "-7.0", "0.0"], "2.5"),
    ("FLOAT", ["1.5", "-7.0", "0.25"], "2.5"),
    ("DATE", ["date('2024-01-02')", "date('1970-01-01')", "date('1999-12-31')"],
     "date('2024-01-03')"),
    ("TIMESTAMP", ["timestamp('2024-01-02 03:04:05')", "timestamp('1970-01-01 00:00:00')",
                   "timestamp('2000-02-29 12:00:00')"], "timestamp('2024-01-02 03:04:06')"),
    ("BOOLEAN", ["true", "false"], None),
    ("BLOB", ["BLOB('ab')", "BLOB('c')", "BLOB('\\\\x00\\\\xFF')"], "BLOB('b')"),
]

# The properties of the i-th row: every kind, and a row of Nulls.
ROWS = [
    "n: 10, d: 0.5, s: 'x', b: true, l: [1, 2], m: {a: 1, b: 2}, "
    "t: date('2020-05-06')",
    "n: NULL, d: NULL, s: NULL, b: NULL, l: NULL, m: NULL, t: NULL",
    "n: -3, d: -1.0E300, s: 'y\\'z', b: false, l: [], m: {c: NULL}, t: date('1900-01-01')",
]

RETURNS = [
    "RETURN k.n",
    "RETURN k.n, k.d, k.s, k.b, k.l, k.m, k.t",
    "RETURN k.s AS text, k.n, k.s, k.id",
    "RETURN k.l, k.m",
]


def table_of(kind):
    return "K" + kind


def create(connection, kind, keys):
    table = table_of(kind)
    connection.query(f"CREATE NODE TABLE {table}(id {kind}, {PROPERTIES}, PRIMARY KEY(id))")
    for key, row in zip(keys, ROWS):
        connection.query(f"CREATE (:{table} {{id: {key}, {row}}})")


def lookup(kind, key, returned):
    return f"MATCH (k:{table_of(kind)} {{id: {key}}}) {returned}"


def both(connection, text, params=None):
    """The rows of the one-row reading and of the general plan."""
    run = connection.execute if params is not None else connection.query
    args = (params,) if params is not None else ()
    return run(text, *args).get_all(), run(text + " LIMIT 9", *args).get_all()


def expected_rows(connection, kind):
    """Every row's whole answer, read by a scan of the table."""
    rows = connection.query(f"MATCH (k:{table_of(kind)}) RETURN k.id, k.n, k.d, k.s, k.b, k.l, "
                            "k.m, k.t").get_all()
    return {repr(row[0]): row[1:] for row in rows}


@requires_writes
@pytest.mark.parametrize("kind, keys, missing", KINDS, ids=[k for k, _, _ in KINDS])
def test_lookups_answer_as_the_general_plan(tmp_path, kind, keys, missing):
    """The second row is deleted and written again (its deleted form stays
    stored), the third deleted for good; then the same after a reopen."""
    path = str(tmp_path / "db")
    db = ruvo.Database(path)
    connection = ruvo.Connection(db)
    create(connection, kind, keys)
    connection.query(f"MATCH (k:{table_of(kind)} {{id: {keys[1]}}}) DELETE k")
    connection.query(f"CREATE (:{table_of(kind)} {{id: {keys[1]}, {ROWS[1]}}})")
    if len(keys) > 2:
        connection.query(f"MATCH (k:{table_of(kind)} {{id: {keys[2]}}}) DELETE k")
    for reopened in (False, True):
        if reopened:
            db.close()
            db = ruvo.Database(path)
            connection = ruvo.Connection(db)
        scanned = expected_rows(connection, kind)
        assert len(scanned) == 2
        for key in keys + ([missing] if missing else []):
            for returned in RETURNS:
                one, general = both(connection, lookup(kind, key, returned))
                assert one == general, (key, returned)
                assert len(one) <= 1
            whole, _ = both(connection, lookup(kind, key, "RETURN k.id, k.n, k.d, k.s, k.b, "
                                                          "k.l, k.m, k.t"))
            if whole:
                assert whole[0][1:] == scanned[repr(whole[0][0])]
        found = [both(connection, lookup(kind, key, "RETURN k.n, k.s"))[0] for key in keys]
        assert found[0] == [[10, "x"]] and found[1] == [[None, None]]
        if len(keys) > 2:
            assert found[2] == []
    db.close()


# Parameter values for a lookup on an INT64 key and on a STRING key: found,
# missing, Null and values of other kinds.
PARAMETERS = [
    ("INT64", [1, -7, 2, None, "1", 1.0, True, [1], {"a": 1}, 9000000000, 1]),
    ("STRING", ["a", "", "k'ey", "b", None, 1, 1.5, False, ["a"], "a"]),
]


@requires_writes
@pytest.mark.parametrize("kind, values", PARAMETERS, ids=[k for k, _ in PARAMETERS])
def test_parameter_lookups_answer_as_the_general_plan(tmp_path, kind, values):
    db = ruvo.Database(str(tmp_path / "db"))
    connection = ruvo.Connection(db)
    keys = next(keys for k, keys, _ in KINDS if k == kind)
    create(connection, kind, keys)
    text = f"MATCH (k:{table_of(kind)} {{id: $v}}) RETURN k.n, k.s, k.l"

    def outcome(params):
        try:
            return both(connection, text, params)
        except RuntimeError as error:
            return str(error)

    for value in values + values[::-1]:
        got = outcome({"v": value})
        if isinstance(got, tuple):
            assert got[0] == got[1], value
    db.close()


@requires_writes
def test_uncommitted_rows_show_to_their_own_transaction_only(tmp_path):
    path = str(tmp_path / "db")
    db = ruvo.Database(path)
    writer, reader = ruvo.Connection(db), ruvo.Connection(db)
    writer.query("CREATE NODE TABLE P(id INT64, x INT64, s STRING, PRIMARY KEY(id))")
    writer.query("CREATE (:P {id: 1, x: 10, s: 'one'})")
    text = "MATCH (p:P {id: $k}) RETURN p.x, p.s"
    for connection in (writer, reader):
        assert connection.execute(text, {"k": 1}).get_all() == [[10, "one"]]
    writer.query("BEGIN TRANSACTION")
    writer.query("CREATE (:P {id: 2, x: 20, s: 'two'})")
    assert both(writer, text, {"k": 2}) == ([[20, "two"]], [[20, "two"]])
    assert both(reader, text, {"k": 2}) == ([], [])
    # A row deleted in place by a running transaction besides.
    writer.query("MATCH (p:P {id: 1}) DELETE p")
    assert both(writer, text, {"k": 2}) == ([[20, "two"]], [[20, "two"]])
    assert both(writer, text, {"k": 1}) == ([], [])
    assert both(reader, text, {"k": 2}) == ([], [])
    assert both(reader, text, {"k": 1}) == ([[10, "one"]], [[10, "one"]])
    writer.query("COMMIT")
    assert both(reader, text, {"k": 2}) == ([[20, "two"]], [[20, "two"]])
    assert both(reader, text, {"k": 1}) == ([], [])
    db.close()
    db = ruvo.Database(path)
    connection = ruvo.Connection(db)
    assert both(connection, text, {"k": 2}) == ([[20, "two"]], [[20, "two"]])
    assert both(connection, text, {"k": 1}) == ([], [])
    db.close()


@requires_writes
def test_a_change_held_by_another_transaction_reads_as_committed(tmp_path):
    db = ruvo.Database(str(tmp_path / "db"))
    writer, reader = ruvo.Connection(db), ruvo.Connection(db)
    writer.query("CREATE NODE TABLE P(id INT64, x INT64, PRIMARY KEY(id))")
    writer.query("UNWIND [1, 2] AS i CREATE (:P {id: i, x: i * 10})")
    text = "MATCH (p:P {id: $k}) RETURN p.x"
    writer.query("BEGIN TRANSACTION")
    writer.query("MATCH (p:P {id: 1}) SET p.x = 11")
    writer.query("MATCH (p:P {id: 2}) DELETE p")
    assert both(writer, text, {"k": 1}) == ([[11]], [[11]])
    assert both(writer, text, {"k": 2}) == ([], [])
    assert both(reader, text, {"k": 1}) == ([[10]], [[10]])
    assert both(reader, text, {"k": 2}) == ([[20]], [[20]])
    writer.query("ROLLBACK")
    assert both(reader, text, {"k": 1}) == ([[10]], [[10]])
    assert both(reader, text, {"k": 2}) == ([[20]], [[20]])
    db.close()


# One connection runs these in turn, so each finds the plans, parameter maps
# and reference lists the runs before it left: texts alternating, values of
# other kinds, extra names, a name missing, no parameters at all.
INT_LOOKUP = "MATCH (p:P {id: $k}) RETURN p.x, p.s"
TEXT_LOOKUP = "MATCH (q:Q {id: $k}) RETURN q.x"
# Inclusive bounds that are one key in some runs and several in others.
RANGE_LOOKUP = "MATCH (p:P) WHERE p.id >= $a AND p.id <= $b RETURN p.x"
KEPT_RUNS = [
    (INT_LOOKUP, {"k": 1}),
    (INT_LOOKUP, {"k": 2}),
    (TEXT_LOOKUP, {"k": "a"}),
    (INT_LOOKUP, {"k": 1, "j": 2}),
    (INT_LOOKUP, {"j": 1}),
    (INT_LOOKUP, {"k": "1"}),
    (INT_LOOKUP, {"k": 1.0}),
    (INT_LOOKUP, None),
    (INT_LOOKUP, {"k": None}),
    (INT_LOOKUP, {"k": 3}),
    (TEXT_LOOKUP, {"k": 1}),
    (TEXT_LOOKUP, {"k": "b"}),
    (INT_LOOKUP, {"k": 2}),
    (INT_LOOKUP, {}),
    (INT_LOOKUP, {"k": 9000000000}),
    (INT_LOOKUP, {"k": 1}),
    (RANGE_LOOKUP, {"a": 2, "b": 2}),
    (RANGE_LOOKUP, {"a": 1, "b": 2}),
    (RANGE_LOOKUP, {"a": 2, "b": 1}),
    (RANGE_LOOKUP, {"a": 1, "b": 1}),
    (RANGE_LOOKUP, {"a": None, "b": None}),
    (RANGE_LOOKUP, {"a": 1, "b": 9000000000}),
    (INT_LOOKUP, {"k": 2}),
]


@requires_writes
def test_each_run_of_a_kept_text_takes_its_own_parameters(tmp_path):
    """Every run answers as the same run on a connection that ran nothing
    before it; the rows written read back after a reopen."""
    path = str(tmp_path / "db")
    db = ruvo.Database(path)
    connection = ruvo.Connection(db)
    connection.query("CREATE NODE TABLE P(id INT64, x INT64, s STRING, PRIMARY KEY(id))")
    connection.query("CREATE NODE TABLE Q(id STRING, x DOUBLE, PRIMARY KEY(id))")
    connection.query("UNWIND [1, 2, 9000000000] AS i CREATE (:P {id: i, x: i * 10, s: 's'})")
    connection.query("UNWIND ['a', 'b'] AS k CREATE (:Q {id: k, x: 0.5})")

    def outcome(on, text, params):
        try:
            return on.execute(text, params).get_all()
        except RuntimeError as error:
            return str(error)

    for reopened in (False, True):
        if reopened:
            db.close()
            db = ruvo.Database(path)
            connection = ruvo.Connection(db)
        for text, params in KEPT_RUNS:
            fresh = ruvo.Connection(db)
            got = outcome(connection, text, params)
            assert got == outcome(fresh, text, params), (text, params)
            if text == RANGE_LOOKUP and None not in params.values():
                assert sorted(got) == [[i * 10] for i in (1, 2, 9000000000)
                                       if params["a"] <= i <= params["b"]], params
        assert connection.execute(INT_LOOKUP, {"k": 2}).get_all() == [[20, "s"]]
        assert connection.execute(TEXT_LOOKUP, {"k": "b"}).get_all() == [[0.5]]
    db.close()
