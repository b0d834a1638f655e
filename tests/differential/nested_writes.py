"""Writes of maps, structs and nested lists into columns of declared nested
types, of the right kinds and of wrong ones, by literals and by Python
parameters, through CREATE, SET and UNWIND, each checked against what a
plain-Python model says the column stores: the value made the column's type
all the way down (integers widened where the type says DOUBLE, a struct's
fields in declared order with the ones left out Null, a dict written to a
map column a map of its keys), or a refusal that stores nothing. The table
is read back after every write, then again after a close and a reopen, and
so are the map functions over its map column, row by row and grouped."""

import random

import ruvo

INT, STR, DBL = ("INT64",), ("STRING",), ("DOUBLE",)

# Column name and declared type: a scalar as a one-tuple, ("list", item),
# ("struct", ((name, type), ...)) or ("map", key, value).
COLUMNS = [
    ("m", ("map", STR, INT)),
    ("md", ("map", STR, ("list", DBL))),
    ("s", ("struct", (("a", INT), ("b", STR)))),
    ("sl", ("struct", (("a", ("list", INT)), ("b", STR), ("c", ("struct", (("x", DBL),)))))),
    ("ll", ("list", ("list", INT))),
    ("ls", ("list", ("struct", (("k", STR), ("v", DBL))))),
    ("ml", ("list", ("map", STR, STR))),
]

WORDS = ["x", "a,b", "it's", "[y]", "{z}", "k=v", "a: b", "", " pad ", "null"]
MAP_KEYS = ["a", "b", "c"]


def type_text(t):
    if t[0] == "list":
        return type_text(t[1]) + "[]"
    if t[0] == "map":
        return f"MAP({type_text(t[1])}, {type_text(t[2])})"
    if t[0] == "struct":
        return "STRUCT(" + ", ".join(f"{n} {type_text(f)}" for n, f in t[1]) + ")"
    return t[0]


def cypher_string(text):
    return "'" + text.replace("\\", "\\\\").replace("'", "\\'") + "'"


class Val:
    """A value three ways: its Cypher literal, the Python parameter that
    stands for it, and what the column reads back (None: refused)."""

    def __init__(self, literal, param, stored):
        self.literal, self.param, self.stored = literal, param, stored


NULL = Val("NULL", None, None)


def right(rng, t, depth=0):
    if t == INT:
        n = rng.randint(-10**6, 10**6)
        return Val(str(n), n, n)
    if t == DBL:
        if rng.random() < 0.4:
            n = rng.randint(-100, 100)  # an integer where a DOUBLE is declared
            return Val(str(n), n, float(n))
        x = rng.randint(-400, 400) / 8
        return Val(repr(x), x, x)
    if t == STR:
        w = rng.choice(WORDS)
        return Val(cypher_string(w), w, w)
    if t[0] == "list":
        items = [NULL if rng.random() < 0.15 else right(rng, t[1], depth + 1)
                 for _ in range(rng.randint(0, 3))]
        return Val("[" + ", ".join(i.literal for i in items) + "]", [i.param for i in items],
                   [i.stored for i in items])
    if t[0] == "struct":
        chosen = [(n, NULL if rng.random() < 0.15 else right(rng, f, depth + 1))
                  for n, f in t[1] if rng.random() < 0.8] or [(t[1][0][0], right(rng, t[1][0][1]))]
        rng.shuffle(chosen)
        given = dict(chosen)
        return Val("{" + ", ".join(f"{n}: {v.literal}" for n, v in chosen) + "}",
                   {n: v.param for n, v in chosen},
                   {n: given[n].stored if n in given else None for n, _ in t[1]})
    keys = rng.sample(MAP_KEYS, rng.randint(1, len(MAP_KEYS)))
    entries = [(k, NULL if rng.random() < 0.15 else right(rng, t[2], depth + 1)) for k in keys]
    return Val("{" + ", ".join(f"{k}: {v.literal}" for k, v in entries) + "}",
               {k: v.param for k, v in entries}, {k: v.stored for k, v in entries})


def wrong(rng, t):
    """A value the column must refuse: somewhere inside, a part of a kind
    its declared type cannot take."""
    if t == INT:
        return rng.choice([Val("'7'", "7", None), Val("2.5", 2.5, None), Val("[1]", [1], None)])
    if t == DBL:
        return rng.choice([Val("'x'", "x", None), Val("[0.5]", [0.5], None)])
    if t == STR:
        return rng.choice([Val("7", 7, None), Val("['x']", ["x"], None)])
    if t[0] == "list":
        if rng.random() < 0.3:
            return Val("5", 5, None)
        items = [right(rng, t[1]) for _ in range(rng.randint(0, 2))]
        items.insert(rng.randint(0, len(items)), wrong(rng, t[1]))
        return Val("[" + ", ".join(i.literal for i in items) + "]", [i.param for i in items], None)
    if t[0] == "struct":
        fields = [(n, right(rng, f)) for n, f in t[1]]
        if rng.random() < 0.3:
            fields.append(("zz", Val("1", 1, None)))  # a field the type does not declare
        else:
            i = rng.randrange(len(fields))
            fields[i] = (fields[i][0], wrong(rng, t[1][i][1]))
        return Val("{" + ", ".join(f"{n}: {v.literal}" for n, v in fields) + "}",
                   {n: v.param for n, v in fields}, None)
    if rng.random() < 0.2:
        return Val("5", 5, None)
    entries = [(k, right(rng, t[2])) for k in rng.sample(MAP_KEYS, rng.randint(1, 3))]
    entries[-1] = (entries[-1][0], wrong(rng, t[2]))
    return Val("{" + ", ".join(f"{k}: {v.literal}" for k, v in entries) + "}",
               {k: v.param for k, v in entries}, None)


ROADS = ["create_literal", "create_param", "set_literal", "set_param", "unwind_param"]


def statement(road, key, column, value):
    """(set-up statement or None, statement, parameters)."""
    if road == "create_literal":
        return None, f"CREATE (:Nest {{id: {key}, {column}: {value.literal}}})", None
    if road == "create_param":
        return None, f"CREATE (:Nest {{id: $k, {column}: $v}})", {"k": key, "v": value.param}
    setup = f"CREATE (:Nest {{id: {key}}})"
    if road == "set_literal":
        return setup, f"MATCH (n:Nest) WHERE n.id = {key} SET n.{column} = {value.literal}", None
    if road == "set_param":
        return setup, f"MATCH (n:Nest) WHERE n.id = $k SET n.{column} = $v", {"k": key,
                                                                              "v": value.param}
    return None, f"UNWIND $rows AS r CREATE (:Nest {{id: r.id, {column}: r.v}})", {
        "rows": [{"id": key, "v": value.param}]}


def same(a, b):
    """Equal, and of the same Python type all the way down."""
    if type(a) is not type(b):
        return False
    if isinstance(a, list):
        return len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))
    if isinstance(a, dict):
        return a.keys() == b.keys() and all(same(a[k], b[k]) for k in a)
    return a == b


READ = "MATCH (n:Nest) RETURN n.id, " + ", ".join(f"n.{c}" for c, _ in COLUMNS) + " ORDER BY n.id"


# The map functions over the map column, row by row and on the aggregate's
# road (grouped by every read), where the column travels as one array.
MAP_READS = ("n.id, map_keys(n.m), map_values(n.m), size(n.m), n.m['a'], "
             "map_extract(n.m, 'b') IS NULL")
MAP_READ = f"MATCH (n:Nest) WHERE n.m IS NOT NULL AND n.m['b'] IS NOT NULL RETURN {MAP_READS}"
MAP_READ_GROUPED = MAP_READ + ", count(*)"


def model_map_rows(model, grouped):
    rows = []
    for k in sorted(model):
        m = model[k].get("m")
        if m is None or m.get("b") is None:
            continue
        rows.append([k, list(m), list(m.values()), len(m), m.get("a"), False]
                    + ([1] if grouped else []))
    return rows


def map_differences(model, conn, where):
    found = []
    for text, grouped in ((MAP_READ, False), (MAP_READ_GROUPED, True)):
        want = model_map_rows(model, grouped)
        try:
            got = sorted(conn.query(text).get_all())
        except RuntimeError as e:
            return [f"{where}: {text}: {e}"]
        if len(want) != len(got):
            found.append(f"{where}: {text}: {len(want)} rows, got {len(got)}")
        else:
            found += [f"{where}: {text}: {w!r} came back as {g!r}"
                      for w, g in zip(want, got) if not same(w, g)]
    return found


def model_rows(model):
    return [[k] + [model[k].get(c) for c, _ in COLUMNS] for k in sorted(model)]


def differences(model, rows, where):
    want = model_rows(model)
    if len(want) != len(rows):
        return [f"{where}: {len(want)} rows, got {len(rows)}"]
    return [f"{where}: row {w[0]}: {w!r} came back as {g!r}"
            for w, g in zip(want, rows) if not same(w, g)]


def run_seed(seed, folder, writes=30):
    """The faults one seed finds: a list of texts, empty when none."""
    rng = random.Random(seed)
    db = ruvo.Database(folder)
    conn = ruvo.Connection(db)
    conn.query("CREATE NODE TABLE Nest(id INT64, "
               + ", ".join(f"{c} {type_text(t)}" for c, t in COLUMNS) + ", PRIMARY KEY(id))")
    model, found = {}, []
    for key in range(writes):
        column, t = rng.choice(COLUMNS)
        value = right(rng, t) if rng.random() < 0.6 else wrong(rng, t)
        road = rng.choice(ROADS)
        setup, text, params = statement(road, key, column, value)
        if setup:
            conn.query(setup)
            model[key] = {}
        try:
            conn.execute(text, params) if params else conn.query(text)
            error = None
        except RuntimeError as e:
            error = str(e)
        case = f"seed {seed} {road} {column} {type_text(t)} {value.literal}"
        if value.stored is None and value.literal != "NULL":
            if error is None:
                found.append(f"{case}: accepted a value of a wrong kind")
            elif "type mismatch" in error and f"column '{column}' of table 'Nest'" not in error:
                found.append(f"{case}: refusal names no column: {error}")
        elif error is not None:
            found.append(f"{case}: refused: {error}")
        else:
            model.setdefault(key, {})[column] = value.stored
        try:
            rows = conn.query(READ).get_all()
        except RuntimeError as e:
            found.append(f"{case}: the table no longer reads: {e}")
            break
        found += differences(model, rows, case)
        found += map_differences(model, conn, case)
        if found:
            break
    db.close()
    if not found:
        db = ruvo.Database(folder)
        conn = ruvo.Connection(db)
        found += differences(model, conn.query(READ).get_all(), f"seed {seed} after a reopen")
        found += map_differences(model, conn, f"seed {seed} after a reopen")
        db.close()
    return found
