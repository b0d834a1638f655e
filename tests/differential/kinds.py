"""Values of every kind, checked against plain Python.

A table Num holds a column of each integer width, signed or not (UINT128
included), FLOAT and DOUBLE (NaN and infinities among them), INTERVAL,
INT64[] and a STRUCT; its rows are drawn per seed. Python is the reference:
its integers are exact at every width and compare exactly with floats, as
the engine's numbers do. The rules the reference follows:

  - a comparison with a NaN is false ("<>" true), a Null drops the row;
  - ORDER BY, min and max order numbers by value with NaN after every
    number; intervals by months, then days, then microseconds; lists
    element by element, a prefix first; structs field by field;
  - DISTINCT and GROUP BY make one group of all NaNs;
  - integer arithmetic is exact, an Int64 result beyond its range or an
    unsigned one below zero or beyond its kind refuses the statement; a
    FLOAT or DOUBLE operand makes it binary64 arithmetic.

Each generator class is a function from (rng, rows) to a Query whose
`reference` computes the expected rows."""

import math
import random
import struct

from queries import Query

INT_COLUMNS = {  # column: (type, values)
    "i8": ("INT8", [-128, -3, -1, 0, 1, 9, 127]),
    "i16": ("INT16", [-32768, -300, -1, 0, 9, 300, 32767]),
    "i32": ("INT32", [-2 ** 31, -70000, -1, 0, 9, 70000, 2 ** 31 - 1]),
    "i64": ("INT64", [-2 ** 63, -2 ** 53 - 1, -5, 0, 9, 2 ** 53 + 1, 2 ** 63 - 1]),
    "u8": ("UINT8", [0, 1, 9, 200, 255]),
    "u16": ("UINT16", [0, 9, 300, 65535]),
    "u32": ("UINT32", [0, 9, 70000, 2 ** 32 - 1]),
    "u64": ("UINT64", [0, 9, 2 ** 53 + 1, 2 ** 63, 2 ** 64 - 1]),
    "u128": ("UINT128", [0, 5, 2 ** 64, 10 ** 23, 2 ** 127, 2 ** 128 - 1]),
}
NAN = float("nan")
INF = float("inf")
FLOAT_COLUMNS = {  # every FLOAT value is exact in 32 bits
    "f": ("FLOAT", [-2.5, 0.0, 0.25, 9.0, 9.5, 2.0 ** 100, -INF, NAN]),
    "d": ("DOUBLE", [-2.5, 0.0, 9.0, 9.5, 2.0 ** 64, 1e300, 2.0 ** 127, INF, NAN]),
}
NUMBER_COLUMNS = {**INT_COLUMNS, **FLOAT_COLUMNS}
UNSIGNED = {"u8", "u16", "u32", "u64", "u128"}
BOUNDS = {"i64": (-2 ** 63, 2 ** 63 - 1), "u64": (0, 2 ** 64 - 1), "u128": (0, 2 ** 128 - 1)}
KIND_NAMES = {"i64": "Int64", "u64": "UInt64", "u128": "UInt128"}
OTHER_COLUMNS = {"iv": "INTERVAL", "l": "INT64[]", "s": "STRUCT(a INT64, b STRING)"}

MICROS_PER = {"to_days": None, "to_months": None, "to_hours": 3600 * 10 ** 6,
              "to_minutes": 60 * 10 ** 6}


# -- the table ---------------------------------------------------------------

def interval_of(function, n):
    """(months, days, micros) of to_days(n) and the like."""
    if function == "to_months":
        return (n, 0, 0)
    if function == "to_days":
        return (0, n, 0)
    return (0, 0, n * MICROS_PER[function])


def generate(rng, n_rows=None):
    rows = []
    for key in rng.sample(range(1, 500), n_rows or rng.randrange(5, 13)):
        row = {"id": key}
        for column, (_, values) in NUMBER_COLUMNS.items():
            row[column] = None if rng.random() < 0.15 else rng.choice(values)
        if rng.random() < 0.15:
            row["iv"] = None
        else:
            function = rng.choice(list(MICROS_PER))
            n = rng.randrange(0, 40)
            row["iv"] = (function, n)
        row["l"] = None if rng.random() < 0.15 else [rng.randrange(-3, 4)
                                                     for _ in range(rng.randrange(0, 3))]
        row["s"] = None if rng.random() < 0.15 else {"a": rng.randrange(-2, 3),
                                                     "b": rng.choice("xyz")}
        rows.append(row)
    return rows


def number_literal(value, column):
    if isinstance(value, float):
        if math.isnan(value):
            return "0.0/0.0"
        if math.isinf(value):
            return "1.0/0.0" if value > 0 else "-1.0/0.0"
        mantissa, _, exponent = repr(value).partition("e")
        if "." not in mantissa:
            mantissa += ".0"
        return mantissa + (f"e{int(exponent)}" if exponent else "")
    if column in ("u64", "u128") or value < -2 ** 62:
        return f"cast('{value}', '{NUMBER_COLUMNS[column][0]}')"
    return str(value)


def create_statement(row):
    items = [f"id: {row['id']}"]
    for column in NUMBER_COLUMNS:
        if row[column] is not None:
            items.append(f"{column}: {number_literal(row[column], column)}")
    if row["iv"] is not None:
        items.append(f"iv: {row['iv'][0]}({row['iv'][1]})")
    if row["l"] is not None:
        items.append(f"l: [{', '.join(str(x) for x in row['l'])}]")
    if row["s"] is not None:
        items.append(f"s: {{a: {row['s']['a']}, b: '{row['s']['b']}'}}")
    return "CREATE (:Num {" + ", ".join(items) + "})"


def ddl():
    columns = [f"{c} {t}" for c, (t, _) in NUMBER_COLUMNS.items()]
    columns += [f"{c} {t}" for c, t in OTHER_COLUMNS.items()]
    return f"CREATE NODE TABLE Num(id INT64, {', '.join(columns)}, PRIMARY KEY(id))"


def load(connection, rows):
    connection.query(ddl())
    for row in rows:
        connection.query(create_statement(row))


def cell(row, column):
    """A row's value as the engine gives it back."""
    v = row[column]
    if v is None:
        return None
    if column == "iv":
        return interval_of(*v)
    if column == "f":
        return struct.unpack("f", struct.pack("f", v))[0]
    return v


# -- the reference's order and equality ---------------------------------------

def order_key(value):
    """The total order of ORDER BY, min and max over one column's values
    (not Null): NaN after every number."""
    if isinstance(value, float) and math.isnan(value):
        return (1, 0)
    if isinstance(value, dict):
        return (0, tuple((k, v) for k, v in value.items()))
    if isinstance(value, list):
        return (0, tuple(value))
    return (0, value)


def group_key(value):
    if isinstance(value, float) and math.isnan(value):
        return "NaN"
    if isinstance(value, (list, dict)):
        return repr(value)
    return value


def compare(a, op, b):
    """The comparison operators over two numbers (not Null)."""
    if op in ("=", "<>"):
        equal = a == b  # Python compares int and float exactly; NaN equals nothing
        return equal if op == "=" else not equal
    return {"<": a < b, "<=": a <= b, ">": a > b, ">=": a >= b}[op]


# -- generator classes -------------------------------------------------------

OPS = ["<", "<=", ">", ">=", "=", "<>"]
LITERALS = [("-1", -1), ("0", 0), ("9", 9), ("10", 10), ("9007199254740993", 2 ** 53 + 1),
            ("9.0", 9.0), ("9.5", 9.5), ("-0.5", -0.5), ("1.0e30", 1e30),
            ("18446744073709551616.0", 2.0 ** 64)]


def operand(rng):
    """A column, or a literal of the other family of numbers."""
    if rng.random() < 0.7:
        column = rng.choice(list(NUMBER_COLUMNS))
        return f"n.{column}", (lambda row, c=column: cell(row, c)), column
    text, value = rng.choice(LITERALS)
    return text, (lambda row, v=value: v), "literal"


def number_compare(rng, rows):
    """WHERE a op b over two numbers of any kinds."""
    (a_cy, a, a_kind), (b_cy, b, b_kind) = operand(rng), operand(rng)
    op = rng.choice(OPS)
    tags = {"kinds_compare", f"kinds_compare_{a_kind}_{b_kind}"}
    want = [(row["id"],) for row in rows
            if a(row) is not None and b(row) is not None and compare(a(row), op, b(row))]
    if any(isinstance(x(row), float) and math.isnan(x(row)) for row in rows for x in (a, b)):
        tags.add("kinds_nan")
    return Query(f"MATCH (n:Num) WHERE {a_cy} {op} {b_cy} RETURN n.id", "", ["int"], False,
                 tags), want


def number_join(rng, rows):
    """Two rows whose numbers of two kinds are equal (or ordered): a join on
    keys of different kinds."""
    x, y = rng.choice(list(NUMBER_COLUMNS)), rng.choice(list(NUMBER_COLUMNS))
    op = rng.choice(["=", "=", "<"])
    want = [(r["id"], s["id"]) for r in rows for s in rows
            if cell(r, x) is not None and cell(s, y) is not None
            and compare(cell(r, x), op, cell(s, y))]
    return Query(f"MATCH (a:Num), (b:Num) WHERE a.{x} {op} b.{y} RETURN a.id, b.id", "",
                 ["int", "int"], False, {"kinds_join", f"kinds_join_{x}_{y}"}), want


def result_kind(x, y):
    """The kind of an integer result: UInt128, UInt64 or Int64."""
    if "u128" in (x, y):
        return "u128"
    if "u64" in (x, y):
        return "u64"
    return "i64"


def number_arithmetic(rng, rows):
    """RETURN a op b over two number columns: exact integers, or binary64
    numbers beside a FLOAT or DOUBLE. Unsigned 64- and 128-bit columns meet
    unsigned ones only (a negative one beside them is refused)."""
    x = rng.choice(list(NUMBER_COLUMNS))
    if x in ("u64", "u128"):
        y = rng.choice(sorted(UNSIGNED | set(FLOAT_COLUMNS)))
    else:
        y = rng.choice([c for c in NUMBER_COLUMNS if c not in ("u64", "u128")
                        and not (x == "f" and c == "f")])
    if rng.random() < 0.5:
        x, y = y, x
    op = rng.choice(["+", "-", "*"])
    floats = x in FLOAT_COLUMNS or y in FLOAT_COLUMNS
    tags = {"kinds_arithmetic", f"kinds_arithmetic_{x}_{y}", "kinds_float" if floats else "kinds_int"}
    kind = result_kind(x, y)
    names = {"+": "addition", "-": "subtraction", "*": "multiplication"}
    want, refusal = [], ""
    for row in rows:
        a, b = cell(row, x), cell(row, y)
        if a is None or b is None:
            want.append((row["id"], None))
            continue
        if floats:
            a, b = float(a), float(b)
        r = a + b if op == "+" else a - b if op == "-" else a * b
        if not floats:
            lo, hi = BOUNDS[kind]
            if r < lo or r > hi:
                what = "subtraction underflow" if r < 0 and kind != "i64" else f"{names[op]} overflow"
                refusal = refusal or f"Execute error: {KIND_NAMES[kind]} {what}"
        want.append((row["id"], normal(r)))
    query = Query(f"MATCH (n:Num) RETURN n.id, n.{x} {op} n.{y}", "", ["int", "float"], False, tags,
                  refusal=refusal)
    return query, want


SORTABLE = {**{c: "number" for c in NUMBER_COLUMNS}, "iv": "interval", "l": "list", "s": "struct"}


def sorted_rows(rows, column, descending):
    """Rows by the column then the id: Nulls last ascending, first descending
    (a stable sort keeps the id order among equal values either way)."""
    present = sorted((r for r in rows if cell(r, column) is not None), key=lambda r: r["id"])
    nulls = sorted((r for r in rows if cell(r, column) is None), key=lambda r: r["id"])
    present.sort(key=lambda r: order_key(cell(r, column)), reverse=descending)
    return nulls + present if descending else present + nulls


def kinds_order(rng, rows):
    """ORDER BY a column of any kind, with or without LIMIT."""
    column = rng.choice(list(SORTABLE))
    tag = f"kinds_order_{SORTABLE[column]}"
    descending = rng.random() < 0.5
    limit = rng.choice([None, None, 1, 3])
    text = (f"MATCH (n:Num) RETURN n.id ORDER BY n.{column}{' DESC' if descending else ''}, n.id"
            + (f" LIMIT {limit}" if limit else ""))
    want = [(r["id"],) for r in sorted_rows(rows, column, descending)][:limit]
    tags = {"kinds_order", tag, "kinds_order_limit" if limit else "kinds_order_all"}
    return Query(text, "", ["int"], True, tags), want


def kinds_extremes(rng, rows):
    """min and max of a column of any kind."""
    column = rng.choice(list(SORTABLE))
    kind = "float" if column in NUMBER_COLUMNS else "any"
    values = [cell(r, column) for r in rows if cell(r, column) is not None]
    want = [(min(values, key=order_key) if values else None,
             max(values, key=order_key) if values else None)]
    tags = {"kinds_extremes", f"kinds_extremes_{SORTABLE[column]}"}
    return Query(f"MATCH (n:Num) RETURN min(n.{column}), max(n.{column})", "", [kind, kind], False,
                 tags), [tuple(normal(v) for v in want[0])]


def kinds_groups(rng, rows):
    """DISTINCT, GROUP BY with count(*), or count(DISTINCT) over a column."""
    column = rng.choice(list(NUMBER_COLUMNS) + ["iv", "l", "s"])
    shape = rng.choice(["distinct", "group", "count_distinct"])
    groups = {}
    for r in rows:
        v = cell(r, column)
        groups.setdefault(group_key(v), [v, 0])[1] += 1
    tags = {"kinds_groups", f"kinds_groups_{shape}", f"kinds_groups_{SORTABLE[column]}"}
    if shape == "distinct":
        want = [(normal(v),) for v, _ in groups.values()]
        return Query(f"MATCH (n:Num) RETURN DISTINCT n.{column}", "", ["any"], False, tags), want
    if shape == "group":
        want = [(normal(v), n) for v, n in groups.values()]
        return Query(f"MATCH (n:Num) RETURN n.{column}, count(*)", "", ["any", "int"], False,
                     tags), want
    want = [(sum(1 for k in groups if k is not None),)]
    return Query(f"MATCH (n:Num) RETURN count(DISTINCT n.{column})", "", ["int"], False, tags), want


def interval_compare(rng, rows):
    """An interval column against a literal one."""
    function = rng.choice(["to_days", "to_months", "to_hours"])
    n = rng.randrange(0, 40)
    bound = interval_of(function, n)
    op = rng.choice(OPS)
    want = [(r["id"],) for r in rows
            if cell(r, "iv") is not None and compare(cell(r, "iv"), op, bound)]
    return Query(f"MATCH (n:Num) WHERE n.iv {op} {function}({n}) RETURN n.id", "", ["int"], False,
                 {"kinds_compare_interval"}), want


def map_lookup(rng, rows):
    """m['key'] of a map literal or a map_creation over a row's values, a
    missing key Null."""
    a, b = rng.sample(list(NUMBER_COLUMNS), 2)
    key = rng.choice(["a", "b", "zz"])
    if rng.random() < 0.5:
        made, tag = f"{{a: n.{a}, b: n.{b}}}", "kinds_map_lookup_literal"
    else:
        # One column twice: the values of one map are of one kind.
        b = a
        made, tag = f"map_creation('a', n.{a}, 'b', n.{a})", "kinds_map_lookup_created"
    source = {"a": a, "b": b}.get(key)
    want = [(r["id"], normal(cell(r, source)) if source else None) for r in rows]
    return Query(f"MATCH (n:Num) WITH n, {made} AS m RETURN n.id, m['{key}']", "",
                 ["int", "float"], False, {"kinds_map_lookup", tag}), want


def normal(value):
    """A reference cell as compare.scalar leaves an engine cell."""
    if isinstance(value, float) and math.isnan(value):
        return "NaN"
    if isinstance(value, list):
        return tuple(value)
    return value


CLASSES = [number_compare, number_join, number_arithmetic, kinds_order, kinds_extremes,
           kinds_groups, interval_compare, map_lookup]


def generate_query(rng, rows):
    """One query of a class drawn at random, and its expected rows."""
    return rng.choice(CLASSES)(rng, rows)


def check(sides, seed, report, count, case, rows, phase=""):
    """`count` generated queries over the Num table, each against Python."""
    rng = random.Random(f"kinds {seed} {phase} {count}")
    for _ in range(count):
        query, want = generate_query(rng, rows)
        report({"start": query.cypher})
        found = sides.difference(query, lambda q, want=want: want)
        report(case(seed, "query", query.tags, query.cypher, "(python)", found))
