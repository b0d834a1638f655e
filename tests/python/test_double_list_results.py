"""Lists of doubles in results: each element reads back as a float, a null
element as None, and an empty or null list as such, whether the list is a
stored column (read before and after a reopen) or computed by RETURN, and
in list rows and dict rows alike."""

import math

import pytest

import ruvo

# (column type, stored literal, what a read returns)
STORED = [
    ("DOUBLE[]", "[1.5, NULL, -0.0]", [1.5, None, -0.0]),
    ("DOUBLE[]", "[]", []),
    ("DOUBLE[]", "NULL", None),
    ("DOUBLE[3]", "[0.25, -2.0, 1.0e300]", [0.25, -2.0, 1e300]),
    ("FLOAT[]", "[0.5, NULL]", [0.5, None]),
    ("INT64[]", "[1, NULL]", [1, None]),
]

# (expression of k, what RETURN gives for k = 1 and k = 2)
COMPUTED = [
    ("[1.5, NULL, 2.5]", [[1.5, None, 2.5]] * 2),
    ("[0.1 + 0.2]", [[0.1 + 0.2]] * 2),
    ("[k / 2.0, NULL, k * -1.5]", [[0.5, None, -1.5], [1.0, None, -3.0]]),
    ("CASE WHEN k = 1 THEN [2.5] END", [[2.5], None]),
]

def same(got, want):
    if want is None or got is None:
        return got is want
    if len(got) != len(want):
        return False
    for g, w in zip(got, want):
        if w is None:
            if g is not None:
                return False
        elif type(g) is not type(w) or (g != w and not (math.isnan(g) and math.isnan(w))):
            return False
        elif isinstance(w, float) and math.copysign(1.0, g) != math.copysign(1.0, w):
            return False
    return True


def read(conn, i):
    rows = conn.query(f"MATCH (n:T{i}) RETURN n.v, n.id").get_all()
    result = conn.query(f"MATCH (n:T{i}) RETURN n.v AS v")
    result.rows_as_dict(True)
    return rows[0][0], result.get_all()[0]["v"]


def test_stored_lists_read_back(tmp_path):
    path = str(tmp_path / "db")
    db = ruvo.Database(path)
    conn = ruvo.Connection(db)
    for i, (column, literal, _) in enumerate(STORED):
        conn.query(f"CREATE NODE TABLE T{i}(id INT64, v {column}, PRIMARY KEY(id))")
        conn.query(f"CREATE (:T{i} {{id: 1, v: {literal}}})")
    for i, (_, _, want) in enumerate(STORED):
        assert all(same(got, want) for got in read(conn, i)), STORED[i]
    db.close()
    db = ruvo.Database(path)
    conn = ruvo.Connection(db)
    for i, (_, _, want) in enumerate(STORED):
        assert all(same(got, want) for got in read(conn, i)), STORED[i]
    db.close()


@pytest.mark.parametrize("expression, want", COMPUTED)
def test_computed_lists(expression, want):
    conn = ruvo.Connection(ruvo.Database(":memory:"))
    got = conn.query(f"UNWIND [1, 2] AS k RETURN {expression} AS v, k").get_all()
    assert [row[1] for row in got] == [1, 2]
    assert all(same(row[0], w) for row, w in zip(got, want)), got
