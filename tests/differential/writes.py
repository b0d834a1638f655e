"""Random write statements, each with its effect on the sqlite3 side.

A write is (tags, Cypher text, apply) where apply(db) performs the same
change on the reference; a write with RETURN adds the kinds of its result
columns, and its apply gives the rows the statement must return. Keys are
chosen against the reference's current state, so that both sides see the
same rows."""

import atexit
import math
import shutil
import tempfile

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
    return ({"write_create_node"}, graph.create_node_statement(table, row),
            lambda db: create_node_rows(db, table, row))


def insert_edge(db, table, src, dst, props):
    columns = graph.REL_TABLES[table][2]
    names = "".join(f", {c}" for c, _, _ in columns)
    marks = ", ".join("?" for _ in range(len(columns) + 2))
    db.execute(f"INSERT INTO {table}(src, dst{names}) VALUES ({marks})",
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


def merge_path(rng, db):
    """A MERGE of a path from a matched node to a keyed node that may be new."""
    src = rng.choice(keys(db, "Person"))
    existing = keys(db, "Person")
    dst = rng.choice(existing) if rng.random() < 0.5 else fresh_key(rng, db, "Person")
    since = rng.choice([2001, 2002])
    text = (f"MATCH (a:Person {{id: {src}}}) "
            f"MERGE (a)-[:KNOWS {{since: {since}}}]->(b:Person {{id: {dst}}})")

    def apply(db):
        if not db.execute("SELECT 1 FROM Person WHERE id = ?", [dst]).fetchone():
            db.execute("INSERT INTO Person(id) VALUES (?)", [dst])
        if not db.execute("SELECT 1 FROM KNOWS WHERE src = ? AND dst = ? AND since = ?",
                          [src, dst, since]).fetchone():
            insert_edge(db, "KNOWS", src, dst, {"since": since})
    return {"write_merge_path"}, text, apply


SETS = [  # (Cypher right side, SQL right side, tag)
    ("p.age + 1", "age + 1", "write_set_computed"),
    ("'Renamed'", "'Renamed'", "write_set_node"),
    ("NULL", "NULL", "write_set_null"),
    ("2.75", "2.75", "write_set_node"),
    ("date('2011-05-06')", "'2011-05-06'", "write_set_node"),
    ("[7, 8]", "'[7, 8]'", "write_set_node"),
    ("false", "0", "write_set_node"),
    ("CASE WHEN p.age > 30 THEN p.age ELSE 0.5 END", "CASE WHEN age > 30 THEN age ELSE 0.5 END",
     "write_set_case"),
]
SET_COLUMNS = {"p.age + 1": "age", "'Renamed'": "name", "NULL": None, "2.75": "score",
               "date('2011-05-06')": "born", "[7, 8]": "nums", "false": "active",
               "CASE WHEN p.age > 30 THEN p.age ELSE 0.5 END": "score"}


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


def set_from_other(rng, db):
    """SET of a person's property from the node it reaches by one edge.

    Only persons with exactly one such edge are set, and on KNOWS no set
    person is read by another row (its property differs, or it is no row's
    far end), so that the order of the rows does not decide the answer."""
    table = rng.choice(["KNOWS", "LIVES_IN"])
    far = graph.REL_TABLES[table][1]
    value, sql_value, column = rng.choice(
        [("q.age", "q.age", "age"), ("q.age * 0.5", "q.age * 0.5", "score"),
         ("coalesce(q.name, p.name)", "coalesce(q.name, p.name)", "name"),
         ("e.since - 2000", "e.since - 2000", "age")]
        if far == "Person" else
        [("q.name", "q.name", "name"), ("q.pop % 90", "q.pop % 90", "age"),
         ("CASE WHEN q.pop IS NULL THEN p.age ELSE e.since END",
          "CASE WHEN q.pop IS NULL THEN p.age ELSE e.since END", "age")])
    single = [r[0] for r in db.execute(
        f"SELECT src FROM {table} GROUP BY src HAVING count(*) = 1 ORDER BY src")]
    chosen = rng.sample(single, min(len(single), rng.randrange(1, 6)))
    if far == "Person" and f"q.{column}" in value:
        ends = {r[0] for r in db.execute(
            f"SELECT dst FROM {table} WHERE src IN {ids_list(chosen)}")}
        chosen = [k for k in chosen if k not in ends]
    text = (f"MATCH (p:Person)-[e:{table}]->(q:{far}) WHERE p.id IN [{', '.join(map(str, chosen))}] "
            f"SET p.{column} = {value}")

    def apply(db):
        # Evaluated against the state before the statement, as every set
        # person reads no row another row sets.
        rows = db.execute(
            f"SELECT p.id, {sql_value} FROM Person AS p JOIN {table} AS e ON e.src = p.id "
            f"JOIN {far} AS q ON q.id = e.dst WHERE p.id IN {ids_list(chosen)}").fetchall()
        db.executemany(f"UPDATE Person SET {column} = ? WHERE id = ?", [(v, k) for k, v in rows])
    return {"write_set_from_other", f"write_set_from_{far.lower()}"}, text, apply


def set_accumulating(rng, db):
    """Every row adds the far person's age: the rows of one person add up."""
    tags = {"write_set_accumulating"}
    pred = predicate(rng, [node_var("p", "Person")], tags)
    text = f"MATCH (p:Person)-[:KNOWS]->(q:Person) WHERE {pred.cy} SET p.score = p.score + q.age"

    def apply(db):
        ids = selected(db, "Person AS p", pred.sql, "p.id")
        # A Null anywhere in the sum makes it Null, whatever the order.
        db.execute(
            "UPDATE Person SET score = score + (SELECT CASE WHEN count(q.age) = count(*) "
            "THEN sum(q.age) END FROM KNOWS AS e JOIN Person AS q ON q.id = e.dst "
            f"WHERE e.src = Person.id) WHERE id IN {ids_list(ids)} "
            "AND id IN (SELECT src FROM KNOWS)")
    return tags, text, apply


def edge_pred(rng):
    tags = set()
    pred = predicate(rng, [node_var("a", "Person"), node_var("b", "Person")], tags)
    return tags, pred


def selected_edges(db, pred):
    """The ids of the KNOWS edges whose ends a and b meet the predicate."""
    return selected(db, "KNOWS AS e JOIN Person AS a ON a.id = e.src JOIN Person AS b ON b.id = e.dst",
                    pred.sql, "e.eid")


def set_edge(rng, db):
    tags, pred = edge_pred(rng)
    since = rng.randrange(1900, 1990)
    text = f"MATCH (a:Person)-[e:KNOWS]->(b:Person) WHERE {pred.cy} SET e.since = {since}"

    def apply(db):
        ids = selected_edges(db, pred)
        db.execute(f"UPDATE KNOWS SET since = {since} WHERE eid IN {ids_list(ids)}")
    return tags | {"write_set_edge"}, text, apply


def delete_edge(rng, db):
    tags, pred = edge_pred(rng)
    text = f"MATCH (a:Person)-[e:KNOWS]->(b:Person) WHERE {pred.cy} DELETE e"

    def apply(db):
        ids = selected_edges(db, pred)
        db.execute(f"DELETE FROM KNOWS WHERE eid IN {ids_list(ids)}")
    return tags | {"write_delete_edge"}, text, apply


def detach_delete_persons(db, chosen):
    """The model of DETACH DELETE of the persons keyed `chosen`: only the
    ends that are persons go (a city may have a deleted person's id)."""
    for table, (src, dst, _) in graph.REL_TABLES.items():
        ends = [end for end, ends_at in (("src", src), ("dst", dst)) if ends_at == "Person"]
        db.execute(f"DELETE FROM {table} WHERE "
                   + " OR ".join(f"{end} IN {ids_list(chosen)}" for end in ends))
    db.execute(f"DELETE FROM Person WHERE id IN {ids_list(chosen)}")


def detach_delete(rng, db):
    chosen = rng.sample(keys(db, "Person"), min(2, len(keys(db, "Person"))))
    text = f"MATCH (p:Person) WHERE p.id IN [{', '.join(map(str, chosen))}] DETACH DELETE p"

    def apply(db):
        detach_delete_persons(db, chosen)
    return {"write_detach_delete"}, text, apply


def detach_delete_many(rng, db):
    """Persons chosen by a condition on their key, often many at once, among
    them ends of the same relationships and people of some city; after a
    read that has laid out the lists of both directions, or without one."""
    modulus = rng.choice([2, 3, 5])
    rest = rng.randrange(modulus)
    walked = rng.random() < 0.5
    text = f"MATCH (p:Person) WHERE p.id % {modulus} = {rest} DETACH DELETE p"
    if walked:
        text = ("MATCH (x:Person)-[k:KNOWS]-(y:Person) WITH count(k) AS c "
                f"MATCH (p:Person) WHERE p.id % {modulus} = {rest} DETACH DELETE p")

    def apply(db):
        # The remainder of a negative key is negative on both sides.
        chosen = [k for k in keys(db, "Person") if int(math.fmod(k, modulus)) == rest]
        detach_delete_persons(db, chosen)
    return {"write_detach_delete_many"}, text, apply


def detach_delete_recreate(rng, db):
    """Persons chosen by a condition on their key deleted with their
    relationships, and a person created again under each of those keys in
    the same statement: the keys belong to the new rows, the old rows and
    their relationships stay gone, through a rollback and a reopen too."""
    modulus = rng.choice([2, 3, 4])
    rest = rng.randrange(modulus)
    text = (f"MATCH (p:Person) WHERE p.id % {modulus} = {rest} WITH p, p.id AS k "
            "DETACH DELETE p CREATE (:Person {id: k, age: k * 3 + 1})")

    def apply(db):
        chosen = [k for k in keys(db, "Person") if int(math.fmod(k, modulus)) == rest]
        detach_delete_persons(db, chosen)
        for k in chosen:
            db.execute("INSERT INTO Person(id, age) VALUES (?, ?)", [k, k * 3 + 1])
    return {"write_detach_delete_recreate"}, text, apply


def delete_node(rng, db):
    free = [r[0] for r in db.execute(
        "SELECT id FROM Person WHERE id NOT IN (SELECT src FROM KNOWS UNION SELECT dst FROM KNOWS "
        "UNION SELECT src FROM LIVES_IN)")]
    if not free:
        return create_node(rng, db)
    key = rng.choice(free)
    text = f"MATCH (p:Person) WHERE p.id = {key} DELETE p"
    return {"write_delete_node"}, text, lambda db: db.execute("DELETE FROM Person WHERE id = ?", [key])


def unwind_create(rng, db):
    first = fresh_key(rng, db, "Person")
    while any(k in keys(db, "Person") for k in range(first, first + 3)):
        first = fresh_key(rng, db, "Person")
    text = f"UNWIND range({first}, {first + 2}) AS i CREATE (:Person {{id: i, age: i % 7}})"

    def apply(db):
        db.executemany("INSERT INTO Person(id, age) VALUES (?, ?)",
                       [(i, i - 7 * int(i / 7)) for i in range(first, first + 3)])
    return {"write_unwind_create"}, text, apply


class WithParams(str):
    """A statement's text, with the parameters it names."""

    def __new__(cls, text, params):
        made = super().__new__(cls, text)
        made.params = params
        return made


# Values a batch row may hold per Person column (a column may also be left out).
BATCH_VALUES = {
    "name": [None, "Ada", "", "O'Neil", "Zoë"],
    "age": [None, -3, 0, 41],
    "score": [None, -2.5, 0.0, 12.125],
    "active": [None, True, False],
    "born": [None, "1950-01-01", "1999-12-31", "2014-02-28"],
    "nums": [None, [], [0], [-5, 9], [3, 3, 3]],
}


def unwind_rows_create(rng, db):
    """The batch-load road: UNWIND $rows AS r CREATE over dicts whose first
    rows may hold Nulls or empty lists, or lack keys."""
    tags = {"write_unwind_rows"}
    used = set(keys(db, "Person"))
    rows = []
    for _ in range(rng.randrange(1, 5)):
        key = fresh_key(rng, db, "Person")
        while key in used:
            key = fresh_key(rng, db, "Person")
        used.add(key)
        row = {"id": key}
        for column, values in BATCH_VALUES.items():
            if rng.random() < 0.75:
                row[column] = rng.choice(values)
        rows.append(row)
    first = rows[0]
    if len(first) < len(BATCH_VALUES) + 1 or None in first.values() or first.get("nums") == []:
        tags.add("write_unwind_rows_sparse_first")
    text = WithParams("UNWIND $rows AS r CREATE (:Person {id: r.id, name: r.name, age: r.age, "
                      "score: r.score, active: r.active, born: date(r.born), nums: r.nums})",
                      {"rows": rows})

    def apply(db):
        columns = [c for c, _, _ in graph.NODE_TABLES["Person"]]
        for row in rows:
            create_node_rows(db, "Person", {c: row.get(c) for c in columns})
    return tags, text, apply


def set_many(rng, db):
    tags = {"write_set_many"}
    pred = predicate(rng, [node_var("p", "Person")], tags)
    text = f"MATCH (p:Person) WHERE {pred.cy} SET p.score = p.age * 0.5, p.active = p.age > 30"

    def apply(db):
        ids = selected(db, "Person AS p", pred.sql, "p.id")
        db.execute(f"UPDATE Person SET score = age * 0.5, active = age > 30 WHERE id IN {ids_list(ids)}")
    return tags, text, apply


def with_set(rng, db):
    tags = {"write_with_set"}
    age = rng.randrange(0, 80)
    text = f"MATCH (p:Person) WITH p WHERE p.age > {age} SET p.name = 'Old'"
    return tags, text, lambda db: db.execute("UPDATE Person SET name = 'Old' WHERE age > ?", [age])


def merge_node_counting(rng, db):
    existing = keys(db, "City")
    key = rng.choice(existing) if existing and rng.random() < 0.7 else fresh_key(rng, db, "City")
    text = f"MERGE (c:City {{id: {key}}}) ON MATCH SET c.pop = c.pop + 1"

    def apply(db):
        if db.execute("SELECT 1 FROM City WHERE id = ?", [key]).fetchone():
            db.execute("UPDATE City SET pop = pop + 1 WHERE id = ?", [key])
        else:
            db.execute("INSERT INTO City(id) VALUES (?)", [key])
    return {"write_merge_node_computed"}, text, apply


def merge_edge_set(rng, db):
    people = keys(db, "Person")
    src, dst = rng.choice(people), rng.choice(people)
    since, w = rng.randrange(1990, 2025), rng.choice([0.5, 2.0])
    text = (f"MATCH (a:Person {{id: {src}}}), (b:Person {{id: {dst}}}) MERGE (a)-[e:KNOWS]->(b) "
            f"ON CREATE SET e.since = {since} ON MATCH SET e.w = {w}")

    def apply(db):
        if db.execute("SELECT 1 FROM KNOWS WHERE src = ? AND dst = ?", [src, dst]).fetchone():
            db.execute("UPDATE KNOWS SET w = ? WHERE src = ? AND dst = ?", [w, src, dst])
        else:
            insert_edge(db, "KNOWS", src, dst, {"since": since})
    parallel = db.execute("SELECT count(*) > 1 FROM KNOWS WHERE src = ? AND dst = ?",
                          [src, dst]).fetchone()[0]
    return {"write_merge_edge_set"} | ({"write_merge_parallel"} if parallel else set()), text, apply


def create_returning(rng, db):
    row = graph.person_row(rng, fresh_key(rng, db, "Person"))
    text = graph.create_node_statement("Person", row).replace("(:Person", "(n:Person") + \
        " RETURN n.id, n.name, n.age"

    def apply(db):
        create_node_rows(db, "Person", row)
        return [(row["id"], row["name"], row["age"])]
    return {"write_return_create"}, text, apply, ["int", "str", "int"]


def create_node_rows(db, table, row):
    columns = graph.NODE_TABLES[table]
    db.execute(f"INSERT INTO {table} VALUES ({', '.join('?' for _ in columns)})",
               [graph.sql_value(row[c], k) for c, _, k in columns])


def merge_returning(rng, db):
    existing = keys(db, "City")
    key = rng.choice(existing) if existing and rng.random() < 0.5 else fresh_key(rng, db, "City")
    text = f"MERGE (c:City {{id: {key}}}) ON CREATE SET c.name = 'New' RETURN c.id, c.name, c.pop"

    def apply(db):
        if not db.execute("SELECT 1 FROM City WHERE id = ?", [key]).fetchone():
            db.execute("INSERT INTO City(id, name) VALUES (?, 'New')", [key])
        return db.execute("SELECT id, name, pop FROM City WHERE id = ?", [key]).fetchall()
    return {"write_return_merge"}, text, apply, ["int", "str", "int"]


def set_returning(rng, db):
    tags = {"write_return_set"}
    pred = predicate(rng, [node_var("p", "Person")], tags)
    whole = rng.random() < 0.3
    if whole:
        tags.add("write_return_node")
    text = (f"MATCH (p:Person) WHERE {pred.cy} SET p.age = p.age + 1 RETURN "
            + ("p" if whole else "p.id, p.age"))

    def apply(db):
        ids = selected(db, "Person AS p", pred.sql, "p.id")
        db.execute(f"UPDATE Person SET age = age + 1 WHERE id IN {ids_list(ids)}")
        columns = ", ".join(c for c, _, _ in graph.NODE_TABLES["Person"]) if whole else "id, age"
        return db.execute(f"SELECT {columns} FROM Person WHERE id IN {ids_list(ids)}").fetchall()
    return tags, text, apply, ["node:Person"] if whole else ["int", "int"]


def create_edge_returning(rng, db):
    people = keys(db, "Person")
    src, dst, since = rng.choice(people), rng.choice(people), rng.randrange(1990, 2025)
    text = (f"MATCH (a:Person {{id: {src}}}), (b:Person {{id: {dst}}}) "
            f"CREATE (a)-[e:KNOWS {{since: {since}}}]->(b) RETURN e.since, b.id")

    def apply(db):
        insert_edge(db, "KNOWS", src, dst, {"since": since})
        return [(since, dst)]
    return {"write_return_create_edge"}, text, apply, ["int", "int"]


# Names that exercise the quoting of CSV fields and of list items.
AWKWARD_NAMES = ["C:\\dir, file", 'q"uote', "a,b", "back\\slash", "line\nfeed", "[x]", "{y}",
                 "k=v", "a:b", "", " pad ", "null", "NULL", "tab\there", '"', "\\"]
_copy_dir = []


def copy_dir():
    if not _copy_dir:
        _copy_dir.append(tempfile.mkdtemp(prefix="ruvo-differential-"))
        atexit.register(shutil.rmtree, _copy_dir[0], True)
    return _copy_dir[0]


def csv_text(value):
    """A top-level text field as a CSV file reads it back: trimmed, and Null
    when it reads as a null word."""
    if value is None:
        return None
    trimmed = value.strip(" \t\r\n")
    return None if trimmed.lower() == "null" else trimmed


def copy_round_trip(rng, db):
    """A person written to a CSV file by COPY TO and loaded by COPY FROM with
    the defaults: awkward text, lists that are empty or hold Nulls."""
    row = graph.person_row(rng, fresh_key(rng, db, "Person"))
    row["name"] = rng.choice(AWKWARD_NAMES + [None])
    row["nums"] = rng.choice([None, [], [None], [1, None, 3], [rng.randrange(-5, 10)]])
    columns = graph.NODE_TABLES["Person"]

    def literal(value, kind):
        if kind == "list" and value is not None:
            return "[" + ", ".join("NULL" if v is None else str(v) for v in value) + "]"
        if kind == "str" and value is not None:
            return "'" + value.replace("\\", "\\\\").replace("'", "\\'").replace("\n", "\\n") \
                .replace("\t", "\\t") + "'"
        return graph.cypher_literal(value, kind)
    path = f"{copy_dir()}/person_{row['id']}_{rng.randrange(10**9)}.csv"
    items = ", ".join(f"{literal(row[c], k)} AS {c}" for c, _, k in columns)
    text = f"COPY (RETURN {items}) TO '{path}' (HEADER true); COPY Person FROM '{path}'"

    def apply(db):
        create_node_rows(db, "Person", dict(row, name=csv_text(row["name"])))
    return {"write_copy_round_trip"}, text, apply


def copy_edges(rng, db):
    """Edges between people already there, loaded by COPY FROM from a CSV
    file written here: a few rows, a Null as an empty field."""
    people = keys(db, "Person")
    rows = [(rng.choice(people), rng.choice(people), graph.knows_props(rng))
            for _ in range(rng.randrange(1, 6))]
    path = f"{copy_dir()}/knows_{rng.randrange(10**9)}.csv"

    def field(value):
        return "" if value is None else repr(value)
    with open(path, "w") as out:
        out.write("from,to,since,w\n")
        for src, dst, props in rows:
            out.write(",".join([str(src), str(dst), field(props.get("since")),
                                field(props.get("w"))]) + "\n")

    def apply(db):
        for src, dst, props in rows:
            insert_edge(db, "KNOWS", src, dst, props)
    return {"write_copy_edges"}, f"COPY KNOWS FROM '{path}'", apply


class Failing(str):
    """A write that must fail part way: the engine refuses it, and its
    changes before the failing row are all taken back."""


def failing_write(rng, db):
    """Changes of every kind, then a SET that gives every person one key: a
    duplicate once two persons remain, which fails the statement after the
    changes before it are made."""
    people = keys(db, "Person")
    if len(people) < 3:
        return create_node(rng, db)
    key = rng.choice(people)
    gone = rng.choice([p for p in people if p != key])
    first = rng.choice([
        f"MATCH (x:Person) WHERE x.id = {gone} DETACH DELETE x",
        "MATCH (x:Person) SET x.age = coalesce(x.age, 0) + 1",
        "MATCH (x:Person) WHERE x.age IS NULL SET x.name = 'gone'",
        "MATCH ()-[e:KNOWS]->() DELETE e",
        "MATCH ()-[e:KNOWS]->() SET e.since = coalesce(e.since, 0) - 1",
        "MATCH (a:Person), (b:Person) WHERE a.id < b.id CREATE (a)-[:KNOWS {since: 1}]->(b)",
        f"UNWIND range(1, 40) AS i CREATE (:Person {{id: {fresh_key(rng, db, 'Person')} * 100 + 7000000 + i}})",
    ])
    text = Failing(f"{first} WITH count(*) AS c MATCH (m:Person) SET m.id = {key}")
    return ({"write_failing_part_way"}, text, lambda db: [])


WRITES = [create_node, create_edge, create_path, merge_node, merge_edge, merge_path, set_node, set_node,
          set_edge, delete_edge, detach_delete, detach_delete_many, detach_delete_recreate,
          delete_node, unwind_create, set_many, with_set,
          merge_node_counting, merge_edge_set, create_returning, merge_returning, set_returning,
          create_edge_returning, set_from_other, set_accumulating, copy_round_trip,
          unwind_rows_create, copy_edges, failing_write]


# Writes from or between people already there: with none left (the writes
# may delete every person), a person is created instead.
FROM_PEOPLE = {create_edge, merge_edge, merge_path, merge_edge_set, create_edge_returning,
               copy_edges}


# Writes that run only outside an explicit transaction (COPY is refused in
# one); inside, a person is created instead.
OUTSIDE_TRANSACTIONS = {copy_round_trip, copy_edges}


def generate(rng, db):
    write = rng.choice(WRITES)
    if write in FROM_PEOPLE and not keys(db, "Person"):
        write = create_node
    if write in OUTSIDE_TRANSACTIONS and db.in_transaction:
        write = create_node
    return write(rng, db)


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
