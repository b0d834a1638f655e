"""A vector index follows the committed rows and is kept in its file
vi_{id}.idx: every search answers exactly what brute force over the committed
rows answers, before and after a reopen, whatever became of the file
(written, lagging behind the rows, damaged, cut short or missing)."""

import glob
import os
import random

import pytest

import ruvo

ROWS = 400  # past the rows a file may lag behind, so that it is written


def vec(rng):
    return [round(rng.uniform(-10, 10), 3) for _ in range(3)]


def brute(rows, q, k):
    return sorted(rows, key=lambda i: (sum((a - b) ** 2 for a, b in zip(rows[i], q)), i))[:k]


def search(conn, q, k):
    res = conn.execute(
        f"CALL vector_similarity_scan('P', 'v', {q}, {k}) RETURN id").get_all()
    return [r[0] for r in res]


def check(conn, rows, rng):
    for _ in range(25):
        q = vec(rng)
        assert search(conn, q, 4) == brute(rows, q, 4)


def build(path, rng):
    db = ruvo.Database(path)
    conn = ruvo.Connection(db)
    conn.execute("CREATE NODE TABLE P(id INT64, name STRING, v DOUBLE[3], PRIMARY KEY(id))")
    rows = {}
    values = []
    for i in range(ROWS):
        rows[i] = vec(rng)
        values.append(f"{{id: {i}, name: 'p{i}', v: {rows[i]}}}")
    conn.execute(f"UNWIND [{', '.join(values)}] AS r CREATE (:P {{id: r.id, name: r.name, v: r.v}})")
    conn.execute("CREATE VECTOR INDEX pv ON (P.v) WITH (metric = l2, dims = 3)")
    return db, conn, rows


def write_some(conn, rows, rng, first):
    """Inserts (ids from `first` on), updates of the vector and of another
    column, deletes, a failing statement and a rolled-back transaction."""
    for i in range(first, first + 5):
        rows[i] = vec(rng)
        conn.execute(f"CREATE (:P {{id: {i}, name: 'n', v: {rows[i]}}})")
    for i in (1, 2, 3):
        rows[i] = vec(rng)
        conn.execute(f"MATCH (p:P {{id: {i}}}) SET p.v = {rows[i]}")
    conn.execute("MATCH (p:P {id: 4}) SET p.name = 'renamed'")
    for i in (5, 6):
        rows.pop(i, None)
        conn.execute(f"MATCH (p:P {{id: {i}}}) DELETE p")
    conn.execute("MATCH (p:P {id: 7}) SET p.v = NULL")
    rows.pop(7, None)
    with pytest.raises(RuntimeError):
        conn.execute(f"MATCH (p:P {{id: 8}}) SET p.v = {vec(rng)} WITH p CREATE (:P {{id: 9, v: {vec(rng)}}})")
    conn.execute("BEGIN TRANSACTION")
    conn.execute(f"MATCH (p:P {{id: 10}}) SET p.v = {vec(rng)}")
    conn.execute("MATCH (p:P {id: 11}) DELETE p")
    conn.execute(f"CREATE (:P {{id: 9999, v: {vec(rng)}}})")
    conn.execute("ROLLBACK")


def index_files(path):
    return glob.glob(os.path.join(path, "vi_*.idx"))


@pytest.mark.parametrize("damage", ["kept", "flipped", "cut", "missing", "emptied"])
def test_searches_answer_the_committed_rows_across_a_reopen(tmp_path, damage):
    rng = random.Random(7)
    path = str(tmp_path / "db")
    db, conn, rows = build(path, rng)
    check(conn, rows, rng)
    write_some(conn, rows, rng, ROWS)
    check(conn, rows, rng)
    del conn, db
    files = index_files(path)
    assert len(files) == 1
    name = files[0]
    data = open(name, "rb").read()
    if damage == "flipped":
        at = len(data) // 2
        data = data[:at] + bytes([data[at] ^ 0x40]) + data[at + 1:]
    elif damage == "cut":
        data = data[: len(data) - 100]
    elif damage == "emptied":
        data = b""
    if damage == "missing":
        os.remove(name)
    else:
        open(name, "wb").write(data)
    db = ruvo.Database(path)
    conn = ruvo.Connection(db)
    check(conn, rows, rng)
    # The index goes on following the rows after the reopen.
    write_some(conn, rows, rng, ROWS + 10)
    check(conn, rows, rng)
    del conn, db
    db = ruvo.Database(path)
    conn = ruvo.Connection(db)
    check(conn, rows, rng)


def test_a_file_of_rows_changed_since_is_mended_by_the_rows(tmp_path):
    """A file written before many rows changed (as after a crash between the
    table files and the index file) answers for the rows as they are."""
    rng = random.Random(8)
    path = str(tmp_path / "db")
    db, conn, rows = build(path, rng)
    del conn, db
    old = open(index_files(path)[0], "rb").read()
    db = ruvo.Database(path)
    conn = ruvo.Connection(db)
    for i in range(0, ROWS, 3):
        rows[i] = vec(rng)
        conn.execute(f"MATCH (p:P {{id: {i}}}) SET p.v = {rows[i]}")
    conn.execute("MATCH (p:P) WHERE p.id % 3 = 1 DELETE p")
    for i in list(rows):
        if i % 3 == 1:
            del rows[i]
    del conn, db
    open(index_files(path)[0], "wb").write(old)
    db = ruvo.Database(path)
    conn = ruvo.Connection(db)
    check(conn, rows, rng)


def test_dropping_the_index_or_its_table_removes_its_file(tmp_path):
    rng = random.Random(9)
    path = str(tmp_path / "db")
    db, conn, rows = build(path, rng)
    assert len(index_files(path)) == 1
    conn.execute("DROP INDEX pv ON P")
    assert index_files(path) == []
    conn.execute("CREATE VECTOR INDEX pv2 ON (P.v) WITH (metric = l2, dims = 3)")
    assert len(index_files(path)) == 1
    conn.execute("DROP TABLE P")
    assert index_files(path) == []
    del conn, db
    db = ruvo.Database(path)
    conn = ruvo.Connection(db)
    assert index_files(path) == []
