"""Random write statements, each with its effect on the sqlite3 side.

A write is (tags, Cypher text, apply) where apply(db) performs the same
change on the reference. Keys are chosen against the reference's current
state, so that both sides see the same rows."""

import graph
from queries import node_var, predicate


def keys(db, table):
    return [r[0] for r in db.execute(f"SELECT id FROM {table} ORDER BY id")]


def fresh_key(rng, db, table):
    used = set(keys(db, table))
    while True:
        k = rng.randrange(-60, 6000)
        if k not in used:
            return k


def selected(db, froms, pred_sql, what):
    return [r[0] for r in db.execute(f"SELECT {what} FROM {froms} WHERE {pred_sql}")]


def ids_list(ids):
    return "(" + ", ".join(str(i) for i in ids) + ")"


def create_node(rng, db):
    if rng.random() < 0.7:
        row = graph.person_row(rng, fresh_key(rng, db, "Person"))
        table = "Person"
    else:
        row = graph.city_row(rng, fresh_key(rng, db, "City"))
        table = "City"
    columns = graph.NODE_TABLES[table]

    def apply(db):
        db.execute(f"INSERT INTO {table} VALUES ({', '.join('?' for _ in columns)})",
                   [graph.sql_value(row[c], k) for c, _, k in columns])
    return {"write_create_node"}, graph.create_node_statement(table, row), apply


def insert_edge(db, table, src, dst, props):
    columns = graph.REL_TABLES[table][2]
    names = "".join(f", {c}" for c, _, _ in columns)
    db.execute(f"INSERT INTO {table}(src, dst{names}) VALUES ({', '.join('?' for _ in range(len(columns) + 2))})",
               [src, dst] + [graph.sql_value(props.get(c), k) for c, _, k in columns])


def create_edge(rng, db):
    people = keys(db, "Person")
    if rng.random() < 0.7 or not keys(db, "City"):
        table, src, dst, props = "KNOWS", rng.choice(people), rng.choice(people), graph.knows_props(rng)
    else:
        table, src, dst, props = ("LIVES_IN", rng.choice(people), rng.choice(keys(db, "City")),
                                  graph.lives_props(rng))
    return ({"write_create_edge"}, graph.create_edge_statement(table, src, dst, props),
            lambda db: insert_edge(db, table, src, dst, props))


def create_path(rng, db):
    a, b = fresh_key(rng, db, "Person"), None
    while b is None or b == a:
        b = fresh_key(rng, db, "Person")
    since = rng.randrange(1990, 2025)
    text = (f"CREATE (x:Person {{id: {a}, age: {since % 50}}})-[:KNOWS {{since: {since}}}]->"
            f"(y:Person {{id: {b}}})")

    def apply(db):
        db.execute("INSERT INTO Person(id, age) VALUES (?, ?)", [a, since % 50])
        db.execute("INSERT INTO Person(id) VALUES (?)", [b])
        insert_edge(db, "KNOWS", a, b, {"since": since})
    return {"write_create_pattern"}, text, apply


def merge_node(rng, db):
    existing = keys(db, "City")
    key = rng.choice(existing) if existing and rng.random() < 0.5 else fresh_key(rng, db, "City")
    pop = rng.randrange(0, 100)
    text = f"MERGE (c:City {{id: {key}}}) ON CREATE SET c.name = 'New' ON MATCH SET c.pop = {pop}"

    def apply(db):
        if db.execute("SELECT 1 FROM City WHERE id = ?", [key]).fetchone():
            db.execute("UPDATE City SET pop = ? WHERE id = ?", [pop, key])
        else:
            db.execute("INSERT INTO City(id, name) VALUES (?, 'New')", [key])
    return {"write_merge_node"}, text, apply


def merge_edge(rng, db):
    people = keys(db, "Person")
    src, dst = rng.choice(people), rng.choice(people)
    text = f"MATCH (a:Person {{id: {src}}}), (b:Person {{id: {dst}}}) MERGE (a)-[:KNOWS]->(b)"

    def apply(db):
        if not db.execute("SELECT 1 FROM KNOWS WHERE src = ? AND dst = ?", [src, dst]).fetchone():
            insert_edge(db, "KNOWS", src, dst, {})
    return {"write_merge_edge"}, text, apply


SETS = [  # (Cypher right side, SQL right side, tag)
    ("p.age + 1", "age + 1", "write_set_computed"),
    ("'Renamed'", "'Renamed'", "write_set_node"),
    ("NULL", "NULL", "write_set_null"),
    ("2.75", "2.75", "write_set_node"),
    ("date('2011-05-06')", "'2011-05-06'", "write_set_node"),
    ("[7, 8]", "'[7, 8]'", "write_set_node"),
    ("false", "0", "write_set_node"),
]
SET_COLUMNS = {"p.age + 1": "age", "'Renamed'": "name", "NULL": None, "2.75": "score",
               "date('2011-05-06')": "born", "[7, 8]": "nums", "false": "active"}


def set_node(rng, db):
    value, sql_value, tag = rng.choice(SETS)
    column = SET_COLUMNS[value] or rng.choice(["age", "name", "score", "born", "nums"])
    tags = {tag}
    pred = predicate(rng, [node_var("p", "Person")], tags)
    text = f"MATCH (p:Person) WHERE {pred.cy} SET p.{column} = {value}"

    def apply(db):
        ids = selected(db, "Person AS p", pred.sql, "p.id")
        db.execute(f"UPDATE Person SET {column} = {sql_value} WHERE id IN {ids_list(ids)}")
    return tags, text, apply


def edge_pred(rng):
    tags = set()
    pred = predicate(rng, [node_var("a", "Person"), node_var("b", "Person")], tags)
    return tags, pred


def set_edge(rng, db):
    tags, pred = edge_pred(rng)
    since = rng.randrange(1900, 1990)
    text = f"MATCH (a:Person)-[e:KNOWS]->(b:Person) WHERE {pred.cy} SET e.since = {since}"

    def apply(db):
        ids = selected(db, "KNOWS AS e JOIN Person AS a ON a.id = e.src JOIN Person AS b ON b.id = e.dst",
                       pred.sql, "e.eid")
        db.execute(f"UPDATE KNOWS SET since = {since} WHERE eid IN {ids_list(ids)}")
    return tags | {"write_set_edge"}, text, apply


def delete_edge(rng, db):
    tags, pred = edge_pred(rng)
    text = f"MATCH (a:Person)-[e:KNOWS]->(b:Person) WHERE {pred.cy} DELETE e"

    def apply(db):
        ids = selected(db, "KNOWS AS e JOIN Person AS a ON a.id = e.src JOIN Person AS b ON b.id = e.dst",
                       pred.sql, "e.eid")
        db.execute(f"DELETE FROM KNOWS WHERE eid IN {ids_list(ids)}")
    return tags | {"write_delete_edge"}, text, apply


def detach_delete(rng, db):
    chosen = rng.sample(keys(db, "Person"), min(2, len(keys(db, "Person"))))
    text = f"MATCH (p:Person) WHERE p.id IN [{', '.join(map(str, chosen))}] DETACH DELETE p"

    def apply(db):
        for table in graph.REL_TABLES:
            db.execute(f"DELETE FROM {table} WHERE src IN {ids_list(chosen)} OR dst IN {ids_list(chosen)}")
        db.execute(f"DELETE FROM Person WHERE id IN {ids_list(chosen)}")
    return {"write_detach_delete"}, text, apply


def delete_node(rng, db):
    free = [r[0] for r in db.execute(
        "SELECT id FROM Person WHERE id NOT IN (SELECT src FROM KNOWS UNION SELECT dst FROM KNOWS "
        "UNION SELECT src FROM LIVES_IN)")]
    if not free:
        return create_node(rng, db)
    key = rng.choice(free)
    text = f"MATCH (p:Person) WHERE p.id = {key} DELETE p"
    return {"write_delete_node"}, text, lambda db: db.execute("DELETE FROM Person WHERE id = ?", [key])


WRITES = [create_node, create_edge, create_path, merge_node, merge_edge, set_node, set_node,
          set_edge, delete_edge, detach_delete, delete_node]


def generate(rng, db):
    return rng.choice(WRITES)(rng, db)


def state_queries():
    """(name, Cypher, SQL, kinds) reading back every table whole."""
    out = []
    for table, columns in graph.NODE_TABLES.items():
        out.append((table, f"MATCH (n:{table}) RETURN " + ", ".join(f"n.{c}" for c, _, _ in columns),
                    f"SELECT {', '.join(c for c, _, _ in columns)} FROM {table}",
                    [k for _, _, k in columns]))
    for table, (src, dst, columns) in graph.REL_TABLES.items():
        props = [c for c, _, _ in columns]
        out.append((table, f"MATCH (a:{src})-[e:{table}]->(b:{dst}) RETURN a.id, b.id"
                    + "".join(f", e.{c}" for c in props),
                    f"SELECT e.src, e.dst{''.join(', e.' + c for c in props)} FROM {table} AS e",
                    ["int", "int"] + [k for _, _, k in columns]))
    return out
