"""What every write road stores: each value is made its column's type or
refused naming the table, the column, the value's kind and the column's
type, with nothing written; what was stored survives CHECKPOINT and a
reopen. Written values are computed as RETURN computes them."""

import datetime

import pyarrow as pa
import pyarrow.parquet as pq
import pytest

import ruvo

BIG = 2**63 + 5

# Value kinds a user writes: (name, Cypher literal or None, Python value,
# Arrow type, CSV cell, the kind the engine names in a refusal).
KINDS = [
    ("int", "5", 5, pa.int64(), "5", "Int64"),
    ("big", f"cast_uint64('{BIG}')", BIG, pa.uint64(), str(BIG), "UInt64"),
    ("double", "2.5", 2.5, pa.float64(), "2.5", "Double"),
    ("string", "'x'", "x", pa.string(), "x", "String"),
    ("bool", "true", True, pa.bool_(), "true", "Bool"),
    ("date", "date('2020-01-02')", datetime.date(2020, 1, 2), pa.date32(), "2020-01-02", "Date"),
    ("null", "NULL", None, pa.int64(), "", "Null"),
    ("ints", "[1, 2]", [1, 2], pa.list_(pa.int64()), "[1,2]", "List"),
    ("mixed", "[1, 0.5, 0]", [1, 0.5, 0], pa.list_(pa.float64()), "[1,0.5,0]", "List"),
]

# Column types with the type name of refusals and what each accepted kind
# reads back as; every other kind is refused (Null is accepted everywhere).
TYPES = [
    ("INT8", "Int8", {"int": 5}),
    ("INT16", "Int16", {"int": 5}),
    ("INT32", "Int32", {"int": 5}),
    ("INT64", "Int64", {"int": 5}),
    ("UINT8", "UInt8", {"int": 5}),
    ("UINT64", "UInt64", {"int": 5, "big": BIG}),
    ("FLOAT", "Float", {"int": 5.0, "big": float(BIG), "double": 2.5}),
    ("DOUBLE", "Double", {"int": 5.0, "big": float(BIG), "double": 2.5}),
    ("BOOL", "Bool", {"bool": True}),
    ("STRING", "String", {"string": "x"}),
    ("DATE", "Date", {"date": datetime.date(2020, 1, 2)}),
    ("DOUBLE[]", "Double[]", {"ints": [1.0, 2.0], "mixed": [1.0, 0.5, 0.0]}),
    ("FLOAT[]", "Float[]", {"ints": [1.0, 2.0], "mixed": [1.0, 0.5, 0.0]}),
    ("INT16[]", "Int16[]", {"ints": [1, 2]}),
]

# The roads of a literal: a text per key k and literal v, run after the
# set-up statement (if any). Seed holds one node, of id 0.
LITERAL_ROADS = [
    ("create", None, "CREATE (:{t} {{id: {k}, v: {v}}})"),
    ("unwind_create", None, "UNWIND [1] AS one CREATE (:{t} {{id: {k} + one - 1, v: {v}}})"),
    ("match_create", None, "MATCH (s:Seed) CREATE (:{t} {{id: {k} + s.id, v: {v}}})"),
    ("foreach", None, "FOREACH (one IN [1] | CREATE (:{t} {{id: {k}, v: {v}}}))"),
    ("merge", None, "MERGE (n:{t} {{id: {k}}}) ON CREATE SET n.v = {v}"),
    ("set", "CREATE (:{t} {{id: {k}}})", "MATCH (n:{t}) WHERE n.id = {k} SET n.v = {v}"),
]
ROADS = [name for name, _, _ in LITERAL_ROADS] + ["parameter", "csv", "parquet"]


def outcome(run):
    try:
        run()
        return None
    except RuntimeError as error:
        return str(error)


def test_every_road_converts_or_refuses_and_the_database_reopens(tmp_path):
    path = str(tmp_path / "db")
    db = ruvo.Database(path)
    conn = ruvo.Connection(db)
    conn.query("CREATE NODE TABLE Seed(id INT64, PRIMARY KEY(id))")
    conn.query("CREATE (:Seed {id: 0})")

    def write(road, table, k, kind):
        name, literal, value, arrow_type, cell, _ = kind
        if road == "parameter":
            if isinstance(value, datetime.date):
                return "skipped"  # no parameter carries a date
            return outcome(lambda: conn.execute(f"CREATE (:{table} {{id: $k, v: $v}})",
                                                {"k": k, "v": value}))
        if road in ("csv", "parquet"):
            file = tmp_path / f"{table}_{name}.{road}"
            if road == "csv":
                file.write_text(f'id,v\n{k},"{cell}"\n' if cell else f"id,v\n{k},\n")
                return outcome(lambda: conn.query(f"COPY {table} FROM '{file}'"))
            pq.write_table(pa.table({"id": pa.array([k], pa.int64()),
                                     "v": pa.array([value], arrow_type)}), file)
            return outcome(lambda: conn.query(f"COPY {table} FROM '{file}'"))
        _, setup, text = next(r for r in LITERAL_ROADS if r[0] == road)
        if literal is None:
            return "skipped"
        if setup:
            conn.query(setup.format(t=table, k=k))
        return outcome(lambda: conn.query(text.format(t=table, k=k, v=literal)))

    # A date reads back as RETURN gives it.
    returned_date = conn.query("RETURN date('2020-01-02')").get_all()[0][0]
    stored = {}
    for t, (type_text, type_name, accepted) in enumerate(TYPES):
        for road in ROADS:
            table = f"T{t}_{road}"
            conn.query(f"CREATE NODE TABLE {table}(id INT64, v {type_text}, PRIMARY KEY(id))")
            for k, kind in enumerate(KINDS):
                name, literal, value, _, _, kind_name = kind
                error = write(road, table, k, kind)
                if error == "skipped":
                    continue
                cell = (type_text, road, name)
                got = conn.query(f"MATCH (n:{table}) WHERE n.id = {k} RETURN n.v").get_all()
                expected = None if name == "null" else accepted.get(name, "refused")
                if name == "date" and expected != "refused":
                    expected = returned_date
                list_type = type_text.endswith("[]")
                if (road == "csv" and (name in ("string", "bool", "ints", "mixed")) != list_type) or (
                        road in ("csv", "parquet") and type_text == "STRING"):
                    # A CSV cell is text, read by the column's type (a list
                    # cell element by element), and a text column of a file
                    # road takes a cell's text: only what they store is
                    # checked (below, after the reopen).
                    continue
                if road == "parquet" and error is not None and "Parquet has" in error:
                    # The Parquet reader takes a file column only of the
                    # table column's own type.
                    assert got == [], (cell, got)
                    continue
                if expected == "refused":
                    assert error is not None, cell
                    if road != "csv":
                        assert f"column 'v' of table '{table}'" in error, (cell, error)
                        assert type_name in error and kind_name in error, (cell, error)
                    # Nothing written: no row, or the row SET left as it was.
                    assert got in ([], [[None]]), (cell, got)
                else:
                    assert error is None, (cell, error)
                    assert got == [[expected]], (cell, got)
                    if isinstance(expected, (float, list)):
                        kinds = [type(x) for x in (expected if isinstance(expected, list)
                                                   else [expected])]
                        assert [type(x) for x in (got[0][0] if isinstance(expected, list)
                                                  else [got[0][0]])] == kinds, cell
    for t in range(len(TYPES)):
        for road in ROADS:
            table = f"T{t}_{road}"
            stored[table] = conn.query(f"MATCH (n:{table}) RETURN n.id, n.v ORDER BY n.id").get_all()
    conn.query("CHECKPOINT")
    db.close()

    db = ruvo.Database(path)
    conn = ruvo.Connection(db)
    for table, rows in stored.items():
        assert conn.query(f"MATCH (n:{table}) RETURN n.id, n.v ORDER BY n.id").get_all() == rows
    db.close()


@pytest.mark.parametrize("road", ["create", "unwind_create", "merge", "match_create"])
def test_written_values_are_what_return_gives(tmp_path, road):
    # {w} is a variable bound to 'x', or the literal itself where the road
    # binds no variable.
    expressions = [
        "upper({w})", "sqrt(4.0)", "CASE WHEN {w} = 'x' THEN 'yes' ELSE 'no' END", "1 = 1.0",
        "{w} + 'y'", "$p", "[{w}, upper({w})]", "{{a: 1}}.a",
    ]
    path = str(tmp_path / "db")
    db = ruvo.Database(path)
    conn = ruvo.Connection(db)
    conn.query("CREATE NODE TABLE Seed(id INT64, w STRING, PRIMARY KEY(id))")
    conn.query("CREATE (:Seed {id: 0, w: 'x'})")
    expected = {}
    for i, pattern in enumerate(expressions):
        expression = pattern.format(w="'x'" if road == "create" else "w")
        returned = conn.execute(f"WITH 'x' AS w RETURN {expression}",
                                {"p": 7}).get_all()[0][0]
        type_text = {bool: "BOOL", float: "DOUBLE", int: "INT64", str: "STRING",
                     list: "STRING[]"}[type(returned)]
        table = f"E{i}"
        conn.query(f"CREATE NODE TABLE {table}(id INT64, v {type_text}, PRIMARY KEY(id))")
        text = {
            "create": "CREATE (:{t} {{id: 1, v: {e}}})",
            "unwind_create": "UNWIND ['x'] AS w CREATE (:{t} {{id: 1, v: {e}}})",
            "merge": "UNWIND ['x'] AS w MERGE (n:{t} {{id: 1}}) ON CREATE SET n.v = {e}",
            "match_create": "MATCH (s:Seed) WITH s.w AS w CREATE (:{t} {{id: 1, v: {e}}})",
        }[road].format(t=table, e=expression)
        conn.execute(text, {"p": 7})
        expected[table] = returned
        assert conn.query(f"MATCH (n:{table}) RETURN n.v").get_all() == [[returned]], text
    # An unknown function fails the statement and writes nothing.
    conn.query("CREATE NODE TABLE Unknown(id INT64, v STRING, PRIMARY KEY(id))")
    with pytest.raises(RuntimeError):
        conn.query("UNWIND [1] AS i CREATE (:Unknown {id: i, v: no_such_function(i)})")
    with pytest.raises(RuntimeError):
        conn.query("CREATE (:Unknown {id: 1, v: no_such_function(1)})")
    assert conn.query("MATCH (n:Unknown) RETURN count(n)").get_all() == [[0]]
    db.close()
    db = ruvo.Database(path)
    conn = ruvo.Connection(db)
    for table, value in expected.items():
        assert conn.query(f"MATCH (n:{table}) RETURN n.v").get_all() == [[value]]
    db.close()


def test_serial_keys_and_relationship_temporals_round_trip(tmp_path):
    path = str(tmp_path / "db")
    db = ruvo.Database(path)
    conn = ruvo.Connection(db)
    conn.query("CREATE NODE TABLE S(id SERIAL, v INT64, PRIMARY KEY(id))")
    conn.query("CREATE NODE TABLE E(id SERIAL, PRIMARY KEY(id))")
    conn.query("CREATE REL TABLE R(FROM S TO E, d DATE, t TIMESTAMP, i INTERVAL, l INT64[])")
    conn.query("CREATE (:S {v: 0})")
    conn.query("UNWIND [5, 6] AS x CREATE (:S {v: x})")
    conn.query("MATCH (s:S) WHERE s.v = 5 CREATE (s)-[:R {d: date('2020-01-02'), "
               "t: timestamp('2020-01-02 03:04:05'), i: to_days(1), l: [1, 2]}]->(:E)")
    conn.query("MATCH (s:S), (e:E) WHERE s.v = 6 MERGE (s)-[:R {d: date('2021-03-04'), "
               "t: timestamp('2021-03-04 05:06:07')}]->(e)")
    conn.query("BEGIN TRANSACTION")
    conn.query("UNWIND [7] AS x CREATE (:S {v: x})")
    conn.query("ROLLBACK")
    conn.query("UNWIND [8] AS x CREATE (:S {v: x})")
    nodes = "MATCH (s:S) RETURN s.id, s.v ORDER BY s.v"
    edges = "MATCH (s:S)-[r:R]->(e:E) RETURN s.v, e.id, r.d, r.t, r.i, r.l ORDER BY s.v"
    ids = [row[0] for row in conn.query(nodes).get_all()]
    assert len(set(ids)) == 4 and conn.query(nodes).get_all()[:3] == [[0, 0], [1, 5], [2, 6]]
    before = conn.query(edges).get_all()
    assert [row[2:4] for row in before] == [
        conn.query("RETURN date('2020-01-02'), timestamp('2020-01-02 03:04:05')").get_all()[0],
        conn.query("RETURN date('2021-03-04'), timestamp('2021-03-04 05:06:07')").get_all()[0],
    ]
    assert before[0][4:] == [(0, 1, 0), [1, 2]]
    node_rows = conn.query(nodes).get_all()
    conn.query("CHECKPOINT")
    db.close()
    db = ruvo.Database(path)
    conn = ruvo.Connection(db)
    assert conn.query(nodes).get_all() == node_rows
    assert conn.query(edges).get_all() == before
    db.close()
