"""Two connections on one database: what one connection's open transaction
has written (rows and relationships inserted, values set, rows and
relationships deleted) stays out of the other's reads, whatever road a read
takes (a full scan, the key map, the key index, an EXISTS subquery, a
relationship lookup, an aggregate, COPY TO), while the writer reads its own
writes; it shows once committed, and again after a reopen, and never after a
rollback."""

import pytest

import ruvo
from engine import requires_writes

pytestmark = requires_writes

SCHEMA = ["CREATE NODE TABLE U(id INT64, name STRING, PRIMARY KEY(id))",
          "CREATE REL TABLE F(FROM U TO U, w INT64)",
          "CREATE (:U {id: 1, name: 'one'})"]

UNCOMMITTED = ["CREATE (:U {id: 2, name: 'two'})",
               "MATCH (x:U {id: 1}), (y:U {id: 2}) CREATE (x)-[:F {w: 7}]->(y)"]

# (read, what the writer and everyone after the commit see, what the other
# connection sees while the transaction is open)
READS = [
    ("MATCH (u:U) RETURN u.id ORDER BY u.id", [[1], [2]], [[1]]),
    ("MATCH (u:U) WHERE u.id = 2 RETURN u.id", [[2]], []),
    ("MATCH (u:U {id: 2}) RETURN u.name", [["two"]], []),
    ("MATCH (u:U) WHERE u.id >= 2 RETURN u.id", [[2]], []),
    ("MATCH (u:U) WHERE u.id > 0 RETURN count(*)", [[2]], [[1]]),
    ("MATCH (u:U {id: 1}) WHERE EXISTS { MATCH (v:U {id: 2}) } RETURN u.id", [[1]], []),
    ("MATCH (u:U)-[f:F]->(v:U) RETURN u.id, f.w, v.id", [[1, 7, 2]], []),
    ("MATCH (u:U {id: 1})-[:F]->(v) RETURN v.name", [["two"]], []),
    ("MATCH (u:U {id: 1})-[:F*1..2]->(v:U) RETURN v.id", [[2]], []),
    ("MATCH ()-[f:F]->() RETURN count(f)", [[1]], [[0]]),
    ("MATCH (u:U) RETURN count(DISTINCT u.id), sum(u.id)", [[2, 3]], [[1, 1]]),
    ("MATCH (u:U) WHERE u.id < 5 RETURN u.id, count(*)", [[1, 1], [2, 1]], [[1, 1]]),
    ("MATCH (u:U)-[f:F]->(v:U) WHERE v.name <> 'x' RETURN count(*), sum(f.w)", [[1, 7]],
     [[0, None]]),
]


def two_connections(schema):
    """A fixture: a database made by `schema`, a writer and a reader."""
    @pytest.fixture
    def fixture(tmp_path):
        path = str(tmp_path / "db")
        db = ruvo.Database(path)
        writer, reader = ruvo.Connection(db), ruvo.Connection(db)
        for statement in schema:
            writer.query(statement)
        yield path, db, writer, reader
        db.close()
    return fixture


two = two_connections(SCHEMA)


def rows(connection, statement):
    return connection.query(statement).get_all()


def hold(writer, statements):
    """Opens a transaction on `writer` and runs the statements in it."""
    writer.query("BEGIN TRANSACTION")
    for statement in statements:
        writer.query(statement)


@pytest.mark.parametrize("read,seen,unseen", READS, ids=[r[0] for r in READS])
def test_uncommitted_rows_show_only_to_their_writer(two, read, seen, unseen):
    path, db, writer, reader = two
    writer.query("BEGIN TRANSACTION")
    for statement in UNCOMMITTED:
        writer.query(statement)
    assert rows(writer, read) == seen
    assert rows(reader, read) == unseen
    writer.query("COMMIT")
    assert rows(reader, read) == seen
    db.close()
    db = ruvo.Database(path)
    assert rows(ruvo.Connection(db), read) == seen
    db.close()


@pytest.mark.parametrize("read,seen,unseen", READS, ids=[r[0] for r in READS])
def test_rolled_back_rows_never_show(two, read, seen, unseen):
    path, db, writer, reader = two
    writer.query("BEGIN TRANSACTION")
    for statement in UNCOMMITTED:
        writer.query(statement)
    writer.query("ROLLBACK")
    assert rows(writer, read) == unseen
    assert rows(reader, read) == unseen
    db.close()
    db = ruvo.Database(path)
    assert rows(ruvo.Connection(db), read) == unseen
    db.close()


# Changes made in place: another connection reads the rows as they were
# committed until the change commits, whatever road the read takes.
CHANGE_SCHEMA = ["CREATE NODE TABLE U(id INT64, name STRING, PRIMARY KEY(id))",
                 "CREATE REL TABLE F(FROM U TO U, w INT64)",
                 "CREATE (:U {id: 1, name: 'one'})",
                 "CREATE (:U {id: 2, name: 'two'})",
                 "CREATE (:U {id: 3, name: 'three'})",
                 "CREATE (:U {id: 4, name: 'four'})",
                 "MATCH (x:U {id: 1}), (y:U {id: 2}) CREATE (x)-[:F {w: 7}]->(y)",
                 "MATCH (x:U {id: 2}), (y:U {id: 3}) CREATE (x)-[:F {w: 8}]->(y)"]

CHANGES = {
    "set": ["MATCH (u:U {id: 2}) SET u.name = 'TWO'"],
    "set twice": ["MATCH (u:U {id: 2}) SET u.name = 'deux'",
                  "MATCH (u:U {id: 2}) SET u.name = 'TWO'"],
    "set key": ["MATCH (u:U {id: 3}) SET u.id = 20"],
    "set then delete": ["MATCH (u:U {id: 4}) SET u.name = 'vier'",
                        "MATCH (u:U {id: 4}) DELETE u"],
    "delete": ["MATCH (u:U {id: 4}) DELETE u"],
    "detach delete": ["MATCH (u:U {id: 3}) DETACH DELETE u"],
    "set relationship": ["MATCH ()-[f:F]->() WHERE f.w = 7 SET f.w = 70"],
    "delete relationship": ["MATCH ()-[f:F]->() WHERE f.w = 8 DELETE f"],
}

CHANGE_READS = [
    "MATCH (u:U) RETURN u.id, u.name ORDER BY u.id",
    "MATCH (u:U) WHERE u.id = 2 RETURN u.name",
    "MATCH (u:U {id: 3}) RETURN u.name",
    "MATCH (u:U {id: 4}) RETURN u.name",
    "MATCH (u:U {id: 20}) RETURN u.name",
    "MATCH (u:U) WHERE u.id >= 2 RETURN u.id, u.name ORDER BY u.id",
    "MATCH (u:U) WHERE u.id > 10 RETURN u.id",
    "MATCH (u:U) WHERE u.id > 2 RETURN count(*)",
    "MATCH (u:U) WHERE u.id <= 3 RETURN u.name ORDER BY u.name",
    "MATCH (u:U) WHERE u.name = 'two' RETURN u.id",
    "MATCH (u:U) RETURN count(*), sum(u.id)",
    "MATCH (u:U {id: 1}) WHERE EXISTS { MATCH (v:U {id: 3}) } RETURN u.id",
    "MATCH (u:U)-[f:F]->(v:U) RETURN u.id, f.w, v.id, v.name ORDER BY f.w",
    "MATCH (u:U {id: 2})-[:F]->(v) RETURN v.name",
    "MATCH (u:U {id: 3})<-[f:F]-(v) RETURN f.w, v.name",
    "MATCH (u:U) OPTIONAL MATCH (u)-[f:F]->(v) RETURN u.id, f.w, v.name ORDER BY u.id",
    "MATCH (u:U {id: 1})-[:F*1..2]->(v:U) RETURN v.id, v.name ORDER BY v.id",
    "MATCH ()-[f:F]->() RETURN count(f)",
    "MATCH ()-[f:F]->() RETURN f.w ORDER BY f.w",
    "MATCH (u:U)-[f:F]->(v:U) WHERE v.name >= 't' RETURN count(f), sum(f.w)",
    "MATCH (u:U)<-[f:F]-(v:U) RETURN count(*), count(f.w), sum(f.w)",
    "MATCH (u:U) OPTIONAL MATCH (u)-[f:F]->() WITH u, count(f) AS d, sum(f.w) AS s "
    "RETURN u.id, u.name, d, s ORDER BY u.id",
    "MATCH (u:U) OPTIONAL MATCH (u)<-[f:F]-() WITH u, count(f) AS d RETURN d, count(*) ORDER BY d",
    "MATCH (u:U)-[:F]->(v:U)-[f:F]->(x:U) WHERE x.id > 2 RETURN count(*), count(f)",
]


changed = two_connections(CHANGE_SCHEMA)


def all_reads(connection):
    return [rows(connection, read) for read in CHANGE_READS]


def reopened_reads(path, reads=None):
    db = ruvo.Database(path)
    try:
        return (reads or all_reads)(ruvo.Connection(db))
    finally:
        db.close()


@pytest.mark.parametrize("end", ["COMMIT", "ROLLBACK"])
@pytest.mark.parametrize("change", list(CHANGES))
def test_uncommitted_changes_show_only_to_their_writer(changed, change, end):
    path, db, writer, reader = changed
    before = all_reads(reader)
    hold(writer, CHANGES[change])
    after = all_reads(writer)
    assert after != before
    assert all_reads(reader) == before
    writer.query(end)
    expected = after if end == "COMMIT" else before
    assert all_reads(reader) == expected
    assert all_reads(writer) == expected
    db.close()
    assert reopened_reads(path) == expected


def test_uncommitted_change_reads_as_committed_value(changed):
    path, db, writer, reader = changed
    writer.query("BEGIN TRANSACTION")
    writer.query("MATCH (u:U {id: 2}) SET u.name = 'TWO'")
    writer.query("MATCH (u:U {id: 3}) DETACH DELETE u")
    assert rows(reader, "MATCH (u:U) WHERE u.id >= 2 RETURN u.id, u.name ORDER BY u.id") == [
        [2, "two"], [3, "three"], [4, "four"]]
    assert rows(reader, "MATCH (u:U {id: 2})-[f:F]->(v) RETURN f.w, v.name") == [[8, "three"]]
    assert rows(writer, "MATCH (u:U) WHERE u.id >= 2 RETURN u.id, u.name ORDER BY u.id") == [
        [2, "TWO"], [4, "four"]]
    assert rows(writer, "MATCH (u:U {id: 2})-[f:F]->(v) RETURN f.w, v.name") == []
    writer.query("COMMIT")
    assert rows(reader, "MATCH (u:U) WHERE u.id >= 2 RETURN u.id, u.name ORDER BY u.id") == [
        [2, "TWO"], [4, "four"]]


def test_uncommitted_changes_stay_out_of_copy_to(changed, tmp_path):
    path, db, writer, reader = changed
    writer.query("BEGIN TRANSACTION")
    writer.query("MATCH (u:U {id: 2}) SET u.name = 'TWO'")
    writer.query("MATCH (u:U {id: 4}) DELETE u")
    out = tmp_path / "u.csv"
    reader.query(f"COPY (MATCH (u:U) RETURN u.id, u.name ORDER BY u.id) TO '{out}'")
    assert out.read_text().split() == ["1,one", "2,two", "3,three", "4,four"]
    writer.query("ROLLBACK")


def test_uncommitted_changes_stay_out_of_export_database(changed, tmp_path):
    path, db, writer, reader = changed
    before = all_reads(reader)
    writer.query("BEGIN TRANSACTION")
    writer.query("MATCH (u:U {id: 2}) SET u.name = 'TWO'")
    writer.query("MATCH ()-[f:F]->() WHERE f.w = 7 SET f.w = 70")
    writer.query("MATCH (u:U {id: 3}) DETACH DELETE u")
    reader.query(f"EXPORT DATABASE '{tmp_path / 'exported'}'")
    writer.query("COMMIT")
    copy = ruvo.Database(str(tmp_path / "copy"))
    try:
        ruvo.Connection(copy).query(f"IMPORT DATABASE '{tmp_path / 'exported'}'")
        assert all_reads(ruvo.Connection(copy)) == before
    finally:
        copy.close()


# Searches of a vector and a full-text index read their hits as every other
# read does: another connection's uncommitted rows stay out, the rows it
# changed or deleted come with their committed values.
SEARCH_SCHEMA = ["CREATE NODE TABLE D(id INT64, body STRING, v FLOAT[2], PRIMARY KEY(id))",
                 "CREATE (:D {id: 1, body: 'apple pie', v: [1.0, 0.0]})",
                 "CREATE (:D {id: 2, body: 'apple tart', v: [0.9, 0.1]})",
                 "CREATE (:D {id: 4, body: 'plum jam', v: [0.0, 1.0]})",
                 "CREATE FTS INDEX fi ON (D.body)",
                 "CREATE VECTOR INDEX vi ON (D.v) WITH (metric = l2, dims = 2)"]

FTS_SEARCH = "MATCH (d:D) USING FTS INDEX fi('apple') RETURN d.id, d.body ORDER BY d.id"
# A count matches every document: read twice, the second count follows a
# check of every document's row.
FTS_COUNT = ("MATCH (d:D) USING FTS INDEX fi('apple plum pear crumble') "
             "RETURN count(*), sum(d.id)")
FTS_READS = [FTS_SEARCH, FTS_COUNT, FTS_COUNT]
VECTOR_SEARCHES = [
    # Row 3, when there, lies between rows 1 and 2: two nearest rows read
    # without it are rows 1 and 2.
    "CALL vector_similarity_scan('D', 'v', [1.0, 0.0], 2) RETURN id, body",
    "CALL vector_similarity_scan('D', 'v', [1.0, 0.0], 5) RETURN id, body ORDER BY id",
    "MATCH (d:D) RETURN d.id, d.body ORDER BY array_cosine_similarity(d.v, [1.0, 0.0]) DESC "
    "LIMIT 2",
]

SEARCH_CHANGES = {
    "insert": ["CREATE (:D {id: 3, body: 'apple crumble', v: [1.0, 0.01]})"],
    "set": ["MATCH (d:D {id: 1}) SET d.body = 'pear'"],
    "delete": ["MATCH (d:D {id: 2}) DELETE d"],
    # Row 4 moves next to row 1: two nearest rows read with it are 1 and 4.
    "set vector": ["MATCH (d:D {id: 4}) SET d.v = [1.0, 0.02]"],
    "all": ["CREATE (:D {id: 3, body: 'apple crumble', v: [1.0, 0.01]})",
            "MATCH (d:D {id: 1}) SET d.body = 'pear'",
            "MATCH (d:D {id: 2}) DELETE d"],
}

searched = two_connections(SEARCH_SCHEMA)


def searches(connection):
    return [rows(connection, read) for read in FTS_READS + VECTOR_SEARCHES]


def test_searches_before_any_change(searched):
    path, db, writer, reader = searched
    expected = [[[1, "apple pie"], [2, "apple tart"]],
                [[3, 7]],
                [[3, 7]],
                [[1, "apple pie"], [2, "apple tart"]],
                [[1, "apple pie"], [2, "apple tart"], [4, "plum jam"]],
                [[1, "apple pie"], [2, "apple tart"]]]
    assert searches(reader) == expected
    db.close()
    assert reopened_reads(path, searches) == expected


@pytest.mark.parametrize("end", ["COMMIT", "ROLLBACK"])
@pytest.mark.parametrize("change", list(SEARCH_CHANGES))
def test_searches_keep_to_the_isolation(searched, change, end):
    path, db, writer, reader = searched
    before = searches(reader)
    hold(writer, SEARCH_CHANGES[change])
    # The writer's own vector search reads its changes.
    own = [rows(writer, read) for read in VECTOR_SEARCHES]
    assert own != before[len(FTS_READS):]
    assert searches(reader) == before
    writer.query(end)
    if end == "COMMIT":
        assert [rows(reader, read) for read in VECTOR_SEARCHES] == own
        expected = searches(reader)
        assert expected != before
    else:
        expected = before
        assert searches(reader) == before
    db.close()
    assert reopened_reads(path, searches) == expected


def test_full_text_count_leaves_out_rows_committed_after_the_reader_began(searched):
    path, db, writer, reader = searched
    reader.query("BEGIN TRANSACTION")
    assert [rows(reader, FTS_COUNT) for _ in range(2)] == [[[3, 7]]] * 2
    writer.query("CREATE (:D {id: 3, body: 'apple crumble', v: [1.0, 0.01]})")
    writer.query("MATCH (d:D {id: 4}) SET d.body = 'plum crumble'")
    filtered = rows(reader, "MATCH (d:D) WHERE d.body CONTAINS 'apple' OR "
                            "d.body CONTAINS 'plum' RETURN count(*), sum(d.id)")
    assert [rows(reader, FTS_COUNT) for _ in range(2)] == [filtered] * 2
    reader.query("COMMIT")
    assert [rows(reader, FTS_COUNT) for _ in range(2)] == [[[4, 10]]] * 2
    db.close()
    assert reopened_reads(path, lambda c: rows(c, FTS_COUNT)) == [[4, 10]]


def test_full_text_index_built_beside_held_changes_holds_committed_text(searched):
    path, db, writer, reader = searched
    writer.query("BEGIN TRANSACTION")
    writer.query("MATCH (d:D {id: 1}) SET d.body = 'pear'")
    writer.query("MATCH (d:D {id: 2}) DELETE d")
    reader.query("CREATE FTS INDEX fj ON (D.body)")
    writer.query("ROLLBACK")
    read = "MATCH (d:D) USING FTS INDEX fj('apple') RETURN d.id ORDER BY d.id"
    assert rows(reader, read) == [[1], [2]]
    assert rows(reader, "MATCH (d:D) USING FTS INDEX fj('pear') RETURN d.id") == []
    db.close()
    db = ruvo.Database(path)
    assert rows(ruvo.Connection(db), read) == [[1], [2]]
    db.close()


# Many rows held changed at once, spread over the table: a scan reads every
# one of them, and the rows between, as committed.
MANY_SCHEMA = ["CREATE NODE TABLE U(id INT64, k INT64, PRIMARY KEY(id))",
               "UNWIND range(0, 299) AS i CREATE (:U {id: i, k: i % 7})"]

many = two_connections(MANY_SCHEMA)

MANY_READS = ["MATCH (u:U) RETURN u.id, u.k ORDER BY u.id",
              "MATCH (u:U) WHERE u.k < 3 RETURN u.id, u.k ORDER BY u.id",
              "MATCH (u:U) WHERE u.k >= 100 RETURN u.id"]


@pytest.mark.parametrize("every", [97, 5, 2])
def test_many_held_changes_read_as_committed(many, every):
    path, db, writer, reader = many
    before = [rows(reader, read) for read in MANY_READS]
    assert before[0] == [[i, i % 7] for i in range(300)]
    hold(writer, [f"MATCH (u:U) WHERE u.id % {every} = 0 SET u.k = u.k + 100",
                  f"MATCH (u:U) WHERE u.id % {every} = 1 DELETE u"])
    assert [rows(reader, read) for read in MANY_READS] == before
    changed = [rows(writer, read) for read in MANY_READS]
    assert changed[2] == [[i] for i in range(0, 300, every)]
    writer.query("COMMIT")
    assert [rows(reader, read) for read in MANY_READS] == changed
    db.close()
    assert reopened_reads(path, lambda c: [rows(c, read) for read in MANY_READS]) == changed


# Aggregates over a table of several node groups while another transaction
# holds rows inserted into new groups or deleted from old ones.
MANY_AGGREGATES = [
    "MATCH (u:U) WHERE u.k < 3 RETURN u.k, count(*), sum(u.id), min(u.id), max(u.id)",
    "MATCH (u:U) WHERE u.id >= 250 RETURN count(*)",
    "MATCH (u:U) RETURN count(DISTINCT u.k), avg(u.id)",
]

HELD = {
    "insert": ("UNWIND range(300, 8999) AS i CREATE (:U {id: i, k: i % 11})", [[8750]]),
    "delete": ("MATCH (u:U) WHERE u.id % 3 = 0 DELETE u", [[34]]),
}


@pytest.mark.parametrize("held", list(HELD))
def test_held_rows_stay_out_of_aggregates(many, held):
    path, db, writer, reader = many
    statement, counted = HELD[held]
    before = [rows(reader, read) for read in MANY_AGGREGATES]
    assert before[1] == [[50]]
    hold(writer, [statement])
    during = [rows(writer, read) for read in MANY_AGGREGATES]
    assert during[1] == counted
    assert [rows(reader, read) for read in MANY_AGGREGATES] == before
    writer.query("COMMIT")
    assert [rows(reader, read) for read in MANY_AGGREGATES] == during
    db.close()
    assert reopened_reads(path, lambda c: [rows(c, read) for read in MANY_AGGREGATES]) == during


# Closed walks of three hops counted while another transaction holds
# relationships inserted or deleted: a triangle 1->2->3->1 and a self-loop
# of 1 make 4 walks.
CYCLE_SCHEMA = ["CREATE NODE TABLE U(id INT64, PRIMARY KEY(id))",
                "CREATE REL TABLE F(FROM U TO U, w INT64)",
                "UNWIND range(1, 4) AS i CREATE (:U {id: i})",
                "UNWIND [[1, 2], [2, 3], [3, 1], [1, 1]] AS t MATCH (x:U {id: t[0]}), "
                "(y:U {id: t[1]}) CREATE (x)-[:F {w: t[0] * 10 + t[1]}]->(y)"]
CYCLES = "MATCH (a:U)-[:F]->(b:U)-[:F]->(c:U)-[:F]->(a) RETURN count(*)"
CYCLE_CHANGES = {
    "insert": ("MATCH (x:U {id: 3}), (y:U {id: 1}) CREATE (x)-[:F {w: 0}]->(y)", [[7]]),
    "delete": ("MATCH ()-[f:F]->() WHERE f.w = 23 DELETE f", [[1]]),
    "detach delete": ("MATCH (u:U {id: 2}) DETACH DELETE u", [[1]]),
}

cycled = two_connections(CYCLE_SCHEMA)


@pytest.mark.parametrize("end", ["COMMIT", "ROLLBACK"])
@pytest.mark.parametrize("change", list(CYCLE_CHANGES))
def test_held_relationships_stay_out_of_cycle_counts(cycled, change, end):
    path, db, writer, reader = cycled
    statement, counted = CYCLE_CHANGES[change]
    assert rows(reader, CYCLES) == [[4]]
    hold(writer, [statement])
    assert rows(writer, CYCLES) == counted
    assert rows(reader, CYCLES) == [[4]]
    writer.query(end)
    expected = counted if end == "COMMIT" else [[4]]
    assert rows(reader, CYCLES) == expected
    db.close()
    assert reopened_reads(path, lambda c: rows(c, CYCLES)) == expected


# Inside an explicit transaction every statement reads what was committed
# before it started: each of several inserts, updates and deletes another
# connection committed since BEGIN.
def test_a_transaction_reads_every_later_commit(tmp_path):
    path = str(tmp_path / "db")
    db = ruvo.Database(path)
    c1, c2 = ruvo.Connection(db), ruvo.Connection(db)
    c1.query("CREATE NODE TABLE P(id INT64, v INT64, PRIMARY KEY(id))")
    c1.query("CREATE (:P {id: 0, v: 0})")
    c1.query("BEGIN TRANSACTION")
    for k in (1, 2, 3):
        c2.query(f"CREATE (:P {{id: {k}, v: {k}}})")
    assert rows(c1, "MATCH (p:P) RETURN p.id ORDER BY p.id") == [[0], [1], [2], [3]]
    assert rows(c1, "MATCH (p:P {id: 3}) RETURN p.v") == [[3]]
    assert rows(c1, "MATCH (p:P) WHERE p.id >= 2 RETURN p.id ORDER BY p.id") == [[2], [3]]
    c2.query("MATCH (p:P {id: 1}) SET p.v = 10")
    c2.query("MATCH (p:P {id: 2}) DELETE p")
    c2.query("CREATE (:P {id: 4, v: 4})")
    assert rows(c1, "MATCH (p:P) RETURN p.id, p.v ORDER BY p.id") == [
        [0, 0], [1, 10], [3, 3], [4, 4]]
    c1.query("CREATE (:P {id: 5, v: 5})")
    assert rows(c1, "MATCH (p:P) RETURN count(*)") == [[5]]
    assert rows(c2, "MATCH (p:P) RETURN count(*)") == [[4]]
    c1.query("COMMIT")
    db.close()
    db = ruvo.Database(path)
    assert rows(ruvo.Connection(db), "MATCH (p:P) RETURN p.id ORDER BY p.id") == [
        [0], [1], [3], [4], [5]]
    db.close()


MERGE_SCHEMA = ["CREATE NODE TABLE C(id INT64, v INT64, PRIMARY KEY(id))",
                "CREATE REL TABLE R(FROM C TO C, w INT64)",
                "CREATE (:C {id: 1, v: 11})", "CREATE (:C {id: 2, v: 22})",
                "CREATE (:C {id: 4, v: 44})"]

merging = two_connections(MERGE_SCHEMA)

# (what the first connection holds uncommitted, the second's statement);
# CONFLICT_TABLE names the table the conflict names when not C.
HELD_AGAINST = {
    "inserted key": (["CREATE (:C {id: 3, v: 33})"], "MERGE (x:C {id: 3}) RETURN x.v"),
    "inserted key, stand-alone": (["CREATE (:C {id: 3, v: 33})"], "MERGE (x:C {id: 3})"),
    "inserted key, unwound": (["CREATE (:C {id: 5, v: 55})"],
                              "UNWIND [5, 5] AS i MERGE (x:C {id: i}) RETURN x.v"),
    "key set to": (["MATCH (x:C {id: 4}) SET x.id = 6"], "MERGE (x:C {id: 6}) RETURN x.v"),
    "key set from": (["MATCH (x:C {id: 4}) SET x.id = 6"], "MERGE (x:C {id: 4}) RETURN x.v"),
    "deleted key": (["MATCH (x:C {id: 4}) DELETE x"], "MERGE (x:C {id: 4}) RETURN x.v"),
    "changed row": (["MATCH (x:C {id: 4}) SET x.v = 0"], "MERGE (x:C {id: 4}) RETURN x.v"),
    "changed value": (["MATCH (x:C {id: 4}) SET x.v = 0"], "MERGE (x:C {v: 0}) RETURN x.id"),
    "inserted edge": (["MATCH (a:C {id: 1}), (b:C {id: 2}) CREATE (a)-[:R {w: 42}]->(b)"],
                      "MATCH (a:C {id: 1}), (b:C {id: 2}) MERGE (a)-[r:R]->(b) RETURN r.w"),
    "inserted edge, stand-alone": (
        ["MATCH (a:C {id: 1}), (b:C {id: 2}) CREATE (a)-[:R {w: 42}]->(b)"],
        "MERGE (a:C {id: 1})-[:R]->(b:C {id: 2})"),
    "created key": (["CREATE (:C {id: 3, v: 33})"], "CREATE (:C {id: 3, v: 0})"),
    "created key set": (["MATCH (x:C {id: 4}) SET x.id = 6"], "CREATE (:C {id: 6, v: 0})"),
    "edge to a deleted node": (["MATCH (x:C {id: 4}) DELETE x"],
                               "MATCH (a:C {id: 1}), (b:C {id: 4}) CREATE (a)-[:R {w: 1}]->(b)"),
    "delete beside an inserted edge": (
        ["MATCH (a:C {id: 1}), (b:C {id: 2}) CREATE (a)-[:R {w: 42}]->(b)"],
        "MATCH (x:C {id: 2}) DELETE x"),
}
CONFLICT_TABLE = {"inserted edge": "R", "inserted edge, stand-alone": "R",
                  "delete beside an inserted edge": "R"}


@pytest.mark.parametrize("end", ["COMMIT", "ROLLBACK"])
@pytest.mark.parametrize("case", list(HELD_AGAINST))
def test_a_write_meeting_held_rows_fails_as_a_conflict(merging, case, end):
    """A MERGE (or CREATE, DELETE) that meets a key, row or edge another
    running transaction holds never reads it: it fails with a write conflict
    and leaves nothing, whatever the holder does after."""
    path, db, writer, reader = merging
    held, statement = HELD_AGAINST[case]
    before = all_merge_reads(reader)
    hold(writer, held)
    table = CONFLICT_TABLE.get(case, "C")
    with pytest.raises(RuntimeError, match=rf"write conflict on table {table} row \d+: txn#"):
        reader.query(statement)
    assert all_merge_reads(reader) == before
    writer.query(end)
    after = all_merge_reads(reader)
    db.close()
    db = ruvo.Database(path)
    assert all_merge_reads(ruvo.Connection(db)) == after
    db.close()


def all_merge_reads(connection):
    return [rows(connection, "MATCH (x:C) RETURN x.id, x.v ORDER BY x.id"),
            rows(connection, "MATCH (a:C)-[r:R]->(b:C) RETURN a.id, r.w, b.id ORDER BY a.id")]


def test_merge_after_the_holder_ends_takes_what_it_left(merging):
    path, db, writer, reader = merging
    hold(writer, ["CREATE (:C {id: 3, v: 33})"])
    with pytest.raises(RuntimeError, match="write conflict"):
        reader.query("MERGE (x:C {id: 3}) RETURN x.v")
    writer.query("ROLLBACK")
    assert rows(reader, "MERGE (x:C {id: 3}) RETURN x.v") == [[None]]
    hold(writer, ["CREATE (:C {id: 5, v: 55})"])
    writer.query("COMMIT")
    assert rows(reader, "UNWIND [5, 5] AS i MERGE (x:C {id: i}) RETURN x.v") == [[55], [55]]
    db.close()
    db = ruvo.Database(path)
    assert rows(ruvo.Connection(db), "MATCH (x:C) WHERE x.id IN [3, 5] RETURN x.id, x.v "
                                     "ORDER BY x.id") == [[3, None], [5, 55]]
    db.close()


def test_a_failed_statement_gives_back_its_locks(merging):
    path, db, writer, reader = merging
    writer.query("BEGIN TRANSACTION")
    with pytest.raises(RuntimeError, match="Duplicate primary key"):
        writer.query("MATCH (x:C {id: 4}) SET x.id = 1")
    # Neither row 4 nor key 1 stays held by the failed statement.
    reader.query("MATCH (x:C {id: 4}) SET x.v = 40")
    reader.query("MATCH (x:C {id: 1}) DELETE x")
    writer.query("COMMIT")
    db.close()
    db = ruvo.Database(path)
    assert rows(ruvo.Connection(db), "MATCH (x:C) RETURN x.id, x.v ORDER BY x.id") == [
        [2, 22], [4, 40]]
    db.close()


def test_an_edge_made_and_deleted_by_one_transaction_holds_nothing(merging):
    path, db, writer, reader = merging
    hold(writer, ["MATCH (a:C {id: 1}), (b:C {id: 2}) CREATE (a)-[:R {w: 42}]->(b)",
                  "MATCH (a:C {id: 1})-[r:R]->(b:C {id: 2}) DELETE r"])
    reader.query("MATCH (x:C {id: 1}) DELETE x")
    reader.query("MATCH (a:C {id: 2}), (b:C {id: 4}) MERGE (a)-[r:R {w: 7}]->(b)")
    writer.query("ROLLBACK")
    expected = [[[2, 22], [4, 44]], [[2, 7, 4]]]
    assert all_merge_reads(reader) == expected
    db.close()
    db = ruvo.Database(path)
    assert all_merge_reads(ruvo.Connection(db)) == expected
    db.close()


bulk = two_connections([
    "CREATE NODE TABLE B(id INT64, v INT64, PRIMARY KEY(id))",
    "CREATE REL TABLE L(FROM B TO B, w INT64)",
    "UNWIND range(0, 2999) AS x CREATE (:B {id: x, v: x})",
    "MATCH (a:B), (b:B) WHERE b.id = (a.id * 7 + 1) % 3000 CREATE (a)-[:L {w: a.id}]->(b)",
])


@pytest.mark.parametrize("end", ["COMMIT", "ROLLBACK"])
def test_a_bulk_detach_delete_gives_back_only_its_own_locks(bulk, end):
    """A DETACH DELETE of many rows beside another transaction's row and key
    locks: while it runs, the rows it deleted are its own; when it ends, it
    gives back its locks and only those: the other's row and key stay held
    until that one ends too."""
    path, db, writer, other = bulk
    hold(other, ["MATCH (x:B {id: 5}) SET x.v = -5", "CREATE (:B {id: 5000, v: 0})"])
    # Node 5's relationships run to 36 and from 2572: none is deleted.
    hold(writer, ["MATCH (x:B) WHERE x.id % 10 = 3 DETACH DELETE x"])
    with pytest.raises(RuntimeError, match=r"write conflict on table B row 13: txn#"):
        other.query("MATCH (x:B {id: 13}) SET x.v = 0")
    writer.query(end)
    for statement in ["MATCH (x:B {id: 5}) SET x.v = 1", "CREATE (:B {id: 5000, v: 1})"]:
        with pytest.raises(RuntimeError, match=r"write conflict on table B row \d+: txn#"):
            writer.query(statement)
    other.query("COMMIT")
    writer.query("MATCH (x:B {id: 5}) SET x.v = 1")
    left = 3000 if end == "ROLLBACK" else 2700
    expected = [[left + 1, 1]]
    assert rows(writer, "MATCH (x:B) RETURN count(*), max(CASE WHEN x.id = 5 THEN x.v END)") \
        == expected
    db.close()
    db = ruvo.Database(path)
    assert rows(ruvo.Connection(db), "MATCH (x:B) RETURN count(*), "
                "max(CASE WHEN x.id = 5 THEN x.v END)") == expected
    db.close()


# Twelve thousand nodes, each with a relationship to (7 id + 1) mod 12000 and
# one to id + 1: a tenth of them is over a thousand nodes and several
# thousand relationships, as many as a bulk delete locks at once.
tenth = two_connections([
    "CREATE NODE TABLE B(id INT64, v INT64, PRIMARY KEY(id))",
    "CREATE REL TABLE L(FROM B TO B, w INT64)",
    "UNWIND range(0, 11999) AS x CREATE (:B {id: x, v: x})",
    "UNWIND range(0, 11999) AS x MATCH (a:B {id: x}), (b:B {id: (x * 7 + 1) % 12000}) "
    "CREATE (a)-[:L {w: x}]->(b)",
    "UNWIND range(0, 11999) AS x MATCH (a:B {id: x}), (b:B {id: (x + 1) % 12000}) "
    "CREATE (a)-[:L {w: x + 100000}]->(b)",
])

BULK_DELETE = "MATCH (x:B) WHERE x.id % 10 = 3 DETACH DELETE x"

# What another transaction meets of a running bulk delete of the nodes
# id % 10 = 3: (statement, table named by the conflict).
AGAINST_BULK = {
    "set of a deleted node": ("MATCH (x:B {id: 13}) SET x.v = 0", "B"),
    "delete of a deleted node": ("MATCH (x:B {id: 9993}) DETACH DELETE x", "L"),
    "create of a deleted key": ("CREATE (:B {id: 23, v: 0})", "B"),
    "merge of a deleted key": ("MERGE (x:B {id: 23}) RETURN x.v", "B"),
    "edge to a deleted node": (
        "MATCH (a:B {id: 0}), (b:B {id: 33}) CREATE (a)-[:L {w: 1}]->(b)", "B"),
    "set of a deleted edge": ("MATCH (:B {id: 12})-[l:L]->(:B {id: 13}) SET l.w = 0", "L"),
    "delete beside a deleted edge": ("MATCH (x:B {id: 2}) DETACH DELETE x", "L"),
}


def edge_reads(connection):
    return [rows(connection, "MATCH (x:B) RETURN count(*), sum(x.v)"),
            rows(connection, "MATCH (a:B)-[l:L]->(b:B) RETURN count(*), sum(l.w)"),
            rows(connection, "MATCH (a:B)-[l:L]-(b:B) WHERE a.id IN [2, 12, 13] "
                             "RETURN a.id, b.id, l.w ORDER BY a.id, b.id")]


@pytest.mark.parametrize("end", ["COMMIT", "ROLLBACK"])
@pytest.mark.parametrize("case", list(AGAINST_BULK))
def test_a_running_bulk_delete_holds_every_row_it_deleted(tenth, case, end):
    """Every node, key and relationship a bulk DETACH DELETE took is held
    until it ends: another transaction's write to one fails as a conflict
    naming its table and leaves nothing; after the end nothing is held."""
    path, db, writer, other = tenth
    before = edge_reads(other)
    hold(writer, [BULK_DELETE])
    statement, table = AGAINST_BULK[case]
    with pytest.raises(RuntimeError, match=rf"write conflict on table {table} row \d+: txn#"):
        other.query(statement)
    assert edge_reads(other) == before
    writer.query(end)
    if end == "ROLLBACK":
        assert edge_reads(other) == before
    # Ended, it holds nothing: the statement runs, or fails on what the end
    # left (a key the rollback brought back).
    try:
        other.query(statement)
    except RuntimeError as e:
        assert "write conflict" not in str(e)
    expected = edge_reads(other)
    db.close()
    db = ruvo.Database(path)
    assert edge_reads(ruvo.Connection(db)) == expected
    db.close()


def test_a_failed_bulk_delete_gives_back_its_rows_only(tenth):
    """A statement of a transaction that deletes over a thousand nodes and
    then fails puts them back and gives back their locks: another
    transaction writes them at once, while the rows of the transaction's
    earlier bulk delete stay held until it commits."""
    path, db, writer, other = tenth
    hold(writer, [BULK_DELETE])
    held = edge_reads(writer)
    with pytest.raises(RuntimeError, match="Duplicate primary key"):
        writer.query("MATCH (x:B) WHERE x.id % 10 = 4 DETACH DELETE x "
                     "WITH count(*) AS c CREATE (:B {id: 0, v: c})")
    assert edge_reads(writer) == held
    other.query("MATCH (x:B {id: 14}) SET x.v = -14")
    other.query("MATCH (:B {id: 4})-[l:L]->(:B {id: 5}) SET l.w = -4")
    with pytest.raises(RuntimeError, match="Duplicate primary key"):
        other.query("CREATE (:B {id: 24, v: 0})")
    with pytest.raises(RuntimeError, match=r"write conflict on table B row 13: txn#"):
        other.query("MATCH (x:B {id: 13}) SET x.v = 0")
    writer.query("COMMIT")
    expected = [[[10800, 64796400 - 28]], [[19200, 1075195200 - 100008]]]
    assert edge_reads(other)[:2] == expected
    db.close()
    db = ruvo.Database(path)
    assert edge_reads(ruvo.Connection(db))[:2] == expected
    db.close()
