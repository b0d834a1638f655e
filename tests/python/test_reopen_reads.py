"""A database opened again reads back every stored value, whatever the
state it was left in: after a CHECKPOINT, after a process killed with
commits in its log to replay, with deleted rows, with values changed in
place or rows appended since the last checkpoint, with a full-text index. The tables are larger
than what an open reads at once (node groups of 4,096 rows, read 16 groups
ahead; column pages read in runs of 32), and several connections run their
first statements side by side right after the open.

The expected answers are computed here from the rows written, not by the
engine."""

import os
import signal
import subprocess
import sys
import textwrap
import threading

import pytest

import ruvo
from engine import requires_writes

NODES = 70_000
EDGES = 140_000
SCHEMA = [
    "CREATE NODE TABLE N(id INT64, d DOUBLE, s STRING, PRIMARY KEY(id))",
    "CREATE REL TABLE E(FROM N TO N, w INT64)",
]


class Model:
    """The rows the engine should hold, as written by the statements."""

    def __init__(self):
        self.nodes = {i: (None if i % 11 == 0 else i * 0.5, f"s{i % 97}") for i in range(NODES)}
        self.edges = [(i % NODES, (i * 7 + 3) % NODES, None if i % 9 == 0 else i)
                      for i in range(EDGES)]

    def delete_nodes(self, condition):
        gone = {i for i in self.nodes if condition(i)}
        for i in gone:
            del self.nodes[i]
        self.edges = [e for e in self.edges if e[0] not in gone and e[1] not in gone]

    def set_d(self, condition, value):
        for i, (_, s) in self.nodes.items():
            if condition(i):
                self.nodes[i] = (value, s)

    def answers(self):
        ds = [d for d, _ in self.nodes.values() if d is not None]
        ws = [w for _, _, w in self.edges if w is not None]
        grp = {}
        for a, b, w in self.edges:
            if a in (1, 4096, 65537):
                grp[a] = grp.get(a, 0) + (self.nodes[b][0] or 0.0)
        return {
            "nodes": [[len(self.nodes), len(ds), sum(ds),
                       sum(len(s) for _, s in self.nodes.values())]],
            "edges": [[len(self.edges), len(ws), sum(ws), sum(a for a, _, _ in self.edges),
                       sum(b for _, b, _ in self.edges)]],
            "keys": [[k, *self.nodes[k]] for k in (0, 4095, 4096, 65535, 65536, 69999)
                     if k in self.nodes],
            "hops": sorted([[a, s] for a, s in grp.items()]),
        }


QUERIES = {
    "nodes": "MATCH (n:N) RETURN count(*), count(n.d), sum(n.d), sum(size(n.s))",
    "edges": "MATCH (a:N)-[e:E]->(b:N) RETURN count(*), count(e.w), sum(e.w), sum(a.id), sum(b.id)",
    "keys": "MATCH (n:N) WHERE n.id IN [0, 4095, 4096, 65535, 65536, 69999] "
            "RETURN n.id, n.d, n.s ORDER BY n.id",
    "hops": "MATCH (a:N)-[:E]->(b:N) WHERE a.id IN [1, 4096, 65537] "
            "RETURN a.id, sum(coalesce(b.d, 0.0)) ORDER BY a.id",
}


def same(got, want):
    assert len(got) == len(want), (got, want)
    for g, w in zip(got, want):
        assert len(g) == len(w), (got, want)
        for x, y in zip(g, w):
            if isinstance(y, float):
                assert x == pytest.approx(y, rel=1e-9), (got, want)
            else:
                assert x == y, (got, want)


def check(path, model, threads=1):
    """Opens the database and runs every read, on `threads` connections at
    once (each its first statement after the open)."""
    want = model.answers()
    db = ruvo.Database(path)
    try:
        conns = [ruvo.Connection(db) for _ in range(threads)]
        got = [{} for _ in range(threads)]
        barrier = threading.Barrier(threads)

        def reads(t):
            barrier.wait()
            names = list(QUERIES)
            for name in names[t % len(names):] + names[:t % len(names)]:
                got[t][name] = [list(r) for r in conns[t].execute(QUERIES[name]).get_all()]

        workers = [threading.Thread(target=reads, args=(t,)) for t in range(threads)]
        for w in workers:
            w.start()
        for w in workers:
            w.join()
        for t in range(threads):
            assert set(got[t]) == set(QUERIES)
            for name in QUERIES:
                same(got[t][name], want[name])
    finally:
        db.close()


def build(tmp_path):
    path = str(tmp_path / "db")
    nodes_csv, edges_csv = tmp_path / "nodes.csv", tmp_path / "edges.csv"
    model = Model()
    with open(nodes_csv, "w") as out:
        out.write("id,d,s\n")
        out.writelines(f"{i},{'' if d is None else d},{s}\n" for i, (d, s) in model.nodes.items())
    with open(edges_csv, "w") as out:
        out.write("from,to,w\n")
        out.writelines(f"{a},{b},{'' if w is None else w}\n" for a, b, w in model.edges)
    db = ruvo.Database(path)
    conn = ruvo.Connection(db)
    for s in SCHEMA:
        conn.execute(s)
    conn.execute(f"COPY N FROM '{nodes_csv}'")
    conn.execute(f"COPY E FROM '{edges_csv}'")
    return path, db, conn, model


@requires_writes
@pytest.mark.parametrize("state", ["checkpoint", "changed since checkpoint",
                                   "appended since checkpoint", "full-text index"])
def test_a_reopened_database_reads_back_every_value(tmp_path, state):
    path, db, conn, model = build(tmp_path)
    conn.execute("MATCH (n:N) WHERE n.id % 13 = 5 DETACH DELETE n")
    model.delete_nodes(lambda i: i % 13 == 5)
    if state == "full-text index":
        conn.execute("CREATE FTS INDEX ns ON (N.s)")
    conn.execute("CHECKPOINT")
    if state == "changed since checkpoint":
        conn.execute("MATCH (n:N) WHERE n.id % 1000 = 7 SET n.d = -2.5")
        model.set_d(lambda i: i % 1000 == 7, -2.5)
    if state == "appended since checkpoint":
        conn.execute(f"UNWIND range({NODES}, {NODES + 999}) AS i CREATE (:N {{id: i, d: i * 0.5, s: 'x'}})")
        conn.execute(f"MATCH (a:N), (b:N {{id: 2}}) WHERE a.id >= {NODES} CREATE (a)-[:E {{w: a.id}}]->(b)")
        for i in range(NODES, NODES + 1000):
            model.nodes[i] = (i * 0.5, "x")
            model.edges.append((i, 2, i))
    db.close()
    check(path, model)
    # A second open reads what the first left.
    check(path, model, threads=4)


KILLED = textwrap.dedent("""
    import os, signal, sys
    import ruvo
    db = ruvo.Database(sys.argv[1])
    conn = ruvo.Connection(db)
    conn.execute("MATCH (n:N) WHERE n.id % 1000 = 7 SET n.d = -2.5")
    conn.execute("MATCH (n:N) WHERE n.id % 17 = 4 DETACH DELETE n")
    print("A", flush=True)
    os.kill(os.getpid(), signal.SIGKILL)
""")


@requires_writes
def test_an_open_after_a_kill_replays_the_log_and_reads_every_value(tmp_path):
    path, db, conn, model = build(tmp_path)
    conn.execute("CHECKPOINT")
    db.close()
    done = subprocess.run([sys.executable, "-c", KILLED, path], capture_output=True, text=True)
    assert done.returncode == -signal.SIGKILL, done.stderr
    assert done.stdout.split() == ["A"]
    model.set_d(lambda i: i % 1000 == 7, -2.5)
    model.delete_nodes(lambda i: i % 17 == 4)
    check(path, model, threads=4)
    check(path, model)


@requires_writes
def test_connections_first_reading_side_by_side_after_an_open(tmp_path):
    path, db, conn, model = build(tmp_path)
    db.close()
    check(path, model, threads=6)


@requires_writes
def test_a_write_as_the_first_statement_after_an_open(tmp_path):
    """A change before any read reads the tables it changes whole first; what
    it changed and what it did not read back, then and after the next open."""
    path, db, conn, model = build(tmp_path)
    db.close()
    db = ruvo.Database(path)
    conn = ruvo.Connection(db)
    conn.execute("MATCH (n:N {id: 4097}) SET n.d = 1.25")
    conn.execute("CREATE (:N {id: 70001, d: 3.0, s: 'y'})")
    conn.execute("MATCH (a:N {id: 70001}), (b:N {id: 4096}) CREATE (a)-[:E {w: 5}]->(b)")
    model.nodes[4097] = (1.25, model.nodes[4097][1])
    model.nodes[70001] = (3.0, "y")
    model.edges.append((70001, 4096, 5))
    want = model.answers()
    for name in QUERIES:
        same([list(r) for r in conn.execute(QUERIES[name]).get_all()], want[name])
    db.close()
    check(path, model)


# Columns of nested kinds and Nulls, each read alone as the first statement
# after an open (the others left unread), then all of them together.
NESTED_ROWS = 5000


def nested_row(i):
    return {
        "id": i,
        "l": None if i % 5 == 0 else [i, None, i + 1][: i % 4],
        "st": None if i % 7 == 0 else {"a": i, "b": None if i % 3 == 0 else f"b{i}"},
        "m": None if i % 6 == 0 else {f"k{i % 3}": i},
        "u": None if i % 2 == 0 else i * 0.25,
    }


@requires_writes
def test_nested_columns_read_alone_after_an_open(tmp_path):
    path = str(tmp_path / "db")
    db = ruvo.Database(path)
    conn = ruvo.Connection(db)
    conn.execute("CREATE NODE TABLE T(id INT64, l INT64[], st STRUCT(a INT64, b STRING), "
                 "m MAP(STRING, INT64), u DOUBLE, PRIMARY KEY(id))")
    rows = [nested_row(i) for i in range(NESTED_ROWS)]
    conn.execute("UNWIND $rows AS r CREATE (:T {id: r.id, l: r.l, st: r.st, m: r.m, u: r.u})",
                 {"rows": rows})
    conn.execute("MATCH (t:T) WHERE t.id % 11 = 1 DELETE t")
    live = [r for r in rows if r["id"] % 11 != 1]
    conn.execute("CHECKPOINT")
    db.close()
    reads = {
        "l": ("MATCH (t:T) RETURN t.id, t.l ORDER BY t.id", lambda r: [r["id"], r["l"]]),
        "st": ("MATCH (t:T) RETURN t.id, t.st.a, t.st.b ORDER BY t.id",
               lambda r: [r["id"], *((r["st"]["a"], r["st"]["b"]) if r["st"] else (None, None))]),
        "m": ("MATCH (t:T) RETURN t.id, string(t.m) ORDER BY t.id",
              lambda r: [r["id"], None if r["m"] is None else
                         "{" + ", ".join(f"{k}={v}" for k, v in r["m"].items()) + "}"]),
        "u": ("MATCH (t:T) RETURN count(t.u), sum(t.u)",
              None),
    }
    us = [r["u"] for r in live if r["u"] is not None]
    for first in list(reads) + [None]:
        db = ruvo.Database(path)
        conn = ruvo.Connection(db)
        try:
            for name in ([first] if first else []) + list(reads):
                query, row = reads[name]
                got = [list(r) for r in conn.execute(query).get_all()]
                want = [row(r) for r in live] if row else [[len(us), sum(us)]]
                same(got, want)
        finally:
            db.close()
