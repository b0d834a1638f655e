"""Parameters of Connection.execute: Python objects to engine values, and
their literals written into the statement so that a value is only ever a
value, whatever text it holds."""

import datetime
import decimal
import enum
import fractions
import math

import pytest

import ruvo
from engine import literal_of, requires_writes


@pytest.fixture(scope="module")
def connection():
    db = ruvo.Database(":memory:")
    yield ruvo.Connection(db)
    db.close()


def returned(connection, value):
    return connection.execute("RETURN $x", {"x": value}).get_all()[0][0]


class Color(enum.IntEnum):
    RED = 5


class Real(float):
    pass


class Text(str):
    pass


class Items(list):
    pass


class Fields(dict):
    pass


class FakeNumpyBool:
    """Stands for numpy.bool_: recognised by its type's module and name."""

    def __init__(self, truth):
        self.truth = truth

    def __bool__(self):
        return self.truth


FakeNumpyBool.__module__ = "numpy"
FakeNumpyBool.__name__ = "bool_"
FakeNumpyBool.__qualname__ = "bool_"

# A known engine limit, kept visible: a list column holds values of one kind.
MIXED_LIST = pytest.mark.xfail(strict=True, reason="a list holds values of one kind")


@pytest.mark.parametrize(
    "value, expected",
    [
        (None, None),
        (True, True),
        (False, False),
        (FakeNumpyBool(True), True),
        (-1, -1),
        (0, 0),
        (2**63 - 1, 2**63 - 1),
        (-(2**63), -(2**63)),
        (2**63, 2**63),
        (2**64 - 1, 2**64 - 1),
        (Color.RED, 5),
        (2.5, 2.5),
        (3.0, 3.0),
        (-0.0, -0.0),
        (1e20, 1e20),
        (1.5e-7, 1.5e-7),
        (5e-324, 5e-324),
        (Real(0.25), 0.25),
        (decimal.Decimal("1.5"), 1.5),
        (fractions.Fraction(1, 4), 0.25),
        ("text", "text"),
        ("", ""),
        (Text("sub"), "sub"),
        ([], []),
        pytest.param([1, "x", None, 2.5, True], [1, "x", None, 2.5, True], marks=MIXED_LIST),
        pytest.param(Items([1, [2, [3]]]), [1, [2, [3]]], marks=MIXED_LIST),
        ([1, 2**63], [1, 2**63]),
        ([-1, 2**63], [-1.0, float(2**63)]),
        ([[1], [2.5]], [[1.0], [2.5]]),
        ([{"a": 1}, {"a": 2.5}], [{"a": 1.0}, {"a": 2.5}]),
        ({"a": [1, 2.5]}, {"a": [1.0, 2.5]}),
        ({"a": 1}, {"a": 1}),
        ({"a": [{"b": 1}], "c": "d"}, {"a": [{"b": 1}], "c": "d"}),
        (Fields({"two words": 1, "1st": 2, "": 3, "\u00e9t\u00e9": 4, "a`b": 5, "`": 6}),
         {"two words": 1, "1st": 2, "": 3, "\u00e9t\u00e9": 4, "a`b": 5, "`": 6}),
    ],
)
def test_values_come_back_as_they_went_in(connection, value, expected):
    got = returned(connection, value)
    assert got == expected
    assert type(got) is type(expected)
    if isinstance(expected, float):
        assert math.copysign(1, got) == math.copysign(1, expected)


@pytest.mark.parametrize("statement, params, expected", [
    ("RETURN $m['a'], $m['z']", {"m": {"a": 1, "b": 2}}, [[1, None]]),
    ("RETURN $m[$k]", {"m": {"a": 1, "b": 2}, "k": "b"}, [[2]]),
    ("UNWIND $ms AS m RETURN m['a'], m['b']", {"ms": [{"a": 1}, {"a": 5, "b": 2}]},
     [[1, None], [5, 2]]),
    ("RETURN $l[1]", {"l": [10, 20]}, [[20]]),
])
def test_a_map_parameter_is_read_by_key(connection, statement, params, expected):
    assert connection.execute(statement, params).get_all() == expected


def test_dict_fields_keep_their_order(connection):
    assert list(returned(connection, {"z": 1, "a": 2, "m": 3})) == ["z", "a", "m"]


@pytest.mark.parametrize(
    "value, error, message",
    [
        (bytearray(b"x"), TypeError, "Unsupported parameter type: <class 'bytearray'>"),
        ((1, 2), TypeError, "Unsupported parameter type: <class 'tuple'>"),
        ({1, 2}, TypeError, "Unsupported parameter type: <class 'set'>"),
        (datetime.date(2020, 1, 1), TypeError,
         "Unsupported parameter type: <class 'datetime.date'>"),
        (10**400, TypeError, "Unsupported parameter type: <class 'int'>"),
        ("\ud800", TypeError, "Unsupported parameter type: <class 'str'>"),
        (object(), TypeError, "Unsupported parameter type: <class 'object'>"),
        ([1, (2,)], TypeError, "Unsupported parameter type: <class 'tuple'>"),
        ({"a": {1: 2}}, TypeError, "Parameter dict key must be str, got <class 'int'>"),
        ([{"a": 1}, {"a": 2, 3: 4}], TypeError,
         "Parameter dict key must be str, got <class 'int'>"),
        ([{"a": 1}, {"a": "\ud800"}], TypeError, "Unsupported parameter type: <class 'str'>"),
        ([{"a": [{"b": {(1,): 2}}]}], TypeError,
         "Parameter dict key must be str, got <class 'tuple'>"),
        (FakeNumpyBool(1), TypeError, "Unsupported parameter type: <class 'numpy.bool_'>"),
        (b"bytes", RuntimeError,
         "Cannot interpolate parameter of type blob into a Cypher literal"),
        ([b""], RuntimeError, "Cannot interpolate parameter of type blob into a Cypher literal"),
        (math.nan, RuntimeError, "Cannot interpolate parameter $x: NaN is not a finite number"),
        ([-math.inf], RuntimeError,
         "Cannot interpolate parameter $x: -inf is not a finite number"),
    ],
)
def test_values_without_a_literal_are_refused(connection, value, error, message):
    with pytest.raises(error) as raised:
        returned(connection, value)
    assert str(raised.value) == message
    assert not hasattr(raised.value, "__notes__")


def self_containing_list():
    items = [1]
    items.append(items)
    return items


def self_containing_dict():
    fields = {}
    fields["self"] = fields
    return fields


def deep_list(depth):
    value = 1
    for _ in range(depth):
        value = [value]
    return value


@pytest.mark.parametrize(
    "value", [self_containing_list(), self_containing_dict(), deep_list(100_000)])
def test_nesting_without_end_is_a_bounded_error(connection, value):
    with pytest.raises(RecursionError):
        returned(connection, value)
    assert returned(connection, 1) == 1


def test_nesting_within_the_bound_passes(connection):
    assert returned(connection, deep_list(50)) == deep_list(50)


def test_a_bytes_parameter_that_is_not_referenced_does_no_harm(connection):
    assert connection.execute("RETURN $x", {"x": 1, "b": b"\x00"}).get_all() == [[1]]


def test_names_are_found_without_regard_to_ascii_case(connection):
    assert connection.execute("RETURN $NAME, $Name", {"name": "a"}).get_all() == [["a", "a"]]


def test_a_dict_changed_by_its_own_conversion_is_a_fault(connection):
    fields = {}

    class Grows:
        def __index__(self):
            fields["more"] = 1
            return 1

    fields["a"] = Grows()
    with pytest.raises(BaseException) as raised:
        returned(connection, fields)
    assert not isinstance(raised.value, Exception)
    assert str(raised.value) == "dictionary changed size during iteration"


# Texts that would change the statement if a value could leave its literal:
# quotes and escapes, names, comments, line breaks, separators, other
# references and a whole injected clause.
HOSTILE = [
    "'", "\\", "\\'", "'\\", '"', "`", "``x`", "//", "/* x */", "a\nb", "x\n// y\n'", "\r\n",
    ";", "$other", "}) DETACH DELETE n //", "'}) DETACH DELETE n //", "\\'}) RETURN 1 //",
    "\u00e9t\u00e9 \u6f22\u5b57 \U0001F600", "", "\\n\\t\\\\", "\x00", "'; RETURN 2 //",
]


@pytest.mark.parametrize("text", HOSTILE)
def test_hostile_texts_come_back_exactly(connection, text):
    result = connection.execute("RETURN $s AS v", {"s": text})
    assert result.get_column_names() == ["v"]
    assert result.get_all() == [[text]]
    # In a list, a map and beside a comment that mentions the reference.
    assert connection.execute("RETURN [$s] AS l, {k: $s} AS m // $s\n",
                              {"s": text}).get_all() == [[[text], {"k": text}]]


def test_references_inside_strings_comments_and_names_are_left_as_written(connection):
    result = connection.execute(
        "RETURN '$x' AS a, \"$x\" AS b, 'it\\'s $x' AS c, $x AS `$x` // $x", {"x": 1})
    assert result.get_column_names() == ["a", "b", "c", "$x"]
    assert result.get_all() == [["$x", "$x", "it's $x", 1]]


@requires_writes
@pytest.mark.parametrize("text", HOSTILE)
def test_hostile_texts_are_stored_and_change_nothing_else(text):
    db = ruvo.Database(":memory:")
    connection = ruvo.Connection(db)
    connection.query("CREATE NODE TABLE T(id INT64, s STRING, PRIMARY KEY(id))")
    connection.execute("CREATE (:T {id: $i, s: $s})", {"i": 1, "s": "before"})
    connection.execute("CREATE (:T {id: $i, s: $s})", {"i": 2, "s": text})
    rows = connection.query("MATCH (t:T) RETURN t.id, t.s ORDER BY t.id").get_all()
    assert rows == [[1, "before"], [2, text]]
    assert connection.execute("MATCH (t:T {s: $s}) RETURN t.id", {"s": text}).get_all() == [[2]]
    db.close()


@requires_writes
def test_parameters_stand_where_literals_stand():
    db = ruvo.Database(":memory:")
    connection = ruvo.Connection(db)
    connection.query("CREATE NODE TABLE T(id INT64, PRIMARY KEY(id))")
    for i in range(5):
        connection.execute("CREATE (:T {id: $i})", {"i": i})
    rows = connection.execute("MATCH (t:T) RETURN t.id ORDER BY t.id DESC LIMIT $n",
                              {"n": 2}).get_all()
    assert rows == [[4], [3]]
    db.close()


@pytest.fixture
def keyed():
    db = ruvo.Database(":memory:")
    connection = ruvo.Connection(db)
    connection.query("CREATE NODE TABLE T(id INT64, s STRING, PRIMARY KEY(id))")
    connection.execute("UNWIND range(0, 9) AS i CREATE (:T {id: i, s: 'v'})")
    yield connection
    db.close()


LOOKUP = "MATCH (n:T {id: $k}) RETURN n.id"


@requires_writes
def test_a_kept_plan_serves_every_value_of_its_kind(keyed):
    planned, reused = keyed._plan_counts()
    for k in [3, 0, 9, 12, 3]:
        assert keyed.execute(LOOKUP, {"k": k}).get_all() == ([[k]] if k < 10 else [])
        assert keyed.execute("MATCH (n:T) WHERE n.id >= $k RETURN count(*)",
                             {"k": k}).get_all() == [[max(0, 10 - k)]]
    assert keyed._plan_counts() == (planned + 2, reused + 8)


PAIR = "MATCH (a:T {id: $s})-[r:L*1..4]->(b:T {id: $t}) RETURN min(size(r))"


@requires_writes
def test_a_kept_plan_searches_between_keyed_ends(tmp_path):
    """A pattern keyed at both ends keeps one plan for every pair of keys,
    and each pair answers as its literals do (a ring 0 -> 1 -> ... -> 9 -> 0
    with a chord 2 -> 7, read back after a reopen)."""
    path = str(tmp_path / "ring")
    db = ruvo.Database(path)
    connection = ruvo.Connection(db)
    connection.query("CREATE NODE TABLE T(id INT64, PRIMARY KEY(id))")
    connection.query("CREATE REL TABLE L(FROM T TO T)")
    connection.query("UNWIND range(0, 9) AS i CREATE (:T {id: i})")
    connection.query("MATCH (a:T), (b:T) WHERE b.id = (a.id + 1) % 10 OR (a.id = 2 AND b.id = 7) "
                     "CREATE (a)-[:L]->(b)")
    db.close()
    db = ruvo.Database(path)
    connection = ruvo.Connection(db)
    pairs = [(0, 3), (2, 8), (0, 9), (9, 1), (5, 5), (1, 12)]
    expected = [connection.query(PAIR.replace("$s", str(s)).replace("$t", str(t))).get_all()
                for s, t in pairs]
    assert expected == [[[3]], [[2]], [[None]], [[2]], [[None]], [[None]]]
    planned, reused = connection._plan_counts()
    got = [connection.execute(PAIR, {"s": s, "t": t}).get_all() for s, t in pairs]
    assert got == expected
    assert connection._plan_counts() == (planned + 1, reused + len(pairs) - 1)
    db.close()


@requires_writes
@pytest.mark.parametrize("key, literal", [
    ("3", "'3'"), (3.0, "3.0"), (True, "TRUE"), (None, "NULL"), (-3, "-3"), ([3], "[3]")])
def test_a_change_of_kind_gives_what_the_literal_gives(keyed, key, literal):
    assert keyed.execute(LOOKUP, {"k": 3}).get_all() == [[3]]
    expected = keyed.query(LOOKUP.replace("$k", literal)).get_all()
    assert keyed.execute(LOOKUP, {"k": key}).get_all() == expected
    assert keyed.execute(LOOKUP, {"k": 4}).get_all() == [[4]]


@requires_writes
def test_a_negative_number_reads_as_its_literal_where_it_stands(keyed):
    # The literal's sign binds looser than the index after it.
    for text in ["RETURN $k[0]", "RETURN -$k", "RETURN 1 - $k", "RETURN $k * 2"]:
        for k in [-3, -2.5, [-1, 2]]:
            try:
                expected = keyed.query(text.replace("$k", str(k))).get_all()
            except RuntimeError as error:
                expected = str(error)
            try:
                got = keyed.execute(text, {"k": k}).get_all()
            except RuntimeError as error:
                got = str(error)
            assert got == expected, (text, k)


@pytest.mark.parametrize(
    "value, expected",
    [
        ([[1], [1.5]], [[1.0], [1.5]]),
        ([[1, 2], None, [0.5]], [[1.0, 2.0], None, [0.5]]),
        ([[[1]], [[2.5]]], [[[1.0]], [[2.5]]]),
        ([{"a": 1, "b": 1}, {"a": 1.5, "b": 2}], [{"a": 1.0, "b": 1}, {"a": 1.5, "b": 2}]),
        ({"a": [[1], [0.5]], "b": [1, 2]}, {"a": [[1.0], [0.5]], "b": [1, 2]}),
        ([[1], [2]], [[1], [2]]),
    ],
)
def test_integers_and_floats_at_one_place_of_a_nested_value_read_as_floats(
        connection, value, expected):
    got = returned(connection, value)
    assert got == expected
    assert repr(got) == repr(expected)  # 1.0 where a float stands, 1 where an int does


@requires_writes
def test_nested_lists_of_integers_and_floats_are_stored_as_doubles(tmp_path):
    path = str(tmp_path / "db")
    db = ruvo.Database(path)
    conn = ruvo.Connection(db)
    conn.query("CREATE NODE TABLE N(id INT64, l DOUBLE[][], PRIMARY KEY(id))")
    conn.execute("CREATE (:N {id: 1, l: $l})", {"l": [[1], [1.5, 2]]})
    conn.execute("UNWIND $rows AS r CREATE (:N {id: r.id, l: r.l})",
                 {"rows": [{"id": 2, "l": [[3], [0.5]]}, {"id": 3, "l": [[4]]}]})
    db.close()
    db = ruvo.Database(path)
    rows = ruvo.Connection(db).query("MATCH (n:N) RETURN n.id, n.l ORDER BY n.id").get_all()
    db.close()
    assert repr(rows) == repr([[1, [[1.0], [1.5, 2.0]]], [2, [[3.0], [0.5]]], [3, [[4.0]]]])


@requires_writes
@pytest.mark.parametrize("rows", [
    [{"id": 1, "x": 10}, {"id": 12, "x": 20}, {"id": 1, "x": 30}],
    [{"id": 2, "x": 0.5}, None, {"id": 3}],
    [{"id": 4, "x": "t", "tags": ["a", None]}, {"id": 5, "x": True}],
    [{"id": -1, "x": 1}, {"id": 6, "x": -2.5}],
    [],
    # Dicts with their keys in another order, fewer keys, more keys.
    [{"id": 7, "x": 1}, {"x": 2, "id": 8}],
    [{"id": 7, "x": 1}, {"id": 8}],
    [{"id": 7}, {"id": 8, "x": 2}],
    # Nested values, Nulls in fields, a field changing its kind, Null rows.
    [{"id": 9, "m": {"a": 1, "b": [1, {"c": 2}]}}, {"id": 10, "m": {"a": None, "b": []}}],
    [None, {"id": None, "x": None}, None],
    [{"id": 11, "x": {"a": 1}}, {"id": 12, "x": 3}],
    [{"id": 13, "x": 1}, 5],
    [{"id": 14, "x": "a"}, {"id": "14", "x": 2.5}],
    # Rows of one shape whose texts outgrow the first one's, an empty first
    # text, and a late row that differs in a name or in a kind.
    [{"id": 15, "x": "a", "ok": True}, {"id": 16, "x": "longer text " * 40, "ok": False}],
    [{"id": 17, "x": ""}, {"id": 18, "x": "b"}, {"id": 19, "x": ""}],
    [{"id": 20, "x": 1}, {"id": 21, "x": 2}, {"id": 22, "y": 3}],
    [{"id": 23, "x": 1}, {"id": 24, "x": 2}, {"id": 25, "x": 2.5}],
])
def test_a_list_of_rows_unwinds_as_its_literal(keyed, rows):
    def outcome(run):
        try:
            return run().get_all()
        except RuntimeError as error:
            return str(error)

    for text in ["UNWIND $rows AS r RETURN r, r.id, r.x",
                 "UNWIND [1, 2] AS i UNWIND $rows AS r RETURN i, r.id"]:
        expected = outcome(lambda: keyed.query(text.replace("$rows", literal_of(rows))))
        assert outcome(lambda: keyed.execute(text, {"rows": rows})) == expected, text


def test_a_field_of_integers_and_floats_reads_as_floats(connection):
    rows = [{"a": 1, "b": 1}, {"a": 2.5, "b": 2}, {"a": None}]
    got = connection.execute("UNWIND $rows AS r RETURN r.a, r.b", {"rows": rows}).get_all()
    assert got == [[1.0, 1], [2.5, 2], [None, None]]
    assert [type(a) for a, _ in got[:2]] == [float, float]
    assert [type(b) for _, b in got[:2]] == [int, int]


@requires_writes
@pytest.mark.parametrize("rows", [
    # Keys repeated in the input and keys found in the table.
    [{"id": i % 7, "x": i} for i in range(12)],
    # A key another kind of value gives, one given as text, a Null key.
    [{"id": 5, "x": 1}, {"id": 5.0, "x": 2}, {"id": 9, "x": 3}],
    [{"id": 6, "x": 1}, {"id": "6", "x": 2}, {"id": "10", "x": 3}],
    [{"id": 11, "x": 1}, {"id": None, "x": 2}],
    # A new node refused after others were made; a row without its key.
    [{"id": 12, "x": 1}, {"id": 13, "x": "text"}],
    [{"id": 14, "x": 1}, {"x": 2}],
])
def test_merge_over_a_list_of_rows_matches_and_creates_as_its_literal(rows):
    text = "UNWIND $rows AS r MERGE (n:T {id: r.id}) ON MATCH SET n.x = r.x RETURN n.id, n.x"
    results = []
    for run in ("literal", "values"):
        db = ruvo.Database(":memory:")
        connection = ruvo.Connection(db)
        connection.query("CREATE NODE TABLE T(id INT64, x INT64, PRIMARY KEY(id))")
        connection.execute("UNWIND range(0, 3) AS i CREATE (:T {id: i, x: 0})")
        try:
            if run == "literal":
                returned_rows = connection.query(text.replace("$rows", literal_of(rows))).get_all()
            else:
                returned_rows = connection.execute(text, {"rows": rows}).get_all()
        except RuntimeError as error:
            returned_rows = [str(error)]
        stored = connection.query("MATCH (n:T) RETURN n.id, n.x ORDER BY n.id").get_all()
        results.append((sorted(returned_rows, key=repr), stored))
        db.close()
    assert results[0] == results[1]


@requires_writes
def test_a_text_run_again_follows_the_changes_between_runs():
    db = ruvo.Database(":memory:")
    connection = ruvo.Connection(db)
    text = "MATCH (n:T) RETURN count(*)"
    with pytest.raises(RuntimeError):
        connection.execute(text, {})
    connection.query("CREATE NODE TABLE T(id INT64, PRIMARY KEY(id))")
    for n in range(3):
        assert connection.execute(text).get_all() == [[n]]
        connection.execute("CREATE (:T {id: $i})", {"i": n})
    connection.close()
    with pytest.raises(RuntimeError, match="Connection is closed"):
        connection.execute(text)
    db.close()


@requires_writes
def test_dicts_with_differing_keys_unwind_and_write(tmp_path):
    rows = [{"id": 1, "name": "a"}, {"id": 2, "n": 5}, {"n": 6, "name": "c", "id": 3}]
    db = ruvo.Database(str(tmp_path / "db"))
    connection = ruvo.Connection(db)
    assert connection.execute("UNWIND $rows AS r RETURN r.id, r.name, r.n",
                              {"rows": rows}).get_all() == [[1, "a", None], [2, None, 5],
                                                            [3, "c", 6]]
    # Maps whose values are of one type keep their own keys.
    numbers = [{"a": 1}, {"b": 2, "c": 3}, {}]
    assert connection.execute("UNWIND $rows AS r RETURN r, r.a", {"rows": numbers}) \
        .get_all() == [[{"a": 1}, 1], [{"b": 2, "c": 3}, None], [{}, None]]
    connection.query("CREATE NODE TABLE M(id INT64, name STRING, n INT64, PRIMARY KEY(id))")
    connection.execute("UNWIND $rows AS r CREATE (:M {id: r.id, name: r.name, n: r.n})",
                       {"rows": rows})
    db.close()
    db = ruvo.Database(str(tmp_path / "db"))
    assert ruvo.Connection(db).query("MATCH (m:M) RETURN m.id, m.name, m.n ORDER BY m.id") \
        .get_all() == [[1, "a", None], [2, None, 5], [3, "c", 6]]
    db.close()


@requires_writes
def test_a_map_column_keeps_each_rows_keys(tmp_path):
    db = ruvo.Database(str(tmp_path / "db"))
    connection = ruvo.Connection(db)
    connection.query("CREATE NODE TABLE M(id INT64, m MAP(STRING, INT64), PRIMARY KEY(id))")
    connection.query("CREATE (:M {id: 1, m: {x: 1, y: 2}}), (:M {id: 2}), (:M {id: 3, m: {z: 3}})")
    db.close()
    db = ruvo.Database(str(tmp_path / "db"))
    assert ruvo.Connection(db).query("MATCH (n:M) RETURN n.id, n.m ORDER BY n.id").get_all() == \
        [[1, {"x": 1, "y": 2}], [2, None], [3, {"z": 3}]]
    db.close()


VECTORS = {1: [1.0, 0.0], 2: [0.0, 1.0], 3: [-1.0, 0.0], 4: [0.6, -0.8]}
SCAN = "CALL vector_similarity_scan('W', 'e', {}, 2) RETURN id"


@pytest.fixture(scope="module")
def indexed(tmp_path_factory):
    path = str(tmp_path_factory.mktemp("vectors") / "db")
    db = ruvo.Database(path)
    connection = ruvo.Connection(db)
    connection.query("CREATE NODE TABLE W(id INT64, e DOUBLE[2], PRIMARY KEY(id))")
    for key, vector in VECTORS.items():
        connection.execute("CREATE (:W {id: $id, e: $e})", {"id": key, "e": vector})
    connection.query("CREATE VECTOR INDEX wv ON (W.e) WITH (metric = cosine, dims = 2)")
    db.close()
    db = ruvo.Database(path)
    yield ruvo.Connection(db)
    db.close()


def answer(run):
    try:
        return sorted(row[0] for row in run().get_all())
    except RuntimeError as error:
        return str(error)


@requires_writes
@pytest.mark.parametrize("vector, literal, nearest", [
    ([-0.0, 1.0], "[-0.0, 1.0]", [1, 2]),
    # A vector of zeros has no direction: only the two forms are compared.
    ([-0.0, -0.0], "[-0.0, -0.0]", None),
    ([1, -2.5], "[1, -2.5]", [1, 4]),
    ([-3, 0], "[-3, 0]", [2, 3]),
    ([1.5e150, -2.0e150], "[1.5e150, -2.0e150]", [1, 4]),
    ([-1e-150, 0.0], "[-1.0e-150, 0.0]", [2, 3]),
    ([-9007199254740993, 1], "[-9007199254740993, 1]", [2, 3]),
    ([], "[]", "Query vector has 0 dimensions"),
    ([[1.0], 2.0], "[[1.0], 2.0]", "got a list holding a value of type List"),
    ([1.0, "a"], "[1.0, 'a']", 'got a list holding a value of type String'),
    ([1.0, None], "[1.0, NULL]", "got a list holding NULL"),
])
def test_a_query_vector_parameter_finds_what_its_literal_finds(indexed, vector, literal,
                                                                nearest):
    expected = answer(lambda: indexed.query(SCAN.format(literal)))
    if isinstance(nearest, str):
        assert nearest in expected
    elif nearest is not None:
        assert expected == nearest
    assert answer(lambda: indexed.execute(SCAN.format("$q"), {"q": vector})) == expected
