"""A database written before number columns kept their pages dense (every
page then held at most 256 values, each behind its own end offset, and the
column metadata was of version 2) still opens, reads, takes changes and
appends, and reads them back after a checkpoint and a reopen. The files in
data/offset_pages_db are such a database: node table P(id, name, i8, i32,
u64, d, f, b, day) of 600 rows and relationship table R(w, x) of 599 edges
from each row to the next, made by the statements of `rows()` and
`edges()` and a CHECKPOINT."""

import datetime
import pathlib
import shutil

import pytest

import ruvo

FIXTURE = pathlib.Path(__file__).resolve().parent / "data" / "offset_pages_db"


def row(i):
    return {
        "id": i,
        "name": None if i % 4 == 0 else f"p{i}",
        "i8": None if i % 5 == 0 else i % 100 - 50,
        "i32": i * 1000,
        "u64": i * i,
        "d": None if i % 7 == 0 else i / 4,
        "f": i / 2,
        "b": i % 3 == 0,
        "day": datetime.date(2000, 1 + i % 12, 1 + i % 28),
    }


def edge(i):
    return {"src": i, "dst": i + 1, "w": i % 10, "x": None if i % 6 == 0 else i * 0.5}


def meta_version(path):
    return int.from_bytes(path.read_bytes()[4:8], "little")


NODE_QUERY = ("MATCH (p:P) RETURN count(*), count(p.name), sum(p.i8), sum(p.i32), "
              "sum(p.u64 % 1000000007), count(p.d), sum(p.d), sum(p.f), "
              "sum(CASE WHEN p.b THEN 1 ELSE 0 END), count(p.day), max(p.day)")
EDGE_QUERY = "MATCH (a:P)-[r:R]->(b:P) RETURN count(*), sum(r.w), count(r.x), sum(r.x), sum(b.id - a.id)"


def expected(nodes, edges):
    def present(key):
        return [n[key] for n in nodes.values() if n[key] is not None]
    live = [e for e in edges if e["src"] in nodes and e["dst"] in nodes]
    xs = [e["x"] for e in live if e["x"] is not None]
    return (
        [len(nodes), len(present("name")), sum(present("i8")), sum(present("i32")),
         sum(u % 1000000007 for u in present("u64")), len(present("d")), sum(present("d")),
         sum(present("f")), sum(1 for n in nodes.values() if n["b"]), len(present("day")),
         max(present("day"))],
        [len(live), sum(e["w"] for e in live), len(xs), sum(xs) if xs else None, len(live)],
    )


def answers(connection):
    node = connection.query(NODE_QUERY).get_all()[0]
    # A day comes back as its count of days since 1970-01-01.
    day = node[-1]
    if isinstance(day, int):
        node[-1] = datetime.date(1970, 1, 1) + datetime.timedelta(days=day)
    return node, connection.query(EDGE_QUERY).get_all()[0]


def check(connection, nodes, edges):
    node, rel = answers(connection)
    want_node, want_rel = expected(nodes, edges)
    assert node == pytest.approx(want_node)
    assert rel == pytest.approx(want_rel)


def test_a_database_of_offset_pages_reads_changes_and_grows(tmp_path):
    path = tmp_path / "db"
    shutil.copytree(FIXTURE, path)
    assert {meta_version(m) for m in path.glob("col_*.meta")} == {2}
    nodes = {i: row(i) for i in range(1, 601)}
    edges = [edge(i) for i in range(1, 600)]

    db = ruvo.Database(str(path))
    c = ruvo.Connection(db)
    check(c, nodes, edges)
    # Changes in place of pages of the old form, a row deleted with its
    # edges, and rows and edges appended past them.
    c.query("MATCH (p:P {id: 10}) SET p.u64 = CAST('9223372036854775808', 'UINT64'), p.i8 = NULL")
    c.query("MATCH (p:P {id: 14}) SET p.d = -1.0, p.name = 'fourteen'")
    c.query("MATCH (p:P {id: 600}) DETACH DELETE p")
    c.query("UNWIND range(601, 3600) AS i CREATE (:P {id: i, i8: i % 7, i32: -i, u64: i, "
            "d: CASE WHEN i % 9 = 0 THEN NULL ELSE i / 8.0 END, f: 1.5, b: true, "
            "day: make_date(2020, 1, 1)})")
    c.query("UNWIND range(601, 3599) AS i MATCH (a:P {id: i}), (b:P {id: i + 1}) "
            "CREATE (a)-[:R {w: 3, x: i * 0.25}]->(b)")
    nodes[10].update(u64=2 ** 63, i8=None)
    nodes[14].update(d=-1.0, name="fourteen")
    del nodes[600]
    for i in range(601, 3601):
        nodes[i] = {"id": i, "name": None, "i8": i % 7, "i32": -i, "u64": i,
                    "d": None if i % 9 == 0 else i / 8, "f": 1.5, "b": True,
                    "day": datetime.date(2020, 1, 1)}
    edges += [{"src": i, "dst": i + 1, "w": 3, "x": i * 0.25} for i in range(601, 3600)]
    check(c, nodes, edges)
    c.query("CHECKPOINT")
    del c, db

    db = ruvo.Database(str(path))
    c = ruvo.Connection(db)
    check(c, nodes, edges)
    # The texts keep pages of the old form; the numbers now have dense ones.
    versions = {m.name: meta_version(m) for m in path.glob("col_*.meta")}
    assert versions["col_0_1.meta"] == 2
    assert versions["col_0_4.meta"] == 3
    assert set(versions.values()) <= {2, 3}
    rows = c.query("MATCH (p:P) WHERE p.id IN [10, 14, 599, 601, 3600] "
                   "RETURN p.id, p.name, p.i8, p.u64, p.d ORDER BY p.id").get_all()
    assert rows == [[10, "p10", None, 2 ** 63, 2.5], [14, "fourteen", 14 % 100 - 50, 196, -1.0],
                    [599, "p599", 599 % 100 - 50, 599 * 599, 599 / 4], [601, None, 601 % 7, 601, 601 / 8],
                    [3600, None, 3600 % 7, 3600, None]]
