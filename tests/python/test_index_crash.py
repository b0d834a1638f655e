"""Indexes through a crash: a child writes a stream of appends, COPYs,
updates, deletes and checkpoints into a table with a full-text and a vector
index and is killed with SIGKILL at a random moment; after each kill the
reopened table is checked: every index search equals the same condition
over the table's committed rows, and the rows hold every acknowledged
commit (the one in flight may be there besides).

RUVO_INDEX_CRASH_KILLS sets the number of kills (default 4) and
RUVO_INDEX_CRASH_SEED the seed of the kill moments."""

import json
import os
import random
import shutil
import signal
import subprocess
import sys
import textwrap
import time

import pytest

import ruvo
from engine import requires_writes

SCHEMA = [
    "CREATE NODE TABLE D(id INT64, t STRING, e FLOAT[3], PRIMARY KEY(id))",
    "CREATE FTS INDEX dt ON (D.t)",
    "CREATE VECTOR INDEX dv ON (D.e) WITH (metric = l2, dims = 3)",
]

# The child: one step after another, forever; "I n" before a step's
# commit, "A n" once it is acknowledged. Step n depends only on n and on
# the first id not yet used, which the child reads at its start.
WRITER = textwrap.dedent("""
    import csv, os, sys
    import ruvo
    path, run, schema = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
    db = ruvo.Database(path)
    conn = ruvo.Connection(db)
    if run == 0:
        for s in schema:
            conn.query(s)
    next_id = conn.query("MATCH (d:D) RETURN coalesce(max(d.id), -1) + 1").get_all()[0][0]

    def text(i):
        return "apple tree" if i % 3 == 0 else "pear tree"

    def rows(first, count):
        return (f"UNWIND range({first}, {first + count - 1}) AS x CREATE (:D {{id: x, "
                "t: CASE WHEN x % 3 = 0 THEN 'apple tree' ELSE 'pear tree' END, "
                "e: [x * 1.0, 1.0, (x % 5) * 1.0]})")

    csv_path = os.path.join(os.path.dirname(path), f"rows{run}.csv")
    for n in range(10**9):
        kind = n % 7
        print(f"I {n}", flush=True)
        if kind in (0, 3):
            conn.query(rows(next_id, 500))
            next_id += 500
        elif kind == 1:
            with open(csv_path, "w", newline="") as f:
                w = csv.writer(f)
                for x in range(next_id, next_id + 5000):
                    w.writerow([x, text(x), f"[{x}.0,1.0,{x % 5}.0]"])
            conn.query(f"COPY D FROM '{csv_path}' (HEADER false)")
            next_id += 5000
        elif kind == 2:
            conn.query(f"MATCH (d:D) WHERE d.id % 11 = {n % 11} SET d.t = 'apple pie'")
        elif kind == 4:
            conn.query(f"MATCH (d:D) WHERE d.id % 13 = {n % 13} DELETE d")
        elif kind == 5:
            conn.query(f"MATCH (d:D) WHERE d.id % 17 = {n % 17} "
                       "SET d.e = [d.id * 1.0 + 0.5, 2.0, 0.5], d.t = 'plum'")
        else:
            conn.query("CHECKPOINT")
        print(f"A {n}", flush=True)
""")

CHECKS = [
    ("MATCH (d:D) WHERE d.t CONTAINS 'apple' RETURN d.id ORDER BY d.id",
     "MATCH (d:D) USING FTS INDEX dt('apple') RETURN d.id ORDER BY d.id"),
    ("MATCH (d:D) WHERE d.t CONTAINS 'plum' RETURN d.id ORDER BY d.id",
     "MATCH (d:D) USING FTS INDEX dt('plum') RETURN d.id ORDER BY d.id"),
]


def vector_check(conn):
    """Asked for as many rows as the table holds, the vector index gives
    each row once, at the distance of its committed vector."""
    query = [7.0, 1.0, 2.0]
    rows = conn.query("MATCH (d:D) RETURN d.id, d.e").get_all()
    exact = {i: round(sum((a - b) ** 2 for a, b in zip(e, query)), 2) for i, e in rows}
    found = conn.query(f"CALL vector_similarity_scan('D', 'e', {query}, {max(len(rows), 1)}) "
                       "RETURN id, distance").get_all()
    return {i: round(d, 2) for i, d in found}, exact, len(found)


def step(model, n, next_id):
    """Step n of the child on a model (id -> (text, vector)), whose next
    row takes `next_id`; returns the id after the rows it added."""
    kind = n % 7

    def add(count):
        for x in range(next_id, next_id + count):
            model[x] = ("apple tree" if x % 3 == 0 else "pear tree", (float(x), 1.0, float(x % 5)))
        return next_id + count

    if kind in (0, 3):
        return add(500)
    if kind == 1:
        return add(5000)
    if kind == 2:
        for x in model:
            if x % 11 == n % 11:
                model[x] = ("apple pie", model[x][1])
    elif kind == 4:
        for x in [x for x in model if x % 13 == n % 13]:
            del model[x]
    elif kind == 5:
        for x in model:
            if x % 17 == n % 17:
                model[x] = ("plum", (x + 0.5, 2.0, 0.5))
    return next_id


def check(path):
    """The indexes against the rows; returns the rows."""
    db = ruvo.Database(path)
    try:
        conn = ruvo.Connection(db)
        for by_rows, by_index in CHECKS:
            assert conn.query(by_index).get_all() == conn.query(by_rows).get_all(), by_index
        found, exact, count = vector_check(conn)
        assert count == len(found) and found == exact
        return {i: (t, tuple(round(v, 3) for v in e))
                for i, t, e in conn.query("MATCH (d:D) RETURN d.id, d.t, d.e").get_all()}
    finally:
        db.close()


@requires_writes
def test_indexes_answer_the_committed_rows_after_each_kill(tmp_path):
    kills = int(os.environ.get("RUVO_INDEX_CRASH_KILLS", "4"))
    seed = int(os.environ.get("RUVO_INDEX_CRASH_SEED", str(time.time_ns())))
    rng = random.Random(seed)
    path = str(tmp_path / "db")
    model = {}
    acknowledged = 0
    for run in range(kills):
        child = subprocess.Popen([sys.executable, "-c", WRITER, path, str(run), *SCHEMA],
                                 stdout=subprocess.PIPE, text=True)
        time.sleep(rng.uniform(0.3, 2.5))
        child.send_signal(signal.SIGKILL)
        out, _ = child.communicate()
        assert child.returncode == -signal.SIGKILL, out
        # The child takes ids on from the highest at its start, as here;
        # a delete does not give ids back within a run.
        next_id = max(model, default=-1) + 1
        in_flight = None
        for line in out.split("\n"):
            if line.startswith("I "):
                in_flight = int(line[2:])
            elif line.startswith("A "):
                next_id = step(model, in_flight, next_id)
                acknowledged += 1
                in_flight = None
        with_in_flight = dict(model)
        if in_flight is not None:
            step(with_in_flight, in_flight, next_id)
        found = check(path)
        if found != model:
            differ = sorted(i for i in set(found) | set(model) if found.get(i) != model.get(i))
            assert found == with_in_flight, (
                f"seed {seed}, run {run}, step {in_flight} in flight: neither state; "
                f"{len(differ)} rows differ from the acknowledged state, such as "
                f"{[(i, found.get(i), model.get(i)) for i in differ[:5]]}")
            model = with_in_flight
    print(f"index crash test: {kills} kills, {acknowledged} acknowledged steps, "
          f"{len(model)} rows, seed {seed}")


def fts_rows(conn, word):
    return (conn.query(f"MATCH (d:D) USING FTS INDEX dt('{word}') RETURN d.id ORDER BY d.id")
            .get_all(),
            conn.query(f"MATCH (d:D) WHERE d.t CONTAINS '{word}' RETURN d.id ORDER BY d.id")
            .get_all())


# What a crash or damage leaves of the full-text index directory, and
# whether the open builds the index again (else it refuses, naming the
# file).
INDEX_STATES = [
    ("left behind by a crash", True),
    ("version file zeroed", True),
    ("database files gone", True),
    ("a build cut short", True),
    ("a build in parts cut short", True),
    ("schema file damaged", False),
]


@requires_writes
@pytest.mark.parametrize("state, rebuilt", INDEX_STATES)
def test_a_full_text_index_behind_or_damaged_is_built_again_at_open(tmp_path, state, rebuilt):
    path = tmp_path / "db"
    db = ruvo.Database(str(path))
    conn = ruvo.Connection(db)
    conn.query(SCHEMA[0])
    conn.query(SCHEMA[1])
    conn.query("UNWIND range(0, 299) AS x CREATE (:D {id: x, "
               "t: CASE WHEN x % 3 = 0 THEN 'apple tree' ELSE 'pear tree' END})")
    db.close()
    index = path / "fts" / "dt"
    before = tmp_path / "before"
    shutil.copytree(index, before)
    db = ruvo.Database(str(path))
    conn = ruvo.Connection(db)
    conn.query("UNWIND range(300, 499) AS x CREATE (:D {id: x, t: 'apple pie'})")
    conn.query("MATCH (d:D) WHERE d.id % 7 = 0 SET d.t = 'plum'")
    conn.query("MATCH (d:D) WHERE d.id % 11 = 0 DELETE d")
    db.close()
    assert not (index / "unsettled").exists()
    if state == "left behind by a crash":
        shutil.rmtree(index)
        shutil.copytree(before, index)
        (index / "unsettled").write_bytes(b"")
    elif state == "version file zeroed":
        version = index / "iamglass"
        version.write_bytes(bytes(len(version.read_bytes())))
    elif state == "database files gone":
        for file in index.iterdir():
            if file.name != "meta.json":
                file.unlink()
    elif state == "a build cut short":
        # The marker holds the schema; the schema file and the database
        # are gone.
        schema = (index / "meta.json").read_bytes()
        for file in index.iterdir():
            file.unlink()
        (index / "unsettled").write_bytes(schema)
    elif state == "a build in parts cut short":
        # The same, with the directories of the parts written so far, one
        # of them whole and one cut short.
        schema = (index / "meta.json").read_bytes()
        (index / "meta.json").unlink()
        shutil.copytree(index, tmp_path / "part")
        for file in index.iterdir():
            file.unlink()
        shutil.copytree(tmp_path / "part", index / "part-0")
        (index / "part-1").mkdir()
        (index / "part-1" / "postlist.glass").write_bytes(b"\0" * 100)
        (index / "unsettled").write_bytes(schema)
    else:
        (index / "meta.json").write_bytes(b"{")
    if not rebuilt:
        with pytest.raises(ValueError) as raised:
            ruvo.Database(str(path))
        assert f"{index / 'meta.json'} is damaged" in str(raised.value)
        return
    for reopen in range(2):
        db = ruvo.Database(str(path))
        conn = ruvo.Connection(db)
        for word in ("apple", "pear", "plum"):
            found, expected = fts_rows(conn, word)
            assert found == expected and expected, (reopen, word)
        db.close()
        assert not (index / "unsettled").exists()
        assert not [p for p in index.iterdir() if p.is_dir()]
