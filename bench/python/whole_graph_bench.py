"""Whole-graph queries on a power-law graph, ruvo against DuckDB.

The graph: nodes N(id, name, grp, score) and relationships E(w) whose
sources follow a power law (source rank r drawn with weight r^-1.5, so the
biggest hub holds about 38% of the relationships: ~2M of 5M) and whose
targets are uniform; relationships may repeat a pair. The data is made once
with numpy from a fixed seed, written to Parquet, and loaded into ruvo
(COPY) and into DuckDB (2 threads; tables n(id, name, grp, score) and
e(src, dst, w)).

Each query of the table runs on both sides in interleaved rounds (each side
once per round, the first alternating), timed in process CPU time (every
thread counted); the figure is the median and the ratio is DuckDB's time
over ruvo's (> 1: ruvo ahead). The answers are checked equal.

    edge scan      MATCH (a:N)-[e:E]->(b:N) WHERE b.score > 0 RETURN sum(e.w), count(*)
    degrees        MATCH (n:N) OPTIONAL MATCH (n)-[e:E]->() WITH n, count(e) AS d
                   RETURN d, count(*) ORDER BY d
    2-hop count    MATCH (a:N)-[:E]->(b:N)-[:E]->(c:N) WHERE a.id IN $keys
                   RETURN a.id, count(*)          (100 keys, the 10 biggest hubs among them)
    2-hop distinct the same with count(DISTINCT c.id)
    2-hop same grp MATCH (a:N)-[:E]->(b:N)-[:E]->(c:N) WHERE a.grp = c.grp RETURN count(*)
    triangles      MATCH (a:N)-[:E]->(b:N)-[:E]->(c:N)-[:E]->(a) RETURN count(*)
    detach delete  MATCH (n:N) WHERE n.id % 10 = 3 DETACH DELETE n   (once, last)

After the rounds each query runs once more per side in a child process of
its own opening the saved database, which prints its peak resident set
(VmHWM); ruvo's child runs under an address-space cap (--cap-gib, 4 by
default) and says whether the statement answered, raised MemoryError (and
the next statement then answered) or ended the process.

    pip install -r bench/requirements.txt
    PYTHONPATH=build/release/src/python python bench/python/whole_graph_bench.py --small
    PYTHONPATH=build/release/src/python taskset -c 4,5 python bench/python/whole_graph_bench.py
"""

import argparse
import os
import resource
import statistics
import subprocess
import sys
import tempfile
import time

import numpy as np

from side_by_side import load_note
from timing import cpu_timed, rotated

DUCKDB_THREADS = int(os.environ.get("RUVO_BENCH_DUCKDB_THREADS", "2"))

QUERIES = {
    "edge scan, far-node filter": (
        "MATCH (a:N)-[e:E]->(b:N) WHERE b.score > 0 RETURN sum(e.w), count(*)",
        "SELECT sum(e.w), count(*) FROM e JOIN n b ON e.dst = b.id WHERE b.score > 0"),
    "degree buckets": (
        "MATCH (n:N) OPTIONAL MATCH (n)-[e:E]->() WITH n, count(e) AS d "
        "RETURN d, count(*) ORDER BY d",
        "SELECT d, count(*) FROM (SELECT n.id, count(e.src) AS d FROM n LEFT JOIN e "
        "ON e.src = n.id GROUP BY n.id) GROUP BY d ORDER BY d"),
    "2-hop count, 100 keys": (
        "MATCH (a:N)-[:E]->(b:N)-[:E]->(c:N) WHERE a.id IN $keys "
        "RETURN a.id, count(*) ORDER BY a.id",
        "SELECT e1.src, count(*) FROM e e1 JOIN e e2 ON e1.dst = e2.src "
        "WHERE list_contains($keys, e1.src) GROUP BY e1.src ORDER BY e1.src"),
    "2-hop distinct, 100 keys": (
        "MATCH (a:N)-[:E]->(b:N)-[:E]->(c:N) WHERE a.id IN $keys "
        "RETURN a.id, count(DISTINCT c.id) ORDER BY a.id",
        "SELECT e1.src, count(DISTINCT e2.dst) FROM e e1 JOIN e e2 ON e1.dst = e2.src "
        "WHERE list_contains($keys, e1.src) GROUP BY e1.src ORDER BY e1.src"),
    "2-hop, a.grp = c.grp": (
        "MATCH (a:N)-[:E]->(b:N)-[:E]->(c:N) WHERE a.grp = c.grp RETURN count(*)",
        "SELECT count(*) FROM e e1 JOIN e e2 ON e1.dst = e2.src JOIN n a ON a.id = e1.src "
        "JOIN n c ON c.id = e2.dst WHERE a.grp = c.grp"),
    "triangles": (
        "MATCH (a:N)-[:E]->(b:N)-[:E]->(c:N)-[:E]->(a) RETURN count(*)",
        "SELECT count(*) FROM e e1 JOIN e e2 ON e1.dst = e2.src "
        "JOIN e e3 ON e2.dst = e3.src AND e3.dst = e1.src"),
}
DELETE = ("MATCH (n:N) WHERE n.id % 10 = 3 DETACH DELETE n",
          ["DELETE FROM e WHERE src % 10 = 3 OR dst % 10 = 3", "DELETE FROM n WHERE id % 10 = 3"])


def graph(nodes, edges, seed=92):
    """(node columns, relationship columns) as numpy arrays."""
    rng = np.random.default_rng(seed)
    labels = rng.permutation(nodes)
    weights = (np.arange(nodes) + 1.0) ** -1.5
    src = labels[rng.choice(nodes, size=edges, p=weights / weights.sum())]
    dst = rng.integers(0, nodes, size=edges)
    w = rng.integers(1, 100, size=edges)
    ids = np.arange(nodes)
    node_columns = {"id": ids, "name": np.char.add("n", ids.astype(str)),
                    "grp": rng.integers(0, 100, size=nodes),
                    "score": np.round(rng.uniform(-1.0, 1.0, size=nodes), 3)}
    return node_columns, {"from": src, "to": dst, "w": w}


def write_parquet(folder, nodes, edges):
    import pyarrow as pa
    import pyarrow.parquet as pq

    node_columns, edge_columns = graph(nodes, edges)
    paths = os.path.join(folder, "nodes.parquet"), os.path.join(folder, "edges.parquet")
    pq.write_table(pa.table(node_columns), paths[0])
    pq.write_table(pa.table(edge_columns), paths[1])
    src = edge_columns["from"]
    degree = np.bincount(src, minlength=nodes)
    hubs = np.argsort(-degree)[:10]
    others = np.setdiff1d((np.arange(90) * 7919 + 13) % nodes, hubs)
    keys = sorted(int(k) for k in np.concatenate([hubs, others]))
    return paths, keys, int(degree.max())


def load_ruvo(path, parquet):
    import ruvo

    db = ruvo.Database(path)
    conn = ruvo.Connection(db)
    conn.execute("CREATE NODE TABLE N(id INT64, name STRING, grp INT64, score DOUBLE, "
                 "PRIMARY KEY(id))")
    conn.execute("CREATE REL TABLE E(FROM N TO N, w INT64)")
    conn.execute(f"COPY N FROM '{parquet[0]}'")
    conn.execute(f"COPY E FROM '{parquet[1]}'")
    return db, conn


def load_duckdb(path, parquet):
    import duckdb

    con = duckdb.connect(path)
    con.execute(f"SET threads = {DUCKDB_THREADS}")
    con.execute(f"CREATE TABLE n AS SELECT * FROM read_parquet('{parquet[0]}')")
    con.execute("CREATE TABLE e AS SELECT \"from\" AS src, \"to\" AS dst, w "
                f"FROM read_parquet('{parquet[1]}')")
    return con


def ruvo_call(conn, query, keys):
    return lambda: [list(r) for r in conn.execute(query, {"keys": keys}).get_all()]


def duckdb_call(con, query, keys):
    params = {"keys": keys} if "$keys" in query else None
    return lambda: [list(r) for r in con.execute(query, params).fetchall()]


def same(ours, theirs):
    return len(ours) == len(theirs) and all(
        len(a) == len(b) and all(x == y or (isinstance(x, float) and abs(x - y) < 1e-6 * abs(y))
                                 for x, y in zip(a, b)) for a, b in zip(ours, theirs))


def peak_mib():
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) / 1024.0
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024.0


def child(args):
    """One query once, on one side, in this process: prints the outcome and
    the peak resident set in MiB."""
    keys = [int(k) for k in args.keys.split(",")]
    if args.child == "ruvo":
        import ruvo

        if args.cap_gib > 0:
            cap = int(args.cap_gib * (1 << 30))
            resource.setrlimit(resource.RLIMIT_AS, (cap, resource.RLIM_INFINITY))
        conn = ruvo.Connection(ruvo.Database(args.path))
        try:
            conn.execute(args.query, {"keys": keys}).get_all()
            outcome = "answered"
        except MemoryError:
            conn.execute("MATCH (n:N) RETURN count(*)").get_all()
            outcome = "MemoryError"
    else:
        import duckdb

        con = duckdb.connect(args.path, read_only=True)
        con.execute(f"SET threads = {DUCKDB_THREADS}")
        con.execute(args.query, {"keys": keys} if "$keys" in args.query else None).fetchall()
        outcome = "answered"
    print(outcome, f"{peak_mib():.1f}")


def in_child(side, path, query, keys, cap_gib):
    done = subprocess.run(
        [sys.executable, os.path.abspath(__file__), "--child", side, "--path", path,
         "--query", query, "--keys", ",".join(map(str, keys)), "--cap-gib", str(cap_gib)],
        capture_output=True, text=True, env={**os.environ, "PYTHONPATH": os.pathsep.join(sys.path)})
    if done.returncode != 0:
        return f"ended ({done.returncode})", float("nan")
    outcome, peak = done.stdout.split()[-2:]
    return outcome, float(peak)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--small", action="store_true", help="200k nodes, 1M relationships")
    parser.add_argument("--nodes", type=int)
    parser.add_argument("--edges", type=int)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--only", help="comma-separated query names (prefixes) to run")
    parser.add_argument("--no-memory", action="store_true", help="skip the child processes")
    parser.add_argument("--cap-gib", type=float, default=4.0)
    parser.add_argument("--child", choices=("ruvo", "duckdb"))
    parser.add_argument("--path")
    parser.add_argument("--query")
    parser.add_argument("--keys", default="")
    args = parser.parse_args()
    if args.child:
        child(args)
        return
    nodes = args.nodes or (200_000 if args.small else 1_000_000)
    edges = args.edges or (1_000_000 if args.small else 5_000_000)
    queries = {name: q for name, q in QUERIES.items()
               if not args.only or any(name.startswith(o) for o in args.only.split(","))}

    with tempfile.TemporaryDirectory() as folder:
        parquet, keys, hub = write_parquet(folder, nodes, edges)
        ruvo_path, duck_path = os.path.join(folder, "ruvo"), os.path.join(folder, "duck.db")
        db, conn = load_ruvo(ruvo_path, parquet)
        duck = load_duckdb(duck_path, parquet)
        print(f"{nodes} nodes, {edges} relationships, biggest hub {hub}; DuckDB "
              f"{DUCKDB_THREADS} threads; CPU-time medians of {args.rounds} interleaved rounds; "
              f"ratio = DuckDB time / ruvo time (> 1: ruvo ahead); {load_note()}")
        print(f"{'query':<28}{'ruvo s':>10}{'DuckDB s':>10}{'ratio':>8}")
        times = {}
        for name, (ours, theirs) in queries.items():
            calls = {"ruvo": ruvo_call(conn, ours, keys), "duckdb": duckdb_call(duck, theirs, keys)}
            seconds = {side: [] for side in calls}
            answers = {}
            for r in range(args.rounds):
                for side in rotated(list(calls), r):
                    try:
                        s, answers[side] = cpu_timed(calls[side])
                    except (RuntimeError, MemoryError) as e:
                        s, answers[side] = float("nan"), f"{type(e).__name__}: {e}"
                    seconds[side].append(s)
            if not same(answers["ruvo"], answers["duckdb"]):
                print(f"  {name}: the sides disagree: {str(answers['ruvo'])[:200]} vs "
                      f"{str(answers['duckdb'])[:200]}")
            times[name] = [statistics.median(seconds[side]) for side in calls]
            ours_s, theirs_s = times[name]
            print(f"{name:<28}{ours_s:10.3f}{theirs_s:10.3f}{theirs_s / ours_s:8.2f}", flush=True)

        db.close()
        duck.close()
        if not args.no_memory:
            print()
            print(f"each query once in a child process: peak resident MiB; ruvo under a "
                  f"{args.cap_gib:g} GiB address-space cap")
            print(f"{'query':<28}{'ruvo MiB':>10}{'DuckDB MiB':>12}{'ratio':>8}  ruvo outcome")
            for name, (ours, theirs) in queries.items():
                outcome, ours_mib = in_child("ruvo", ruvo_path, ours, keys, args.cap_gib)
                _, theirs_mib = in_child("duckdb", duck_path, theirs, keys, 0)
                print(f"{name:<28}{ours_mib:10.1f}{theirs_mib:12.1f}"
                      f"{theirs_mib / ours_mib:8.2f}  {outcome}", flush=True)

        # The delete last, once per side, on the loaded databases.
        db, conn = load_ruvo(os.path.join(folder, "ruvo2"), parquet)
        duck = load_duckdb(os.path.join(folder, "duck2.db"), parquet)
        start = time.perf_counter()
        ours_s, _ = cpu_timed(lambda: conn.execute(DELETE[0]))
        ours_wall = time.perf_counter() - start
        theirs_s, _ = cpu_timed(lambda: [duck.execute(q) for q in DELETE[1]])
        left = conn.execute("MATCH (a:N)-[e:E]->(b:N) RETURN count(*), sum(e.w)").get_all()
        theirs_left = duck.execute("SELECT count(*), sum(w) FROM e").fetchall()
        if not same([list(r) for r in left], [list(r) for r in theirs_left]):
            print(f"  detach delete: the sides disagree: {left} vs {theirs_left}")
        print()
        print(f"{'detach delete of 10%':<28}{ours_s:10.3f}{theirs_s:10.3f}{theirs_s / ours_s:8.2f}"
              f"   (ruvo wall {ours_wall:.3f} s)")
        db.close()
        duck.close()


if __name__ == "__main__":
    main()
