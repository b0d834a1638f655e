"""Batches of rows given as a list of dicts (UNWIND $rows AS r): a field that
holds Null, an empty list or an empty map in the first rows, or that the
first rows lack, is typed by the rows after it; each row reads its own value,
Null where it holds Null or lacks the key. What such a batch writes reads
back after a restart."""

import pytest

import ruvo
from engine import requires_writes

BATCHES = [
    ([{"id": 1, "s": None}, {"id": 2, "s": "x"}], [None, "x"]),
    ([{"id": -1, "s": None}, {"id": 2, "s": "x"}], [None, "x"]),
    ([{"id": 1}, {"id": 2, "s": "x"}], [None, "x"]),
    ([{"id": 1, "s": None}, {"id": 2}, {"id": 3, "s": "y"}], [None, None, "y"]),
    ([{"s": None, "id": 1}, {"id": 2, "s": "x"}], [None, "x"]),
    ([{"id": 1, "s": []}, {"id": 2, "s": ["x"]}], [[], ["x"]]),
    ([{"id": 1, "s": [None]}, {"id": 2, "s": ["x", None]}], [[None], ["x", None]]),
    ([{"id": 1, "s": [[]]}, {"id": 2, "s": [["x"]]}], [[[]], [["x"]]]),
    ([{"id": 1, "s": None}, None, {"id": 3, "s": 1.5}], [None, None, 1.5]),
    # Maps inside the field: each row reads its own key.
    ([{"id": 1, "s": {"a": None}}, {"id": 2, "s": {"a": "x"}}], [None, "x"], "r.s.a"),
    ([{"id": 1, "s": {}}, {"id": 2, "s": {"a": [{"b": None}]}}, {"id": 3, "s": {"a": [{"b": 2.5}]}}],
     [None, [{"b": None}], [{"b": 2.5}]], "r.s.a"),
]


@pytest.fixture
def connection():
    db = ruvo.Database(":memory:")
    yield ruvo.Connection(db)
    db.close()


@pytest.mark.parametrize("rows, values, field",
                         [batch if len(batch) == 3 else batch + ("r.s",) for batch in BATCHES])
def test_each_row_reads_its_own_field(connection, rows, values, field):
    got = connection.execute(f"UNWIND $rows AS r RETURN {field}", {"rows": rows}).get_all()
    assert got == [[v] for v in values]


def test_a_batch_reads_as_its_literal_does(connection):
    rows = [{"id": 1, "s": None, "t": []}, {"id": 2, "s": "x", "t": [1]}]
    literal = "[{id: 1, s: NULL, t: []}, {id: 2, s: 'x', t: [1]}]"
    text = "UNWIND {} AS r RETURN r.id, r.s, r.t"
    assert (connection.execute(text.format("$rows"), {"rows": rows}).get_all()
            == connection.query(text.format(literal)).get_all()
            == [[1, None, []], [2, "x", [1]]])


@requires_writes
def test_a_batch_with_nulls_and_missing_keys_is_written_and_read_back(tmp_path):
    path = str(tmp_path / "db")
    db = ruvo.Database(path)
    connection = ruvo.Connection(db)
    connection.query("CREATE NODE TABLE T(id INT64, s STRING, l STRING[], d DATE, "
                     "PRIMARY KEY(id))")
    rows = [{"id": 1, "s": None, "l": [], "d": None},
            {"id": 2, "s": "x", "l": ["a", None], "d": "2020-01-02"},
            {"id": 3},
            {"id": -4, "s": "y", "l": None, "d": "2021-03-04"}]
    connection.execute("UNWIND $rows AS r CREATE (:T {id: r.id, s: r.s, l: r.l, "
                       "d: CASE WHEN r.d IS NULL THEN NULL ELSE date(r.d) END})",
                       {"rows": rows})
    db.close()
    db = ruvo.Database(path)
    got = ruvo.Connection(db).query(
        "MATCH (t:T) RETURN t.id, t.s, t.l, string(t.d) ORDER BY t.id").get_all()
    db.close()
    assert got == [[-4, "y", None, "2021-03-04"], [1, None, [], None],
                   [2, "x", ["a", None], "2020-01-02"], [3, None, None, None]]


@pytest.mark.parametrize("literal, expected", [
    ("[5, 6]", {0: 5, 1: 6}),
    ("['a', NULL]", {0: "a", 1: None}),
    ("[]", {}),
])
def test_properties_of_a_list_is_keyed_by_position(connection, literal, expected):
    assert connection.query(f"RETURN properties({literal})").get_all() == [[expected]]
