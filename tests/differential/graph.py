"""Seeded random graphs, loaded both into ruvo and into sqlite3.

Two node tables (Person, City) and two relationship tables (KNOWS between
people, LIVES_IN from a person to a city). Keys are sparse INT64 values,
never row offsets; properties hold Nulls; KNOWS holds parallel edges,
self-loops, 2-cycles and a hub; some nodes have no edge at all."""

import datetime
import json

NAMES = ["Ada", "Bo", "Cy", "Dee", "Ed", "O'Neil", "ann", "Zoë", "Bob", "Eve"]
CITIES = ["Lyon", "Oslo", "Rome", "Kyiv", "Lima", "Nice"]
DOUBLES = [-2.5, -0.75, 0.0, 0.5, 1.25, 3.0, 7.5, 12.125, 40.0, 99.5]

# (table, [(column, ruvo type, kind)]) with the key first; kind drives the
# comparison of values (see compare.py).
NODE_TABLES = {
    "Person": [("id", "INT64", "int"), ("name", "STRING", "str"), ("age", "INT64", "int"),
               ("score", "DOUBLE", "float"), ("active", "BOOL", "bool"),
               ("born", "DATE", "date"), ("nums", "INT64[]", "list")],
    "City": [("id", "INT64", "int"), ("name", "STRING", "str"), ("pop", "INT64", "int")],
}
REL_TABLES = {
    "KNOWS": ("Person", "Person", [("since", "INT64", "int"), ("w", "DOUBLE", "float")]),
    "LIVES_IN": ("Person", "City", [("since", "INT64", "int")]),
}


def maybe(rng, value, null_share=0.15):
    return None if rng.random() < null_share else value


def person_row(rng, key):
    born = datetime.date(1950, 1, 1) + datetime.timedelta(days=rng.randrange(0, 25000))
    return {"id": key, "name": maybe(rng, rng.choice(NAMES)),
            "age": maybe(rng, rng.randrange(-3, 90)),
            "score": maybe(rng, rng.choice(DOUBLES)),
            "active": maybe(rng, rng.random() < 0.5),
            "born": maybe(rng, born.isoformat()),
            "nums": maybe(rng, [rng.randrange(-5, 10) for _ in range(rng.randrange(0, 4))])}


def city_row(rng, key):
    return {"id": key, "name": maybe(rng, rng.choice(CITIES)),
            "pop": maybe(rng, rng.randrange(0, 5000))}


def knows_props(rng):
    return {"since": maybe(rng, rng.randrange(1990, 2025)), "w": maybe(rng, rng.choice(DOUBLES))}


def lives_props(rng):
    return {"since": maybe(rng, rng.randrange(1990, 2025))}


def generate(rng):
    """{'Person': [row], 'City': [row], 'KNOWS': [(src, dst, props)], 'LIVES_IN': [...]}."""
    keys = rng.sample(range(-40, 4000), rng.randrange(6, 26))
    people = [person_row(rng, k) for k in keys]
    cities = [city_row(rng, k) for k in rng.sample(range(100, 900), rng.randrange(2, 7))]
    ids = [p["id"] for p in people]
    isolated = set(rng.sample(ids, max(1, len(ids) // 6)))
    linked = [k for k in ids if k not in isolated] or ids[:1]
    knows = []
    for _ in range(int(len(linked) * rng.uniform(0.5, 2.0))):
        knows.append((rng.choice(linked), rng.choice(linked), knows_props(rng)))
    hub = rng.choice(linked)
    for other in rng.sample(linked, min(len(linked), 6)):
        knows.append((hub, other, knows_props(rng)) if rng.random() < 0.6
                     else (other, hub, knows_props(rng)))
    a, b = rng.choice(linked), rng.choice(linked)
    knows += [(a, a, knows_props(rng)), (a, b, knows_props(rng)), (b, a, knows_props(rng)),
              (a, b, knows_props(rng))]
    lives = []
    for key in linked:
        for _ in range(rng.choice([0, 1, 1, 2])):
            lives.append((key, rng.choice(cities)["id"], lives_props(rng)))
    return {"Person": people, "City": cities, "KNOWS": knows, "LIVES_IN": lives}


# ruvo side -------------------------------------------------------------------

def ddl():
    out = []
    for table, columns in NODE_TABLES.items():
        cols = ", ".join(f"{c} {t}" for c, t, _ in columns)
        out.append(f"CREATE NODE TABLE {table}({cols}, PRIMARY KEY(id))")
    for table, (src, dst, columns) in REL_TABLES.items():
        cols = "".join(f", {c} {t}" for c, t, _ in columns)
        out.append(f"CREATE REL TABLE {table}(FROM {src} TO {dst}{cols})")
    return out


def cypher_literal(value, kind):
    if value is None:
        return "NULL"
    if kind == "date":
        return f"date('{value}')"
    if kind == "bool":
        return "true" if value else "false"
    if kind == "str":
        return "'" + value.replace("\\", "\\\\").replace("'", "\\'") + "'"
    if kind == "list":
        return "[" + ", ".join(str(v) for v in value) + "]"
    return repr(value)


def kinds_of(columns):
    return {c: k for c, _, k in columns}


def property_map(row, columns, skip_nulls=True):
    kinds = kinds_of(columns)
    items = [f"{c}: {cypher_literal(v, kinds[c])}" for c, v in row.items()
             if not (skip_nulls and v is None)]
    return "{" + ", ".join(items) + "}" if items else ""


def create_node_statement(table, row):
    return f"CREATE (:{table} {property_map(row, NODE_TABLES[table])})"


def create_edge_statement(table, src, dst, props):
    src_table, dst_table, columns = REL_TABLES[table]
    body = property_map(props, columns)
    return (f"MATCH (a:{src_table} {{id: {src}}}), (b:{dst_table} {{id: {dst}}}) "
            f"CREATE (a)-[:{table}{' ' + body if body else ''}]->(b)")


def load_ruvo(connection, graph):
    for statement in ddl():
        connection.query(statement)
    for table in NODE_TABLES:
        for row in graph[table]:
            connection.query(create_node_statement(table, row))
    for table in REL_TABLES:
        for src, dst, props in graph[table]:
            connection.query(create_edge_statement(table, src, dst, props))


# sqlite side -----------------------------------------------------------------

def sql_value(value, kind):
    if value is None:
        return None
    if kind == "list":
        return json.dumps(value)
    if kind == "bool":
        return int(value)
    return value


def load_sqlite(db, graph):
    for table, columns in NODE_TABLES.items():
        cols = ", ".join(c for c, _, _ in columns)
        db.execute(f"CREATE TABLE {table}({cols}, PRIMARY KEY(id))")
        marks = ", ".join("?" for _ in columns)
        db.executemany(f"INSERT INTO {table} VALUES ({marks})",
                       [[sql_value(r[c], k) for c, _, k in columns] for r in graph[table]])
    for table, (_, _, columns) in REL_TABLES.items():
        cols = "".join(f", {c}" for c, _, _ in columns)
        db.execute(f"CREATE TABLE {table}(eid INTEGER PRIMARY KEY, src, dst{cols})")
        marks = ", ".join("?" for _ in range(len(columns) + 2))
        db.executemany(f"INSERT INTO {table}(src, dst{cols}) VALUES ({marks})",
                       [[s, d] + [sql_value(p.get(c), k) for c, _, k in columns]
                        for s, d, p in graph[table]])
