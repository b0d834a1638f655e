"""Deleted rows on disk: a table whose files hold its deleted rows as Nulls
(the only form files had before deletion marks, still written when rows are
deleted before their first checkpoint or when a table is written whole)
opens and reads; a large delete later writes marks beside those files,
which a reopen honours, and writing the table whole drops them again. A
damaged marks file refuses the open, naming the file, rather than bringing
deleted rows back.

The expected answers are computed here from the rows written."""

import os
import pathlib

import pytest

import ruvo
from engine import requires_writes

ROWS = 3000


def run(path, statements):
    db = ruvo.Database(str(path))
    try:
        connection = ruvo.Connection(db)
        return [connection.execute(s).get_all() for s in statements]
    finally:
        db.close()


def marks_files(path):
    return sorted(p.name for p in pathlib.Path(path).glob("col_*.del"))


def expected(live):
    edges = [(a, (a * 7 + 1) % ROWS) for a in range(ROWS) if a % 4 != 0]
    kept = [(a, b) for a, b in edges if a in live and b in live]
    return [[[len(live), sum(live)]], [[len(kept), sum(a + b for a, b in kept)]]]


READS = ["MATCH (n:N) RETURN count(*), sum(n.id)",
         "MATCH (a:N)-[e:E]->(b:N) RETURN count(*), sum(e.w)"]


@requires_writes
def test_nulls_then_marks_then_whole(tmp_path):
    path = tmp_path / "db"
    live = {i for i in range(ROWS) if i % 5 != 2}
    run(path, [
        "CREATE NODE TABLE N(id INT64, s STRING, PRIMARY KEY(id))",
        "CREATE REL TABLE E(FROM N TO N, w INT64)",
        "BEGIN TRANSACTION",
        f"UNWIND range(0, {ROWS - 1}) AS x CREATE (:N {{id: x, s: 'n' + string(x)}})",
        f"MATCH (a:N), (b:N) WHERE a.id % 4 <> 0 AND b.id = (a.id * 7 + 1) % {ROWS} "
        "CREATE (a)-[:E {w: a.id + b.id}]->(b)",
        "MATCH (n:N) WHERE n.id % 5 = 2 DETACH DELETE n",
        "COMMIT",
    ])
    # Deleted before the tables first reached their files: stored as Nulls.
    assert marks_files(path) == []
    assert run(path, READS) == expected(live)

    run(path, ["MATCH (n:N) WHERE n.id % 3 = 0 DETACH DELETE n"])
    live -= {i for i in range(ROWS) if i % 3 == 0}
    assert marks_files(path) != []
    assert run(path, READS) == expected(live)
    assert run(path, ["MATCH (n:N) WHERE n.id IN [0, 1, 2, 4] RETURN n.id, n.s ORDER BY n.id"]) == [
        [[1, "n1"], [4, "n4"]]]

    run(path, ["ALTER TABLE N ADD t INT64", "ALTER TABLE E ADD t INT64"])
    assert marks_files(path) == []
    assert run(path, READS) == expected(live)


@requires_writes
@pytest.mark.parametrize("damage", ["flip", "cut"])
def test_damaged_marks_refuse_the_open(tmp_path, damage):
    path = tmp_path / "db"
    run(path, [
        "CREATE NODE TABLE N(id INT64, s STRING, PRIMARY KEY(id))",
        f"UNWIND range(0, {ROWS - 1}) AS x CREATE (:N {{id: x, s: 'n'}})",
        "CHECKPOINT",
        "MATCH (n:N) WHERE n.id % 3 = 0 DELETE n",
    ])
    names = marks_files(path)
    assert names
    target = path / names[0]
    data = bytearray(target.read_bytes())
    if damage == "flip":
        data[len(data) // 2] ^= 0x10
    else:
        data = data[: len(data) // 2]
    target.write_bytes(bytes(data))
    with pytest.raises((RuntimeError, ValueError), match=names[0]):
        run(path, READS[:1])
