"""The differential test: fixed cases over a small graph, the harness's own
checks, and a fixed set of seeds of the random run (see run.py).

A case whose shape is listed in known.py is an expected failure; every other
failing case fails the test."""

import io
import os
import random

import pytest

import chunk_writes
import compare
import fts_writes
import harness
import kinds
import metamorphic
import multi_table
import nested_writes
import queries
import run
import writes
from known import KNOWN, known_reason

P = ["id", "name", "age", "score", "active", "born", "nums"]

# Keys are not row offsets; KNOWS holds a 2-cycle (10, 20) with a parallel
# edge, a triangle (10, 20, 30), a self-loop (40) and a chain out of it;
# person 60 has no edge.
GRAPH = {
    "Person": [dict(zip(P, row)) for row in [
        (10, "Ada", 36, 1.5, True, "1990-01-01", [1, 2]),
        (20, "Bo", 29, None, False, None, []),
        (30, "Cy", None, 2.5, None, "1985-05-05", None),
        (40, "Dee", 41, -0.5, True, "2001-12-31", [3]),
        (50, None, 17, 0.0, False, "1999-09-09", [4, 4]),
        (60, "Eve", 52, 7.25, True, None, None)]],
    "City": [{"id": 100, "name": "Lyon", "pop": 500}, {"id": 200, "name": "Oslo", "pop": None}],
    "KNOWS": [(10, 20, {"since": 2010, "w": 1.0}), (20, 10, {"since": 2012, "w": None}),
              (20, 30, {"since": None, "w": 2.5}), (30, 10, {"since": 2015, "w": 0.5}),
              (10, 20, {"since": 2020, "w": 3.0}), (40, 40, {"since": 2000, "w": 1.0}),
              (40, 50, {"since": 2001, "w": None})],
    "LIVES_IN": [(10, 100, {"since": 2000}), (20, 100, {"since": None}),
                 (30, 200, {"since": 2010}), (50, 200, {"since": 2011})],
}

HOP = "KNOWS AS e1, Person AS b WHERE e1.src = a.id AND e1.dst = b.id"
NODE = ["node:Person"]

# (shape: a key of KNOWN, or None for a case that must pass; Cypher; SQL;
#  result kinds; ordered; variable-length hop as (lower, upper, direction))
CASES = [
    # A number joined into text reads as its digits; a WITH alias of a
    # condition filters the rows it is true for.
    (None, "MATCH (a:Person) RETURN a.id, concat(a.name, a.age)",
     "SELECT a.id, a.name || a.age FROM Person AS a", ["int", "str"], False, ()),
    (None, "MATCH (a:Person) WITH a.id AS i, a.age > 30 AS old WHERE old RETURN i",
     "SELECT a.id FROM Person AS a WHERE a.age > 30", ["int"], False, ()),
    # Equalities with a computed side join on hashed keys: Nulls and mixed
    # integer and float operands as SQL compares them.
    (None, "MATCH (a:Person) MATCH (b:Person {age: a.id + 7}) RETURN a.id, b.id",
     "SELECT a.id, b.id FROM Person AS a, Person AS b WHERE b.age = a.id + 7", ["int", "int"], False, ()),
    (None, "MATCH (a:Person), (b:Person) WHERE b.score = a.score * 2 - 0.5 RETURN a.id, b.id",
     "SELECT a.id, b.id FROM Person AS a, Person AS b WHERE b.score = a.score * 2 - 0.5",
     ["int", "int"], False, ()),
    (None, "MATCH (a:Person), (b:Person) WHERE b.age = a.score + 34.5 AND b.id - 1 = a.id * 1.0 - 1 "
     "RETURN a.id, b.id",
     "SELECT a.id, b.id FROM Person AS a, Person AS b WHERE b.age = a.score + 34.5 "
     "AND b.id - 1 = a.id * 1.0 - 1", ["int", "int"], False, ()),
    (None, "MATCH (a:Person)-[:KNOWS]->(b:Person)-[:LIVES_IN]->(c:City) RETURN a.id, b.id, c.name",
     "SELECT a.id, b.id, c.name FROM Person AS a, KNOWS AS e1, Person AS b, LIVES_IN AS e2, City AS c "
     "WHERE e1.src = a.id AND e1.dst = b.id AND e2.src = b.id AND e2.dst = c.id",
     ["int", "int", "str"], False, ()),
    (None, "MATCH (a:Person)-[:KNOWS]->(b:Person) WHERE a.score < b.age AND b.name STARTS WITH 'B' "
     "RETURN a.id, b.id",
     f"SELECT a.id, b.id FROM Person AS a, {HOP} AND a.score < b.age AND substr(b.name, 1, 1) = 'B'",
     ["int", "int"], False, ()),
    (None, "MATCH (p:Person) WHERE p.age IN [36, 17] OR p.born IS NULL RETURN p.name, p.born",
     "SELECT name, born FROM Person WHERE age IN (36, 17) OR born IS NULL", ["str", "date"], False, ()),
    (None, "MATCH (p:Person) RETURN p.age ORDER BY p.age DESC LIMIT 3 SKIP 1",
     "SELECT age FROM Person ORDER BY age IS NULL DESC, age DESC LIMIT 3 OFFSET 1", ["int"], True, ()),
    (None, "MATCH (p:Person) RETURN p.id, p.name ORDER BY p.id DESC LIMIT 4 SKIP 2",
     "SELECT id, name FROM Person ORDER BY id DESC LIMIT 4 OFFSET 2", ["int", "str"], True, ()),
    (None, "MATCH (a:Person)-[e:KNOWS]-(b:Person) RETURN count(*), sum(e.w), avg(a.age), collect(b.name)",
     "SELECT count(*), sum(e.w), avg(a.age), json_group_array(b.name) FILTER (WHERE b.name IS NOT NULL) "
     "FROM Person AS a, KNOWS AS e, dir2 AS d, Person AS b WHERE (d.f = 0 AND e.src = a.id AND "
     "e.dst = b.id) OR (d.f = 1 AND e.dst = a.id AND e.src = b.id)",
     ["int", "float", "float", "collect:str"], False, ()),
    (None, "MATCH (a:Person) OPTIONAL MATCH (a)-[o:LIVES_IN]->(c:City) RETURN a.id, c.name",
     "SELECT a.id, c.name FROM Person AS a LEFT JOIN (LIVES_IN AS o JOIN City AS c ON c.id = o.dst) "
     "ON o.src = a.id", ["int", "str"], False, ()),
    (None, "MATCH (p:Person) UNWIND p.nums AS u RETURN p.id, u",
     "SELECT p.id, j.value FROM Person AS p, json_each(p.nums) AS j", ["int", "int"], False, ()),
    (None, "MATCH (a:Person)-[:KNOWS*]->(b:Person) RETURN a.id, b.id",
     "SELECT a.id, b.id FROM Person AS a, reach AS r, Person AS b WHERE r.src = a.id AND r.dst = b.id",
     ["int", "int"], False, (1, 30, "->")),
    (None, "MATCH (a:Person)<-[:KNOWS*0..2]-(b:Person) RETURN a.id, b.id",
     "SELECT a.id, b.id FROM Person AS a, reach AS r, Person AS b WHERE r.src = a.id AND r.dst = b.id",
     ["int", "int"], False, (0, 2, "<-")),
    # A path's nodes: the two ends of a relationship (the self-loop gives no
    # row, the parallel pair one), and any path's source, end and length.
    (None, "MATCH (a:Person)-[r:KNOWS*1..1]-(b:Person) RETURN nodes(r)[0].id, nodes(r)[1].id, nodes(r)[1].name",
     "SELECT DISTINCT p.s, p.t, b.name FROM (SELECT src AS s, dst AS t FROM KNOWS UNION "
     "SELECT dst, src FROM KNOWS) AS p JOIN Person AS b ON b.id = p.t WHERE p.s <> p.t",
     ["int", "int", "str"], False, ()),
    (None, "MATCH (a:Person)-[r:KNOWS*0..3]->(b:Person) "
     "RETURN nodes(r)[0].id, nodes(r)[size(r)].id, size(nodes(r)) - size(r)",
     "SELECT r.src, r.dst, 1 FROM reach AS r", ["int", "int", "int"], False, (0, 3, "->")),
    (None, "MATCH (a:Person)-[:KNOWS]->(b:Person)-[:KNOWS]->(a) RETURN a.id, b.id",
     "SELECT a.id, b.id FROM Person AS a, KNOWS AS e1, Person AS b, KNOWS AS e2 "
     "WHERE e1.src = a.id AND e1.dst = b.id AND e2.src = b.id AND e2.dst = a.id",
     ["int", "int"], False, ()),
    (None, "MATCH (a:Person)-[:KNOWS]->(b:Person)-[:KNOWS]->(c:Person)-[:KNOWS]->(a) "
     "RETURN a.id, b.id, c.id",
     "SELECT a.id, b.id, c.id FROM Person AS a, KNOWS AS e1, Person AS b, KNOWS AS e2, Person AS c, "
     "KNOWS AS e3 WHERE e1.src = a.id AND e1.dst = b.id AND e2.src = b.id AND e2.dst = c.id "
     "AND e3.src = c.id AND e3.dst = a.id", ["int", "int", "int"], False, ()),
    (None, "MATCH (p:Person) RETURN p.age % 2 AS k, count(*) AS n",
     "SELECT age % 2, count(*) FROM Person GROUP BY age % 2", ["int", "int"], False, ()),
    (None, "MATCH (p:Person) RETURN DISTINCT p.active AS c0",
     "SELECT DISTINCT active FROM Person", ["bool"], False, ()),
    (None, "MATCH (a:Person)-[:KNOWS]->(b:Person) WHERE a = b RETURN a.id",
     f"SELECT a.id FROM Person AS a, {HOP} AND a.id = b.id", ["int"], False, ()),
    (None, "MATCH (p:Person) WITH p, p.age + 1 AS x RETURN p.id, x",
     "SELECT id, age + 1 FROM Person", ["int", "int"], False, ()),
    (None, "MATCH (p:Person) WITH p, 5 AS k RETURN p.id, k",
     "SELECT id, 5 FROM Person", ["int", "int"], False, ()),
    (None, "MATCH (a:Person)-[:KNOWS]->(b:Person) WITH a, count(b) AS n RETURN a.id, n",
     f"SELECT a.id, count(b.id) FROM Person AS a, {HOP} GROUP BY a.id", ["int", "int"], False, ()),
    (None, "MATCH (a:Person)-[e:LIVES_IN]->(c) WITH c, a, count(DISTINCT c.pop) AS n "
     "RETURN a.born, a.name, c.name, n",
     "SELECT a.born, a.name, c.name, 1 FROM Person AS a, LIVES_IN AS e, City AS c "
     "WHERE e.src = a.id AND e.dst = c.id AND c.pop IS NOT NULL UNION ALL "
     "SELECT a.born, a.name, c.name, 0 FROM Person AS a, LIVES_IN AS e, City AS c "
     "WHERE e.src = a.id AND e.dst = c.id AND c.pop IS NULL", ["date", "str", "str", "int"], False, ()),
    (None, "MATCH (a:Person) WHERE EXISTS { MATCH (a)-[:LIVES_IN]->(:City) } RETURN a.id",
     "SELECT id FROM Person WHERE id IN (SELECT src FROM LIVES_IN)", ["int"], False, ()),
    (None, "MATCH (a:Person)-[:LIVES_IN]->(c:City) RETURN c, count(*)",
     "SELECT c.id, c.name, c.pop, count(*) FROM Person AS a, LIVES_IN AS l, City AS c "
     "WHERE l.src = a.id AND l.dst = c.id GROUP BY c.id", ["node:City", "int"], False, ()),
    (None, "MATCH (c:City) RETURN c, c.id + 1",
     "SELECT id, name, pop, id + 1 FROM City", ["node:City", "int"], False, ()),
    (None, "MATCH (a:Person)-[:KNOWS]->(b:Person) RETURN a, count(DISTINCT b)",
     f"SELECT {', '.join('a.' + c for c in P)}, count(DISTINCT b.id) FROM Person AS a, {HOP} GROUP BY a.id",
     NODE + ["int"], False, ()),
    (None, "MATCH (a:Person)-[:KNOWS]->(b:Person) WITH a, b, count(*) AS n RETURN a",
     f"SELECT {', '.join('a.' + c for c in P)} FROM Person AS a, {HOP} GROUP BY a.id, b.id",
     NODE, False, ()),
    (None, "MATCH (p:Person) RETURN DISTINCT p.id % 20",
     "SELECT DISTINCT id % 20 FROM Person", ["int"], False, ()),
    (None,
     "MATCH (p:Person) WHERE p.id = 0 RETURN p.name AS c0 ORDER BY c0",
     "SELECT name FROM Person WHERE id = 0", ["str"], True, ()),
    (None,
     "MATCH (a:Person) WHERE a.id = 0 WITH a.name AS x RETURN x + 'a'",
     "SELECT name || 'a' FROM Person WHERE id = 0", ["str"], False, ()),
    (None, "MATCH (p:Person) RETURN p.active, p.age + 1 ORDER BY p.active DESC, p.age + 1",
     "SELECT active, age + 1 FROM Person ORDER BY active IS NULL DESC, active DESC, age IS NULL, age + 1",
     ["bool", "int"], True, ()),
    (None, "MATCH (a:Person)-[:KNOWS]->(b:Person) RETURN DISTINCT b.score * 2.5, b.age "
     "ORDER BY b.score * 2.5 DESC, b.age",
     f"SELECT DISTINCT b.score * 2.5, b.age FROM Person AS a, {HOP} "
     "ORDER BY b.score * 2.5 IS NULL DESC, 1 DESC, b.age IS NULL, 2", ["float", "int"], True, ()),
    (None, "MATCH (a:Person {id: 7})-[e:KNOWS]->(b:Person) WHERE b.age <> 4 "
     "RETURN b.name AS c0 ORDER BY c0 DESC LIMIT 1",
     "SELECT 1 WHERE 0", ["str"], True, ()),
    (None,
     "MATCH (a:Person)<-[:KNOWS]-(b:Person) UNWIND b.nums AS u RETURN a.score + a.age AS c0 ORDER BY c0 DESC",
     "SELECT a.score + a.age FROM Person AS a, KNOWS AS e, Person AS b, json_each(b.nums) AS j "
     "WHERE e.src = b.id AND e.dst = a.id ORDER BY a.score + a.age IS NULL DESC, 1 DESC",
     ["float"], True, ()),
    (None, "MATCH (a:Person)-[:KNOWS]->(b:Person) RETURN DISTINCT b",
     f"SELECT DISTINCT {', '.join('b.' + c for c in P)} FROM Person AS a, {HOP}", NODE, False, ()),
    (None, "MATCH (a:Person)-[:KNOWS*1..2]->(b:Person) WITH b RETURN b.name",
     "SELECT b.name FROM Person AS a, reach AS r, Person AS b WHERE r.src = a.id AND r.dst = b.id",
     ["str"], False, (1, 2, "->")),
    (None,
     "MATCH (a:Person) OPTIONAL MATCH (a)-[o:LIVES_IN]->(c:City) RETURN a",
     f"SELECT {', '.join('a.' + c for c in P)} FROM Person AS a LEFT JOIN LIVES_IN AS o ON o.src = a.id",
     NODE, False, ()),
    (None,
     "MATCH (a:Person) WHERE a.id = 0 OPTIONAL MATCH (a)-[o:LIVES_IN]->(c:City) RETURN a.score + o.since",
     "SELECT 1 WHERE 0", ["float"], False, ()),
    (None, "MATCH (a:Person)-[:KNOWS*1..3]-(b:Person) RETURN DISTINCT b",
     f"SELECT DISTINCT {', '.join('b.' + c for c in P)} FROM Person AS a, reach AS r, Person AS b "
     "WHERE r.src = a.id AND r.dst = b.id", NODE, False, (1, 3, "-")),
    (None,
     "MATCH (a:Person)-[:KNOWS*]-(b:Person) RETURN b, count(DISTINCT a.born)",
     f"SELECT {', '.join('b.' + c for c in P)}, count(DISTINCT a.born) FROM Person AS a, reach AS r, "
     f"Person AS b WHERE r.src = a.id AND r.dst = b.id GROUP BY {', '.join('b.' + c for c in P)}",
     NODE + ["int"], False, (1, 30, "-")),
    (None,
     "MATCH (a:Person)-[:KNOWS*1..3]->(b:Person) WITH b, count(*) AS n RETURN b.id, n",
     "SELECT b.id, count(*) FROM Person AS a, reach AS r, Person AS b WHERE r.src = a.id AND r.dst = b.id "
     "GROUP BY b.id", ["int", "int"], False, (1, 3, "->")),
    (None, "MATCH (a:Person)-[:KNOWS*1..2]->(b:Person) WHERE a.id = 40 RETURN b",
     f"SELECT {', '.join('b.' + c for c in P)} FROM Person AS a, reach AS r, Person AS b "
     "WHERE a.id = 40 AND r.src = a.id AND r.dst = b.id", NODE, False, (1, 2, "->")),
    (None, "MATCH (a:Person)-[:KNOWS]->(b:Person)-[:KNOWS]->(c:Person) WHERE a.id IN [20, 40, 20, NULL] "
     "RETURN a.id, b.id, c.id",
     "SELECT a.id, b.id, c.id FROM Person AS a, KNOWS AS e1, Person AS b, KNOWS AS e2, Person AS c "
     "WHERE e1.src = a.id AND e1.dst = b.id AND e2.src = b.id AND e2.dst = c.id "
     "AND a.id IN (20, 40, 20, NULL)", ["int", "int", "int"], False, ()),
    (None, "MATCH (a:Person)-[:KNOWS*1..3]->(b:Person) WHERE a.id = 20 AND b.id IN [30, 10, 60] "
     "RETURN a.id, b.id",
     "SELECT a.id, b.id FROM Person AS a, reach AS r, Person AS b WHERE a.id = 20 AND b.id IN (30, 10, 60) "
     "AND r.src = a.id AND r.dst = b.id", ["int", "int"], False, (1, 3, "->")),
    (None, "MATCH (a:Person) WHERE a.id IN [40, 60, 50] OPTIONAL MATCH (a)-[:KNOWS]->(b:Person)-[:KNOWS]->"
     "(c:Person) RETURN a.id, b.id, c.id",
     "SELECT a.id, p.b, p.c FROM Person AS a LEFT JOIN (SELECT e1.src AS a, e1.dst AS b, e2.dst AS c "
     "FROM KNOWS AS e1, KNOWS AS e2 WHERE e2.src = e1.dst) AS p ON p.a = a.id WHERE a.id IN (40, 60, 50)",
     ["int", "int", "int"], False, ()),
    # Counts of an optional hop per person, read off the lists: person 60 has
    # none, 10 has a parallel pair, 40 a self-loop; once per person, or once
    # per KNOWS into the person.
    (None, "MATCH (a:Person) OPTIONAL MATCH (a)-[o:KNOWS]->() WITH a, count(o) AS d "
     "RETURN d, count(*) ORDER BY d",
     "SELECT d, count(*) FROM (SELECT a.id, count(o.src) AS d FROM Person AS a LEFT JOIN KNOWS AS o "
     "ON o.src = a.id GROUP BY a.id) GROUP BY d ORDER BY d", ["int", "int"], True, ()),
    (None, "MATCH (a:Person) OPTIONAL MATCH (a)<-[o:KNOWS]-() WITH a, count(o) AS d, count(*) AS c, "
     "sum(o.since) AS s RETURN a.id, a.name, d, c, s",
     "SELECT a.id, a.name, count(o.src), count(*), sum(o.since) FROM Person AS a LEFT JOIN KNOWS AS o "
     "ON o.dst = a.id GROUP BY a.id", ["int", "str", "int", "int", "int"], False, ()),
    (None, "MATCH (x:Person)-[:KNOWS]->(a:Person) OPTIONAL MATCH (a)-[o:LIVES_IN]->() "
     "WITH a, count(o) AS d, count(*) AS c RETURN a.id, d, c",
     "SELECT a.id, count(o.src), count(*) FROM KNOWS AS k JOIN Person AS a ON a.id = k.dst "
     "LEFT JOIN LIVES_IN AS o ON o.src = a.id GROUP BY a.id", ["int", "int", "int"], False, ()),
]

# The table of an element without a label, found from its neighbour.
CASES += [
    (None, "MATCH (a:Person)-[r:LIVES_IN]->(c) RETURN a.id, label(c), type(r)",
     "SELECT src, 'City', 'LIVES_IN' FROM LIVES_IN", ["int", "str", "str"], False, ()),
    (None, "MATCH (a)-[r]->(c:City) WHERE type(r) = 'LIVES_IN' RETURN label(a), c.name",
     "SELECT 'Person', c.name FROM LIVES_IN AS l, City AS c WHERE c.id = l.dst",
     ["str", "str"], False, ()),
]


def way_back(lower, upper, direction):
    """The case of a variable-length hop that ends on its own source: each
    person with a walk of lower..upper hops back to itself, and the least
    such walk's length (a walk of no hops when lower is 0), by a recursive
    query over the relationships."""
    arrow = {"->": ("-", "->"), "<-": ("<-", "-"), "-": ("-", "-")}[direction]
    cypher = (f"MATCH (a:Person){arrow[0]}[r:KNOWS*{lower}..{upper}]{arrow[1]}(a) "
              "RETURN a.id, size(r)")
    steps = {"->": "SELECT src, dst FROM KNOWS", "<-": "SELECT dst, src FROM KNOWS",
             "-": "SELECT src, dst FROM KNOWS UNION ALL SELECT dst, src FROM KNOWS"}[direction]
    if lower == 0:
        sql = "SELECT id, 0 FROM Person"
    else:
        sql = (f"WITH RECURSIVE step(s, t) AS ({steps}), walk(src, node, d) AS ("
               "SELECT s, t, 1 FROM step UNION SELECT w.src, step.t, w.d + 1 FROM walk AS w "
               f"JOIN step ON step.s = w.node WHERE w.d < {upper}) "
               "SELECT src, min(d) FROM walk WHERE node = src GROUP BY src "
               f"HAVING min(d) BETWEEN {lower} AND {upper}")
    return (None, cypher, sql, ["int", "int"], False, ())


CASES += [way_back(*bounds) for bounds in [
    (1, 1, "->"), (1, 2, "->"), (2, 3, "->"), (3, 5, "->"), (1, 30, "<-"), (1, 3, "-"), (2, 2, "-"),
    (0, 2, "->")]]


def lives_in_reach(lower, upper, direction):
    """The case of a variable-length hop from a person to a city: the city
    at a row of the same number as its person's is a node of its own, and a
    path ends at the city, which has no way onward (each pair once, of one
    hop)."""
    text = {"->": "(a:Person)-[r:LIVES_IN*{}..{}]->(c:City)",
            "<-": "(c:City)<-[r:LIVES_IN*{}..{}]-(a:Person)"}[direction].format(lower, upper)
    sql = ("SELECT p.s, c.name, 1 FROM (SELECT DISTINCT src AS s, dst AS t FROM LIVES_IN) AS p "
           f"JOIN City AS c ON c.id = p.t WHERE {lower} <= 1 AND 1 <= {upper}")
    return (None, f"MATCH {text} RETURN a.id, c.name, size(r)", sql, ["int", "str", "int"], False, ())


CASES += [lives_in_reach(*bounds) for bounds in [
    (1, 1, "->"), (1, 2, "->"), (2, 3, "->"), (1, 3, "<-")]]


def shape_tags(shape):
    return set() if shape is None else {shape} if isinstance(shape, str) else set(shape)


@pytest.fixture(scope="module")
def sides(tmp_path_factory):
    s = harness.Sides(0, str(tmp_path_factory.mktemp("fixed")), GRAPH)
    s.load()
    yield s
    s.close()


@pytest.mark.parametrize("shape, cypher, sql, kinds, ordered, reach", CASES,
                         ids=[c[1] for c in CASES])
def test_fixed_case(sides, shape, cypher, sql, kinds, ordered, reach):
    reason = known_reason(shape_tags(shape))
    if shape is not None and reason is None:
        pytest.fail(f"the shape {shape!r} is no longer listed as a known failure: make this a passing row")
    found = sides.difference(queries.Query(cypher, sql, kinds, ordered, set(), reach))
    if reason:
        if found:
            pytest.xfail(reason)
        return
    assert found is None, found


OPTIONAL_LIVES_IN = "MATCH (a:Person) OPTIONAL MATCH (a)-[o:LIVES_IN]->(c:City) "


def test_optional_match_over_an_empty_table(tmp_path):
    """Every variable of the optional pattern is Null when its relationship
    table has no rows at all."""
    s = harness.Sides(0, str(tmp_path), dict(GRAPH, LIVES_IN=[]))
    try:
        s.load()
        found = [s.difference(queries.Query(OPTIONAL_LIVES_IN + tail, sql, kinds, False))
                 for tail, sql, kinds in [
                     ("RETURN a.id, o.since", "SELECT id, NULL FROM Person", ["int", "int"]),
                     ("RETURN a.id, c.name", "SELECT id, NULL FROM Person", ["int", "str"]),
                     ("RETURN a.id, count(c)", "SELECT id, 0 FROM Person", ["int", "int"]),
                     ("WHERE c.pop > 1 RETURN a.age", "SELECT age FROM Person", ["int"])]]
    finally:
        s.close()
    assert found == [None] * len(found), found


# (shape, write statement, the same change in SQL[, the rows it returns in
# SQL, their kinds])
WRITE_CASES = [
    (None, "MATCH (p:Person) WHERE p.age > 30 SET p.score = p.age * 0.5, p.active = p.age > 40",
     "UPDATE Person SET score = age * 0.5, active = age > 40 WHERE age > 30"),
    (None, "MATCH (a:Person)-[e:KNOWS]->(b:Person) WHERE b.id = 20 DELETE e",
     "DELETE FROM KNOWS WHERE dst = 20"),
    (None, "MATCH (p:Person) WHERE p.id IN [20, 40] DETACH DELETE p",
     "DELETE FROM KNOWS WHERE src IN (20, 40) OR dst IN (20, 40); "
     "DELETE FROM LIVES_IN WHERE src IN (20, 40); DELETE FROM Person WHERE id IN (20, 40)"),
    (None, "UNWIND range(1, 3) AS i CREATE (:Person {id: i, age: i % 2})",
     "INSERT INTO Person(id, age) VALUES (1, 1), (2, 0), (3, 1)"),
    (None, "MERGE (c:City {id: 100}) ON MATCH SET c.pop = c.pop + 1",
     "UPDATE City SET pop = pop + 1 WHERE id = 100"),
    (None, "MATCH (a:Person {id: 10}), (b:Person {id: 20}) MERGE (a)-[e:KNOWS]->(b) "
     "ON MATCH SET e.w = 9.5", "UPDATE KNOWS SET w = 9.5 WHERE src = 10 AND dst = 20"),
    (None, "MATCH (p:Person) WHERE p.age > 30 SET p.age = p.age + 1 RETURN p.id, p.age",
     "UPDATE Person SET age = age + 1 WHERE age > 30", "SELECT id, age FROM Person WHERE age > 31",
     ["int", "int"]),
    (None, "MATCH (a:Person {id: 10}), (b:Person {id: 60}) CREATE (a)-[e:KNOWS {since: 1}]->(b) "
     "RETURN e.since, b.id", "INSERT INTO KNOWS(src, dst, since) VALUES (10, 60, 1)", "SELECT 1, 60",
     ["int", "int"]),
    (None, "CREATE (n:Person {id: 70, name: 'Zed'}) RETURN n.id, n.name",
     "INSERT INTO Person(id, name) VALUES (70, 'Zed')", "SELECT 70, 'Zed'", ["int", "str"]),
    (None, "MERGE (c:City {id: 300}) ON CREATE SET c.name = 'New' RETURN c.id, c.name",
     "INSERT INTO City(id, name) VALUES (300, 'New')", "SELECT 300, 'New'", ["int", "str"]),
    (None, "MATCH (p:Person) WHERE p.id = 60 SET p.age = p.age + 1 RETURN p",
     "UPDATE Person SET age = 53 WHERE id = 60", f"SELECT {', '.join(P)} FROM Person WHERE id = 60", NODE),
    # Rows that set one node in turn each read what the rows before them set.
    (None, "MATCH (p:Person {id: 10}) UNWIND [1, 2, 3] AS x SET p.age = p.age + x",
     "UPDATE Person SET age = age + 1 WHERE id = 10; UPDATE Person SET age = age + 2 WHERE id = 10; "
     "UPDATE Person SET age = age + 3 WHERE id = 10"),
    (None, "MATCH (a:Person)-[:KNOWS]->(b:Person) SET b.age = b.age + 1, b.score = b.score * 2",
     "UPDATE Person SET age = age + (SELECT count(*) FROM KNOWS WHERE dst = Person.id), "
     "score = score * (1 << (SELECT count(*) FROM KNOWS WHERE dst = Person.id))"),
] + [
    # Writes that fail part way on a duplicate key: nothing of them stays.
    (None, writes.Failing(f"{first} WITH count(*) AS c MATCH (m:Person) SET m.id = 10"), "")
    for first in ["MATCH (p:Person) WHERE p.id = 20 DETACH DELETE p",
                  "MATCH ()-[e:KNOWS]->() DELETE e",
                  "MATCH (p:Person) SET p.age = coalesce(p.age, 0) + 1",
                  "MATCH ()-[e:KNOWS]->() SET e.since = 5",
                  "UNWIND range(1, 30) AS i CREATE (:Person {id: 1000 + i})"]
]


@pytest.mark.parametrize("case", WRITE_CASES, ids=[c[1] for c in WRITE_CASES])
def test_fixed_write(tmp_path, case):
    shape, cypher, sql, returned, kinds = case + (None,) * (5 - len(case))
    reason = known_reason(shape_tags(shape))
    s = harness.Sides(0, str(tmp_path), GRAPH)

    def apply(ref):
        ref.executescript(sql)
        return ref.execute(returned).fetchall() if returned else []
    try:
        s.load()
        try:
            found = s.write_difference(cypher, apply, kinds)
            if not found:
                s.reopen()
                found = s.state_difference()
        except RuntimeError as error:
            found = f"ruvo failed: {error}"
    finally:
        s.close()
    if reason and found:
        pytest.xfail(reason)
    assert found is None, found


def test_every_known_shape_has_a_fixed_case():
    fixed = {c[0] for c in CASES + WRITE_CASES if c[0] is not None}
    assert fixed == set(KNOWN)


def test_the_fixed_graph_survives_a_reopen(sides):
    sides.reopen()
    assert sides.state_difference() is None


@pytest.mark.parametrize("wrong", [
    lambda rows: rows[:-1],                                       # one row dropped
    lambda rows: rows + rows[:1],                                 # one row doubled
    lambda rows: [(r[0], r[1] + 1e-6)] + rows[1:] if (r := rows[0]) else rows,  # a float moved
    lambda rows: [(r[0], None)] + rows[1:] if (r := rows[0]) else rows,         # a value turned Null
])
def test_a_wrong_reference_is_caught(sides, wrong):
    query = queries.Query("MATCH (p:Person) RETURN p.id, p.score", "SELECT id, score FROM Person",
                          ["int", "float"], False)
    rows = sorted(sides.reference_rows(query), key=compare.sort_key)
    assert rows[0][1] is not None
    assert sides.difference(query) is None
    assert sides.difference(query, reference=lambda q: wrong(rows)) is not None


def test_a_wrong_order_is_caught(sides):
    query = queries.Query("MATCH (p:Person) RETURN p.id ORDER BY p.id", "SELECT id FROM Person ORDER BY id",
                          ["int"], True)
    assert sides.difference(query) is None
    assert sides.difference(query, reference=lambda q: sides.reference_rows(q)[::-1]) is not None


def test_reach_is_least_depth():
    s = harness.sqlite3.connect(":memory:")
    s.execute("CREATE TABLE Person(id)")
    s.execute("CREATE TABLE KNOWS(src, dst)")
    s.executemany("INSERT INTO Person VALUES (?)", [(i,) for i in range(1, 8)])
    ring = [(i, i % 6 + 1) for i in range(1, 7)]  # 1 -> 2 -> ... -> 6 -> 1; 7 alone
    s.executemany("INSERT INTO KNOWS VALUES (?, ?)", ring + [(1, 3)])
    pairs = harness.reach_pairs(s, 1, 30, "->")
    assert sorted(t for f, t in pairs if f == 1) == [2, 3, 4, 5, 6]
    assert sorted(t for f, t in harness.reach_pairs(s, 2, 3, "->") if f == 5) == [1, 2, 3]
    assert sorted(t for f, t in harness.reach_pairs(s, 2, 2, "->") if f == 1) == [4]
    assert [t for f, t in harness.reach_pairs(s, 0, 1, "-") if f == 7] == [7]
    assert sorted(t for f, t in harness.reach_pairs(s, 1, 1, "-") if f == 1) == [2, 3, 6]


REQUIRED = {"node", "hop", "chain2", "chain3", "star", "cycle_back", "triangle", "second_match",
            "optional_match", "optional_hop", "optional_hop_bound", "edge_map", "edge_map_unnamed",
            "varlen", "undirected",
            "where_int", "where_double", "where_int_double", "where_and", "where_or", "where_not",
            "where_in", "where_in_long_list", "where_is_null", "where_string", "where_node_equality", "exists",
            "with_vars", "with_const", "with_computed", "with_where", "return_node", "computed",
            "agg_count", "agg_sum", "agg_avg", "agg_min", "agg_max", "agg_collect", "group_by",
            "group_by_computed", "distinct", "order_by", "order_by_aggregate", "limit",
            "limit_skip", "unwind_list_column", "unwind_literal", "subscript_property",
            "filtered_cycle", "filtered_edge_scan", "filtered_edge_scan_keyed",
            "filtered_hops_unsplit",
            "optional_far_where", "optional_far_where_node", "optional_far_where_rel",
            "optional_far_map", "optional_far_buckets", "optional_far_per_node",
            "optional_far_rows"}
# Tags of shapes.py the fixed seeds must reach as well.
REQUIRED_SHAPES = {"shape_dict_rows", "repeated_item", "several_unnamed", "shape_rel_paths",
                   "rel_paths_one_hop", "edge_order_anonymous", "edge_order_near", "edge_order_both",
                   "edge_order_repeated", "shape_hop_group_aggregate", "hop_group_keyed",
                   "shape_far_filter_rows", "far_filter_listed", "far_filter_grouped",
                   "shape_hop_end_extremes", "hop_end_extremes_city", "hop_end_extremes_keyed",
                   "shape_column_reads", "column_compared", "column_aggregate", "column_rows"}
# Tags of writes.py the fixed seeds must reach as well.
REQUIRED_WRITES = {"write_detach_delete_many", "write_detach_delete_recreate"}


def test_the_generator_reaches_every_shape():
    rng = random.Random(5)
    keys = {"Person": [10, 20], "City": [100]}
    seen = set()
    for _ in range(3000):
        seen |= queries.generate(rng, keys).tags
    assert REQUIRED <= seen, REQUIRED - seen


KINDS_REQUIRED = {"kinds_compare", "kinds_join", "kinds_nan", "kinds_arithmetic", "kinds_int", "kinds_float",
                  "kinds_order_number", "kinds_order_list", "kinds_order_limit", "kinds_order_all",
                  "kinds_extremes_number", "kinds_groups_distinct", "kinds_groups_group",
                  "kinds_groups_count_distinct", "kinds_groups_interval", "kinds_groups_struct",
                  "kinds_order_interval", "kinds_order_struct", "kinds_extremes_interval",
                  "kinds_extremes_list", "kinds_extremes_struct", "kinds_compare_interval",
                  "kinds_map_lookup"}

# Rows of the table of every kind that show the faults numbers had: a NaN
# kept by "> 0", narrow integers and FLOAT refused beside DOUBLE, UINT128
# beyond 2^127, NaNs each a group of their own.
NAN = float("nan")
KIND_ROWS = [
    {"id": 1, "i8": -3, "i16": 9, "i32": 9, "i64": 9, "u8": 200, "u16": 9, "u32": 9, "u64": 2 ** 64 - 1,
     "u128": 5, "f": 2.5, "d": NAN, "iv": ("to_days", 5), "l": [1, 3], "s": {"a": 2, "b": "x"}},
    {"id": 2, "i8": 127, "i16": None, "i32": -70000, "i64": -2 ** 63, "u8": 0, "u16": 65535,
     "u32": 2 ** 32 - 1, "u64": 0, "u128": 2 ** 64, "f": NAN, "d": 1.0, "iv": ("to_days", 1),
     "l": [0], "s": {"a": 1, "b": "y"}},
    {"id": 3, "i8": None, "i16": -300, "i32": 0, "i64": 2 ** 53 + 1, "u8": 9, "u16": None, "u32": 0,
     "u64": 2 ** 63, "u128": 2 ** 128 - 1, "f": -2.5, "d": NAN, "iv": ("to_months", 1),
     "l": [2], "s": None},
    {"id": 4, "i8": 0, "i16": 9, "i32": None, "i64": None, "u8": None, "u16": 0, "u32": None,
     "u64": None, "u128": 10 ** 23, "f": None, "d": -2.5, "iv": None, "l": None,
     "s": {"a": 3, "b": "z"}},
]
# (Cypher, the rows Python gives by hand, ordered)
KIND_CASES = [
    ("MATCH (n:Num) WHERE n.d > 0 RETURN n.id", [(2,)], False),
    ("MATCH (n:Num) WHERE n.d <> n.d RETURN n.id", [(1,), (3,)], False),
    ("MATCH (n:Num) WHERE n.i16 = 9.0 AND n.f > n.i8 RETURN n.id", [(1,)], False),
    ("MATCH (n:Num) WHERE n.u8 > n.f RETURN n.id", [(1,), (3,)], False),
    ("MATCH (n:Num) WHERE n.u128 > n.u64 RETURN n.id", [(2,), (3,)], False),
    ("MATCH (n:Num) RETURN n.id ORDER BY n.u128 DESC", [(3,), (4,), (2,), (1,)], True),
    ("MATCH (n:Num) RETURN n.id ORDER BY n.d, n.id LIMIT 3", [(4,), (2,), (1,)], True),
    ("MATCH (n:Num) RETURN n.id ORDER BY n.d DESC, n.id LIMIT 3", [(1,), (3,), (2,)], True),
    ("MATCH (n:Num) RETURN min(n.u128), max(n.u128), min(n.d), max(n.d)",
     [(5, 2 ** 128 - 1, -2.5, "NaN")], False),
    ("MATCH (n:Num) RETURN n.d, count(*)", [("NaN", 2), (1.0, 1), (-2.5, 1)], False),
    ("MATCH (n:Num) RETURN n.i16 + n.f, n.u32 * 0.5 ORDER BY n.id",
     [(11.5, 4.5), (None, 2147483647.5), (-302.5, 0.0), (None, None)], True),
    ("MATCH (n:Num) WHERE n.id > 1 RETURN n.u128 - n.u8 ORDER BY n.id",
     [(2 ** 64,), (2 ** 128 - 10,), (None,)], True),
]


@pytest.fixture(scope="module")
def kind_sides(tmp_path_factory):
    s = harness.Sides(0, str(tmp_path_factory.mktemp("kinds")), GRAPH)
    s.kind_rows = KIND_ROWS
    s.load()
    s.reopen()
    yield s
    s.close()


@pytest.mark.parametrize("cypher, want, ordered", KIND_CASES, ids=[c[0] for c in KIND_CASES])
def test_values_of_every_kind(kind_sides, cypher, want, ordered):
    query = queries.Query(cypher, "", ["any"] * len(want[0]), ordered)
    assert kind_sides.difference(query, lambda q: want) is None


def test_the_reference_of_every_kind_agrees_with_the_engine(kind_sides):
    """Generated queries of every class over the fixed rows; each
    class is reached."""
    rng = random.Random(7)
    seen, failures = set(), []
    for _ in range(300):
        query, want = kinds.generate_query(rng, KIND_ROWS)
        seen |= query.tags
        found = kind_sides.difference(query, lambda q: want)
        if found:
            failures.append(f"{query.cypher}: {found}")
    assert not failures, "\n".join(failures[:10])
    assert KINDS_REQUIRED - {"kinds_order_limit"} <= seen | {"kinds_nan"}, KINDS_REQUIRED - seen


CI_SEEDS = range(1, 121)
CI_METAMORPHIC = 20  # checks of the engine against itself per seed


def test_fixed_seeds(capsys):
    """A fixed set of seeds, on two processes: every shape and every oracle
    of metamorphic.py is reached, and no case fails outside the known
    shapes."""
    cases = run.run_seeds(CI_SEEDS, jobs=2, n_metamorphic=CI_METAMORPHIC)
    unexpected = run.summary(cases)
    seen = {t for c in cases for t in c["tags"]}
    with capsys.disabled():
        print()
        run.summary(cases)
    required = (REQUIRED | KINDS_REQUIRED | REQUIRED_SHAPES | REQUIRED_WRITES
                | {"oracle_" + name for name in metamorphic.ORACLES})
    assert required <= seen, required - seen
    assert not unexpected, f"{len(unexpected)} cases failed outside the known shapes (printed above)"


MORSEL_SEEDS = range(1, 9)


def test_seeds_in_one_row_morsels(monkeypatch):
    """Seeds of the random run with every stretch of row-by-row operators
    into an Aggregate cut into morsels of one input row (RUVO_MORSEL_ROWS,
    read by the seeds' child processes): the merged groups answer as one
    Aggregate over all the rows does."""
    monkeypatch.setenv("RUVO_MORSEL_ROWS", "1")
    cases = run.run_seeds(MORSEL_SEEDS, jobs=2, n_metamorphic=0)
    unexpected = run.summary(cases, out=io.StringIO())
    assert any("shape_hop_group_aggregate" in c["tags"] for c in cases)
    assert not unexpected, "\n".join(f"{c['cypher']}: {c['detail']}" for c in unexpected[:5])


def test_grouped_reach_of_many_sources(tmp_path):
    """Aggregates grouped by the source's properties over variable-length
    hops from more sources than one part of a traversal takes (the sources
    are cut into parts by the group key): a ring with chords, ages that
    repeat and are sometimes Null, names that repeat."""
    people = [dict(zip(P, (i, f"n{i % 7}", None if i % 11 == 0 else i % 90, None, None, None, None)))
              for i in range(150)]
    knows = ([(i, (i + 1) % 150, {"since": None, "w": None}) for i in range(150)]
             + [(i, (i * 7) % 150, {"since": None, "w": None}) for i in range(0, 150, 3)])
    s = harness.Sides(0, str(tmp_path), dict(GRAPH, Person=people, KNOWS=knows, LIVES_IN=[]))
    reach = "FROM Person AS a, reach AS r, Person AS b WHERE r.src = a.id AND r.dst = b.id "
    try:
        s.load()
        found = [s.difference(queries.Query(cypher, sql, kinds, False, set(), bounds))
                 for cypher, sql, kinds, bounds in [
                     ("MATCH (a:Person)-[:KNOWS*1..3]->(b:Person) RETURN a.id, count(DISTINCT b)",
                      "SELECT a.id, count(DISTINCT b.id) " + reach + "GROUP BY a.id",
                      ["int", "int"], (1, 3, "->")),
                     ("MATCH (a:Person)-[:KNOWS*1..3]->(b:Person) "
                      "RETURN a.age, count(DISTINCT b.id), count(*), sum(b.id)",
                      "SELECT a.age, count(DISTINCT b.id), count(*), sum(b.id) " + reach
                      + "GROUP BY a.age", ["int", "int", "int", "int"], (1, 3, "->")),
                     ("MATCH (a:Person)-[:KNOWS*1..2]-(b:Person) "
                      "RETURN a.name, a.age, count(DISTINCT b), min(b.id)",
                      "SELECT a.name, a.age, count(DISTINCT b.id), min(b.id) " + reach
                      + "GROUP BY a.name, a.age", ["str", "int", "int", "int"], (1, 2, "-")),
                     ("MATCH (a:Person)<-[:KNOWS*2..4]-(b:Person) WHERE a.id < 120 "
                      "RETURN a.id, max(b.age), count(DISTINCT b.name)",
                      "SELECT a.id, max(b.age), count(DISTINCT b.name) " + reach
                      + "AND a.id < 120 GROUP BY a.id", ["int", "int", "int"], (2, 4, "<-"))]]
    finally:
        s.close()
    assert found == [None] * len(found), found


def test_the_multi_table_generator_reaches_every_class():
    rng = random.Random(7)
    seen = set()
    for seed in range(40):
        g = multi_table.generate_graph(random.Random(seed))
        for _ in range(20):
            seen |= multi_table.generate(rng, g)[0]
    assert set(multi_table.CLASSES) | {"mt_dir-", "mt_dir->", "mt_dir<-"} <= seen


def test_multi_table_reference_walks():
    """The reference's walks on a small fixture: P 1 -> Q 100 <- P 2 over
    PQ, Q 100 -> P 2 over QP; each node once, at its least depth."""
    g = multi_table.Graph()
    g.nodes = {"P": {1: {"id": 1}, 2: {"id": 2}}, "Q": {100: {"id": 100}}, "R": {}}
    g.edges = {"PQ": [(1, 100, None), (2, 100, None)], "QP": [(100, 2, None)], "QR": [], "PP": []}
    assert g.reach("P", 1, "PQ", "-", 1, 2) == {("Q", 100): 1, ("P", 2): 2}
    assert g.reach("P", 1, "PQ", "->", 0, 3) == {("P", 1): 0, ("Q", 100): 1}
    assert g.reach("Q", 100, "PQ", "->", 1, 3) == {}
    assert g.reach("Q", 100, "QP", "-", 1, 1) == {("P", 2): 1}
    assert sorted(g.steps("Q", 100, "PQ", "-")) == [("P", 1, None), ("P", 2, None)]


@pytest.mark.parametrize("seed", range(1, 13))
def test_nested_writes(tmp_path, seed):
    """Maps, structs and nested lists of right and wrong kinds written by
    every road read back as the model says, after a reopen too."""
    assert nested_writes.run_seed(seed, str(tmp_path / "db")) == []


@pytest.mark.parametrize("seed", range(1, 7))
def test_fts_writes(tmp_path, seed):
    """A full-text index answers as a model of its table through the writes
    before and after its build, an empty table and reopens."""
    assert fts_writes.run_seed(seed, str(tmp_path / "db")) == []


@pytest.mark.parametrize("seed", range(1, 3))
def test_fts_bulk_build(tmp_path, seed):
    """A full-text index built in parts over many rows (nulls, empty and
    blank texts, non-ASCII words in either case, rows deleted and changed
    before it) answers as a model of its table, through writes and reopens
    after it."""
    assert fts_writes.run_bulk_seed(seed, str(tmp_path / "db")) == []


@pytest.mark.parametrize("seed", range(1, 13))
def test_fts_build_in_small_parts(tmp_path, monkeypatch, seed):
    """The same over a few hundred rows or none, written in parts of a few
    documents each (RUVO_FTS_PART_DOCUMENTS), so that the merge of many
    parts, and parts of one document or of rows without text, are tried."""
    monkeypatch.setenv("RUVO_FTS_PART_DOCUMENTS", str(fts_writes.part_documents(seed)))
    assert fts_writes.run_parts_seed(seed, str(tmp_path / "db")) == []


@pytest.mark.parametrize("seed", range(1, 7))
def test_deletes_and_nulls_across_node_groups(tmp_path, seed):
    """One-row deletes, Null writes and values written back over Nulls at
    the edges of the node groups, each its own commit, then reads of the
    whole table and of rows by key agree with sqlite3, through reopens."""
    assert chunk_writes.run_seed(seed, str(tmp_path / "db")) == []


@pytest.mark.parametrize("seed", range(1, 7))
def test_writes_at_the_edges_of_dense_pages(tmp_path, seed):
    """The same writes at the edges of the columns' dense pages as well, with
    values of every width, over a table first written with pages of either
    form, agree with sqlite3 through reopens."""
    try:
        assert chunk_writes.run_seed(seed, str(tmp_path / "db"), dense_edges=True) == []
    finally:
        os.environ.pop("RUVO_COLUMN_PAGES", None)
