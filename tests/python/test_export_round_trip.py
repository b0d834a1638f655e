"""EXPORT DATABASE then IMPORT DATABASE into a new directory gives back every
table value for value and kind for kind, in CSV and in Parquet, and again
after the imported database is closed and reopened.

The tables hold a column of every type the engine declares, filled from a
seed with awkward values, Nulls and empty lists, beside an empty node table,
an empty relationship table and relationship tables with and without
properties. CSV keeps its own two rules, and the comparison names them:
a top-level STRING field is read trimmed, and one that reads as a null word
("null" in any case) is Null. Parquet keeps every value exactly."""

import os
import random
import string

import pytest

import ruvo

# Text that exercises the CSV quoting of fields and of list items.
AWKWARD = ['a,b', 'q"uote', "it's", "C:\\dir, file", "back\\slash", "line\nfeed", "tab\there",
           "[x]", "{y}", "k=v", "a:b", "null", "NULL", "", " pad ", "é日本", ",", '"', "\\"]


def cypher_string(text):
    return "'" + text.replace("\\", "\\\\").replace("'", "\\'").replace("\n", "\\n") \
        .replace("\t", "\\t") + "'"


def text_value(rng):
    if rng.random() < 0.5:
        return rng.choice(AWKWARD)
    return "".join(rng.choice(string.ascii_letters + " ,\"'\\[]{}=:") for _ in range(rng.randint(1, 8)))


def double_text(rng):
    while True:
        text = repr(round(rng.uniform(-1e6, 1e6), rng.randint(0, 6)))
        if "e" not in text:
            return text


def date_text(rng):
    return f"{rng.randint(1900, 2100):04d}-{rng.randint(1, 12):02d}-{rng.randint(1, 28):02d}"


def timestamp_text(rng, digits=6):
    fraction = "".join(rng.choice(string.digits) for _ in range(digits))
    return (f"{date_text(rng)} {rng.randint(0, 23):02d}:{rng.randint(0, 59):02d}:"
            f"{rng.randint(0, 59):02d}" + (f".{fraction}" if digits else ""))


def interval_text(rng):
    return (f"{rng.randint(-30, 30)} months {rng.randint(-400, 400)} days "
            f"{rng.randint(-10**11, 10**11)} microseconds")


def int_cast(low, high, name):
    return lambda rng: f"cast({rng.randint(low, high)}, '{name}')"


def list_of(item, low=0, high=4, nulls=True):
    def make(rng):
        items = [item(rng) if not nulls or rng.random() > 0.2 else "NULL"
                 for _ in range(rng.randint(low, high))]
        return "[" + ", ".join(items) + "]"
    return make


# Map keys, among them ones the CSV form quotes.
MAP_KEYS = ["a", "b", "`x,y`", "`k=v`", "`q\"q`", "`sp ace`"]


def map_of(item):
    def make(rng):
        keys = rng.sample(MAP_KEYS, rng.randint(1, 3))
        return "{" + ", ".join(f"{k}: {item(rng) if rng.random() > 0.2 else 'NULL'}"
                               for k in keys) + "}"
    return make


# Column name, declared type, and the literal text of a random value. STRING
# and STRING[] values travel as parameters.
COLUMNS = [
    ("i8", "INT8", int_cast(-128, 127, "INT8")),
    ("i16", "INT16", int_cast(-32768, 32767, "INT16")),
    ("i32", "INT32", int_cast(-2**31, 2**31 - 1, "INT32")),
    ("i64", "INT64", lambda rng: str(rng.randint(-2**63 + 1, 2**63 - 1))),
    ("u8", "UINT8", int_cast(0, 255, "UINT8")),
    ("u16", "UINT16", int_cast(0, 65535, "UINT16")),
    ("u32", "UINT32", int_cast(0, 2**32 - 1, "UINT32")),
    ("u64", "UINT64", lambda rng: f"cast_uint64('{rng.randint(0, 2**64 - 1)}')"),
    ("f", "FLOAT", lambda rng: f"cast({rng.randint(-4000, 4000) / 8}, 'FLOAT')"),
    ("d", "DOUBLE", double_text),
    ("b", "BOOL", lambda rng: rng.choice(["true", "false"])),
    ("s", "STRING", None),
    ("day", "DATE", lambda rng: f"date('{date_text(rng)}')"),
    ("ts", "TIMESTAMP", lambda rng: f"timestamp('{timestamp_text(rng)}')"),
    ("ts_ms", "TIMESTAMP_MS",
     lambda rng: f"cast(timestamp('{timestamp_text(rng, 3)}'), 'TIMESTAMP_MS')"),
    ("ts_ns", "TIMESTAMP_NS",
     lambda rng: f"cast(timestamp('{timestamp_text(rng)}'), 'TIMESTAMP_NS')"),
    ("ts_s", "TIMESTAMP_SEC",
     lambda rng: f"cast(timestamp('{timestamp_text(rng, 0)}'), 'TIMESTAMP_SEC')"),
    ("ts_tz", "TIMESTAMP_TZ",
     lambda rng: f"cast(timestamp('{timestamp_text(rng)}'), 'TIMESTAMP_TZ')"),
    ("span", "INTERVAL", lambda rng: f"cast('{interval_text(rng)}', 'INTERVAL')"),
    ("raw", "BLOB", lambda rng: f"cast({cypher_string(text_value(rng))}, 'BLOB')"),
    ("li", "INT64[]", list_of(lambda rng: str(rng.randint(-10**12, 10**12)))),
    ("ld", "DOUBLE[]", list_of(double_text)),
    ("lf", "FLOAT[3]", list_of(lambda rng: str(rng.randint(-64, 64) / 4), 3, 3, nulls=False)),
    ("lb", "BOOL[]", list_of(lambda rng: rng.choice(["true", "false"]))),
    ("ls", "STRING[]", None),
    ("ldays", "DATE[]", list_of(lambda rng: f"date('{date_text(rng)}')")),
    ("lts", "TIMESTAMP[]", list_of(lambda rng: f"timestamp('{timestamp_text(rng)}')")),
    ("lspan", "INTERVAL[]", list_of(lambda rng: f"cast('{interval_text(rng)}', 'INTERVAL')")),
    ("mp", "MAP(STRING, INT64)", map_of(lambda rng: str(rng.randint(-10**12, 10**12)))),
    ("st", "STRUCT(a INT64, b STRING, c DOUBLE, d BOOL)",
     lambda rng: "{a: %d, b: %s, c: %s, d: %s}" % (
         rng.randint(-1000, 1000), cypher_string(rng.choice(["x", "y z", "w,v", ""])),
         double_text(rng), rng.choice(["true", "false"]))),
]

NAMES = ["id"] + [name for name, _, _ in COLUMNS]
EVERY_QUERY = "MATCH (e:Every) RETURN " + ", ".join(f"e.{n}" for n in NAMES) + " ORDER BY e.id"
LINK_QUERY = ("MATCH (a:Every)-[l:Link]->(b:Every) RETURN a.id, b.id, l.w, l.tags, l.at "
              "ORDER BY a.id, b.id, l.w")
PLAIN_QUERY = "MATCH (a:Every)-[:Plain]->(b:Every) RETURN a.id, b.id ORDER BY a.id, b.id"
EMPTY_QUERIES = ["MATCH (n:Empty) RETURN count(*)", "MATCH ()-[r:Never]->() RETURN count(*)"]


def fill(conn, seed, rows=24):
    rng = random.Random(seed)
    conn.query("CREATE NODE TABLE Every(id INT64, "
               + ", ".join(f"{name} {kind}" for name, kind, _ in COLUMNS) + ", PRIMARY KEY(id))")
    conn.query("CREATE NODE TABLE Empty(id STRING, x INT8, l DATE[], PRIMARY KEY(id))")
    conn.query("CREATE REL TABLE Link(FROM Every TO Every, w DOUBLE, tags STRING[], at DATE)")
    conn.query("CREATE REL TABLE Plain(FROM Every TO Every)")
    conn.query("CREATE REL TABLE Never(FROM Every TO Empty, n INT64)")
    conn.query("BEGIN TRANSACTION")
    for key in range(rows):
        items, params = [f"id: {key}"], {}
        for name, _, make in COLUMNS:
            if rng.random() < 0.2:
                continue  # a Null
            if name == "s":
                params["s"] = text_value(rng)
                items.append("s: $s")
            elif name == "ls":
                params["ls"] = [None if rng.random() < 0.2 else text_value(rng)
                                for _ in range(rng.randint(0, 4))]
                items.append("ls: $ls")
            else:
                items.append(f"{name}: {make(rng)}")
        conn.execute("CREATE (:Every {" + ", ".join(items) + "})", params)
    for _ in range(rows):
        a, b = rng.randrange(rows), rng.randrange(rows)
        params = {"a": a, "b": b, "w": None if rng.random() < 0.2 else rng.randint(-99, 99) / 4,
                  "tags": [text_value(rng) for _ in range(rng.randint(0, 3))]}
        at = "NULL" if rng.random() < 0.2 else f"date('{date_text(rng)}')"
        conn.execute("MATCH (a:Every {id: $a}), (b:Every {id: $b}) "
                     f"CREATE (a)-[:Link {{w: $w, tags: $tags, at: {at}}}]->(b)", params)
        if rng.random() < 0.5:
            conn.execute("MATCH (a:Every {id: $a}), (b:Every {id: $b}) CREATE (a)-[:Plain]->(b)",
                         {"a": a, "b": b})
    conn.query("COMMIT")


def snapshot(conn):
    return {query: conn.query(query).get_all()
            for query in [EVERY_QUERY, LINK_QUERY, PLAIN_QUERY] + EMPTY_QUERIES}


def csv_field(value):
    """A top-level STRING field as CSV reads it back: trimmed, and Null when it
    reads as a null word."""
    if not isinstance(value, str):
        return value
    trimmed = value.strip(" \t\r\n")
    return None if trimmed.lower() == "null" else trimmed


def as_csv_reads(tables):
    out = dict(tables)
    s = NAMES.index("s")
    out[EVERY_QUERY] = [row[:s] + [csv_field(row[s])] + row[s + 1:] for row in tables[EVERY_QUERY]]
    return out


def same(a, b):
    """Equal value of the same kind, all the way down (-0.0 is not 0.0)."""
    if type(a) is not type(b):
        return False
    if isinstance(a, float):
        return repr(a) == repr(b)
    if isinstance(a, (list, tuple)):
        return len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))
    if isinstance(a, dict):
        return a.keys() == b.keys() and all(same(a[k], b[k]) for k in a)
    return a == b


def differences(want, got):
    found = []
    for query, rows in want.items():
        if len(rows) != len(got[query]):
            found.append(f"{query}: {len(rows)} rows, got {len(got[query])}")
            continue
        for w, g in zip(rows, got[query]):
            for i, (x, y) in enumerate(zip(w, g)):
                if not same(x, y):
                    found.append(f"{query} row {w[0]} column {i}: {x!r} came back as {y!r}")
    return found


@pytest.mark.parametrize("seed", [1, 2, 3])
@pytest.mark.parametrize("file_format", ["csv", "parquet"])
def test_every_table_comes_back_value_for_value(tmp_path, file_format, seed):
    db = ruvo.Database(str(tmp_path / "source"))
    conn = ruvo.Connection(db)
    fill(conn, seed)
    before = snapshot(conn)
    export = tmp_path / "export"
    conn.query(f"EXPORT DATABASE '{export}' (FORMAT='{file_format}')")
    db.close()

    want = as_csv_reads(before) if file_format == "csv" else before
    target = str(tmp_path / "target")
    db = ruvo.Database(target)
    conn = ruvo.Connection(db)
    conn.query(f"IMPORT DATABASE '{export}'")
    assert differences(want, snapshot(conn)) == []
    db.close()
    db = ruvo.Database(target)
    assert differences(want, snapshot(ruvo.Connection(db))) == []
    db.close()


def test_a_column_of_only_nulls_and_an_empty_table_import_from_parquet(tmp_path):
    db = ruvo.Database(str(tmp_path / "source"))
    conn = ruvo.Connection(db)
    conn.query("CREATE NODE TABLE T(id INT64, x INT8, PRIMARY KEY(id))")
    conn.query("CREATE NODE TABLE E(id INT64, PRIMARY KEY(id))")
    conn.query("CREATE REL TABLE R(FROM E TO E, w DOUBLE)")
    conn.query("CREATE (:T {id: 1})")
    conn.query(f"EXPORT DATABASE '{tmp_path / 'e'}' (FORMAT='parquet')")
    db.close()
    db = ruvo.Database(str(tmp_path / "target"))
    conn = ruvo.Connection(db)
    conn.query(f"IMPORT DATABASE '{tmp_path / 'e'}'")
    assert conn.query("MATCH (t:T) RETURN t.id, t.x").get_all() == [[1, None]]
    assert conn.query("MATCH (e:E) RETURN count(*)").get_all() == [[0]]
    db.close()


def test_export_names_a_struct_column_by_its_declared_type(tmp_path):
    db = ruvo.Database(str(tmp_path / "db"))
    conn = ruvo.Connection(db)
    conn.query("CREATE NODE TABLE T(id INT64, st STRUCT(a INT64, b STRING), PRIMARY KEY(id))")
    conn.query(f"EXPORT DATABASE '{tmp_path / 'e'}'")
    assert "  st STRUCT(a INT64, b STRING),\n" in (tmp_path / "e" / "schema.cypher").read_text()
    db.close()


# Nestings of a scalar type T, each a declared type and a maker of a value
# from a maker of T values (literals, or Python values for parameters).
NESTINGS = [
    ("list_of_lists", "{t}[][]",
     lambda item, rng: [[item(rng) for _ in range(rng.randint(0, 2))] for _ in range(rng.randint(0, 3))]),
    ("struct_with_list", "STRUCT(a {t}[], b {t})",
     lambda item, rng: {"a": [item(rng) for _ in range(rng.randint(0, 3))], "b": item(rng)}),
    ("struct_with_struct_and_map", "STRUCT(s STRUCT(x {t}), m MAP(STRING, {t}))",
     lambda item, rng: {"s": {"x": item(rng)},
                        "m": {k: item(rng) for k in rng.sample(["a", "b", "c"], rng.randint(1, 3))}}),
    ("list_of_structs", "STRUCT(x {t}, y {t}[])[]",
     lambda item, rng: [{"x": item(rng), "y": [item(rng)]} for _ in range(rng.randint(0, 3))]),
    ("map_of_lists", "MAP(STRING, {t}[])",
     lambda item, rng: {k: [item(rng) for _ in range(rng.randint(0, 2))]
                        for k in rng.sample(["a", "b", "c"], rng.randint(1, 3))}),
]

# Kinds a Python parameter carries, with the Python value of a random one.
PARAMETER_KINDS = {
    "INT64": lambda rng: rng.randint(-2**63 + 1, 2**63 - 1),
    "DOUBLE": lambda rng: rng.randint(-4000, 4000) / 8,
    "BOOL": lambda rng: rng.random() < 0.5,
    "STRING": text_value,
}


def literal_of(value):
    """The Cypher text of a nested value whose leaves are literal texts."""
    if isinstance(value, list):
        return "[" + ", ".join(literal_of(v) for v in value) + "]"
    if isinstance(value, dict):
        return "{" + ", ".join(f"{k}: {literal_of(v)}" for k, v in value.items()) + "}"
    return value


def nested_columns():
    """(column name, declared type, scalar type name) for every nesting of
    every scalar type of COLUMNS."""
    out = []
    for name, kind, _ in COLUMNS:
        if "[" in kind or "(" in kind:
            continue
        for nesting, pattern, _ in NESTINGS:
            out.append((f"{name}_{nesting}", pattern.format(t=kind), name, nesting))
    return out


NESTED = nested_columns()
NESTED_QUERY = ("MATCH (n:{t}) RETURN n.id, " + ", ".join(f"n.{c}" for c, _, _, _ in NESTED)
                + " ORDER BY n.id")


def fill_nested(conn, seed, rows=10):
    """Row 0 all Null, row 1 every list empty where it may be; the rest
    random, a quarter of the cells Null. Leaves of the kinds a parameter
    carries travel as Python dicts and lists on half the rows."""
    rng = random.Random(seed)
    makers = {name: make for name, _, make in COLUMNS}
    makers["s"] = lambda rng: cypher_string(text_value(rng))
    builders = {nesting: build for nesting, _, build in NESTINGS}
    kinds = {name: kind for name, kind, _ in COLUMNS}
    conn.query("CREATE NODE TABLE Nested(id INT64, "
               + ", ".join(f"{c} {t}" for c, t, _, _ in NESTED) + ", PRIMARY KEY(id))")
    conn.query("CREATE NODE TABLE NestedEmpty(id INT64, "
               + ", ".join(f"{c} {t}" for c, t, _, _ in NESTED) + ", PRIMARY KEY(id))")
    conn.query("CREATE (:Nested {id: 0})")
    empties = {"list_of_lists": "[]", "struct_with_list": "{a: [], b: NULL}",
               "list_of_structs": "[]", "map_of_lists": "{a: []}",
               "struct_with_struct_and_map": "{s: {x: NULL}, m: {a: NULL}}"}
    conn.query("CREATE (:Nested {id: 1, "
               + ", ".join(f"{c}: {empties[n]}" for c, _, _, n in NESTED) + "})")
    for key in range(2, rows):
        as_parameters = key % 2 == 0
        items, params = [f"id: {key}"], {}
        for column, _, scalar, nesting in NESTED:
            if rng.random() < 0.25:
                continue
            kind = kinds[scalar]
            if as_parameters and kind in PARAMETER_KINDS:
                params[column] = builders[nesting](PARAMETER_KINDS[kind], rng)
                items.append(f"{column}: ${column}")
            else:
                items.append(f"{column}: {literal_of(builders[nesting](makers[scalar], rng))}")
        conn.execute("CREATE (:Nested {" + ", ".join(items) + "})", params)


def nested_rows(conn, table="Nested"):
    return conn.query(NESTED_QUERY.format(t=table)).get_all()


def nested_differences(want, got):
    if len(want) != len(got):
        return [f"{len(want)} rows, got {len(got)}"]
    return [f"row {w[0]} column {NESTED[i - 1][0]}: {x!r} came back as {y!r}"
            for w, g in zip(want, got) for i, (x, y) in enumerate(zip(w, g)) if not same(x, y)]


def test_nested_writes_read_back_as_written(tmp_path):
    db = ruvo.Database(str(tmp_path / "db"))
    conn = ruvo.Connection(db)
    fill_nested(conn, 7)
    rows = nested_rows(conn)
    # Every cell of row 1 holds an empty list or a Null inside.
    assert all(cell is not None for cell in rows[1]), rows[1]
    assert all(cell is None for cell in rows[0][1:]), rows[0]
    db.close()
    db = ruvo.Database(str(tmp_path / "db"))
    assert nested_differences(rows, nested_rows(ruvo.Connection(db))) == []
    db.close()


@pytest.mark.parametrize("road", ["export", "copy"])
@pytest.mark.parametrize("file_format", ["csv", "parquet"])
def test_every_nesting_comes_back_value_for_value(tmp_path, file_format, road):
    db = ruvo.Database(str(tmp_path / "source"))
    conn = ruvo.Connection(db)
    fill_nested(conn, 11)
    before = {table: nested_rows(conn, table) for table in ["Nested", "NestedEmpty"]}
    target = str(tmp_path / "target")
    if road == "export":
        conn.query(f"EXPORT DATABASE '{tmp_path / 'export'}' (FORMAT='{file_format}')")
        db.close()
        db = ruvo.Database(target)
        conn = ruvo.Connection(db)
        conn.query(f"IMPORT DATABASE '{tmp_path / 'export'}'")
    else:
        files = {}
        for table in before:
            files[table] = tmp_path / f"{table}.{file_format}"
            conn.query(f"COPY ({NESTED_QUERY.format(t=table)}) TO '{files[table]}'"
                       + (" (HEADER true)" if file_format == "csv" else ""))
        db.close()
        db = ruvo.Database(target)
        conn = ruvo.Connection(db)
        for table in before:
            conn.query(f"CREATE NODE TABLE {table}(id INT64, "
                       + ", ".join(f"{c} {t}" for c, t, _, _ in NESTED) + ", PRIMARY KEY(id))")
            conn.query(f"COPY {table} FROM '{files[table]}'"
                       + (" (HEADER true)" if file_format == "csv" else ""))
    for table, rows in before.items():
        assert nested_differences(rows, nested_rows(conn, table)) == [], table
    db.close()
    db = ruvo.Database(target)
    conn = ruvo.Connection(db)
    for table, rows in before.items():
        assert nested_differences(rows, nested_rows(conn, table)) == [], table
    db.close()
