"""Hops of every shape on a power-law graph, ruvo against DuckDB, by wall time.

The graph is whole_graph_bench's (nodes N(id, name, grp, score), relationships
E(w) whose sources follow a power law), loaded into ruvo by COPY and into a
DuckDB file (tables n and e(src, dst, w); --threads threads, 2 by default).
The shapes:

  - hops that read far-node properties, filter on either end, group by a
    property of either end or aggregate over the hop;
  - the forms that have roads of their own (degree buckets, an edge scan with
    a far-node filter, triangles, two hops with a group condition, two-hop
    counts from 100 keys) and small variants of each;
  - two hops cut by LIMIT 2;
  - --generated further hop shapes drawn from a fixed seed (--seed; near and far
    filters, group keys from either end, aggregates, directions), of which
    the lowest ratio is reported.

Each shape runs first --rounds times on each side right after the database
is opened (the "cold" column: the median of the first statements after an
open, the open not counted, the sides taking turns to go first;
both databases' files are read once before the first shape, so that each
side starts from the system's file cache: ruvo writes large blocks past
that cache, DuckDB through it),
then in --rounds interleaved rounds (each side once per round, the first
alternating) on the open databases; the figure is the median wall time, the
ratio DuckDB's time over ruvo's (> 1: ruvo ahead). The answers are checked
equal (rows sorted). With --memory each shape also runs once per side in a
child process of its own, ruvo's under an address-space cap (--cap-gib, 4
by default), which prints its peak resident set and whether it answered.
Last, a DETACH DELETE of a tenth of the nodes runs once per side on fresh
copies.

The machine may be shared: pin the run to two cores and read the ratios.

    PYTHONPATH=build/release/src/python taskset -c 6,7 python bench/python/hop_shapes_bench.py --small
    PYTHONPATH=build/release/src/python taskset -c 6,7 python bench/python/hop_shapes_bench.py
"""

import argparse
import os
import random
import statistics
import subprocess
import sys
import tempfile
import time

from side_by_side import load_note
from timing import rotated
import whole_graph_bench as graph

DUCKDB_THREADS = int(os.environ.get("RUVO_BENCH_DUCKDB_THREADS", "2"))

E_B = "FROM e JOIN n b ON e.dst = b.id"
A_E_B = "FROM n a JOIN e ON e.src = a.id JOIN n b ON e.dst = b.id"
TWO_HOPS = ("FROM e e1 JOIN e e2 ON e1.dst = e2.src JOIN n a ON a.id = e1.src "
            "JOIN n c ON c.id = e2.dst")

SHAPES = {
    # Hops read through the general road.
    "group by far grp": (
        "MATCH (a:N)-[e:E]->(b:N) RETURN b.grp, sum(e.w), count(*)",
        f"SELECT b.grp, sum(e.w), count(*) {E_B} GROUP BY b.grp"),
    "both ends filtered": (
        "MATCH (a:N)-[e:E]->(b:N) WHERE a.score > 0 AND b.score > 0 RETURN count(*)",
        f"SELECT count(*) {A_E_B} WHERE a.score > 0 AND b.score > 0"),
    "a.grp = b.grp, backward": (
        "MATCH (b:N)<-[e:E]-(a:N) WHERE a.grp = b.grp RETURN count(*), sum(e.w)",
        f"SELECT count(*), sum(e.w) {A_E_B} WHERE a.grp = b.grp"),
    "WITH a then hop, avg far": (
        "MATCH (a:N) WHERE a.score > 0.5 WITH a MATCH (a)-[e:E]->(b:N) "
        "RETURN count(*), avg(b.score)",
        f"SELECT count(*), avg(b.score) {A_E_B} WHERE a.score > 0.5"),
    "sum(e.w) over all edges": (
        "MATCH ()-[e:E]->() RETURN sum(e.w)", "SELECT sum(w) FROM e"),
    "sum(b.grp) over all edges": (
        "MATCH (a:N)-[e:E]->(b:N) RETURN sum(b.grp)", f"SELECT sum(b.grp) {E_B}"),
    "near filter a.score > 0": (
        "MATCH (a:N)-[e:E]->(b:N) WHERE a.score > 0 RETURN count(*), sum(e.w)",
        "SELECT count(*), sum(e.w) FROM n a JOIN e ON e.src = a.id WHERE a.score > 0"),
    # Tuned forms and their variants.
    "degree buckets": (
        "MATCH (n:N) OPTIONAL MATCH (n)-[e:E]->() WITH n, count(e) AS d "
        "RETURN d, count(*) ORDER BY d",
        "SELECT d, count(*) FROM (SELECT n.id, count(e.src) AS d FROM n LEFT JOIN e "
        "ON e.src = n.id GROUP BY n.id) GROUP BY d ORDER BY d"),
    "degree buckets, (m:N)": (
        "MATCH (n:N) OPTIONAL MATCH (n)-[e:E]->(m:N) WITH n, count(e) AS d "
        "RETURN d, count(*) ORDER BY d",
        "SELECT d, count(*) FROM (SELECT n.id, count(e.src) AS d FROM n LEFT JOIN e "
        "ON e.src = n.id GROUP BY n.id) GROUP BY d ORDER BY d"),
    "degree buckets, m.score > 0": (
        "MATCH (n:N) OPTIONAL MATCH (n)-[e:E]->(m:N) WHERE m.score > 0 "
        "WITH n, count(e) AS d RETURN d, count(*) ORDER BY d",
        "SELECT d, count(*) FROM (SELECT n.id, count(f.src) AS d FROM n LEFT JOIN "
        "(SELECT e.src FROM e JOIN n m ON e.dst = m.id WHERE m.score > 0) f "
        "ON f.src = n.id GROUP BY n.id) GROUP BY d ORDER BY d"),
    "edge scan, far filter": (
        "MATCH (a:N)-[e:E]->(b:N) WHERE b.score > 0 RETURN sum(e.w), count(*)",
        f"SELECT sum(e.w), count(*) {E_B} WHERE b.score > 0"),
    "edge scan, far filter, e.w < 50": (
        "MATCH (a:N)-[e:E]->(b:N) WHERE b.score > 0 AND e.w < 50 RETURN sum(e.w), count(*)",
        f"SELECT sum(e.w), count(*) {E_B} WHERE b.score > 0 AND e.w < 50"),
    "triangles": (
        "MATCH (a:N)-[:E]->(b:N)-[:E]->(c:N)-[:E]->(a) RETURN count(*)",
        "SELECT count(*) FROM e e1 JOIN e e2 ON e1.dst = e2.src "
        "JOIN e e3 ON e2.dst = e3.src AND e3.dst = e1.src"),
    "triangles, x.w < 50": (
        "MATCH (a:N)-[x:E]->(b:N)-[:E]->(c:N)-[:E]->(a) WHERE x.w < 50 RETURN count(*)",
        "SELECT count(*) FROM e e1 JOIN e e2 ON e1.dst = e2.src "
        "JOIN e e3 ON e2.dst = e3.src AND e3.dst = e1.src WHERE e1.w < 50"),
    "2 hops, a.grp = c.grp": (
        "MATCH (a:N)-[:E]->(b:N)-[:E]->(c:N) WHERE a.grp = c.grp RETURN count(*)",
        f"SELECT count(*) {TWO_HOPS} WHERE a.grp = c.grp"),
    "2 hops, a.grp <> c.grp": (
        "MATCH (a:N)-[:E]->(b:N)-[:E]->(c:N) WHERE a.grp <> c.grp RETURN count(*)",
        f"SELECT count(*) {TWO_HOPS} WHERE a.grp <> c.grp"),
    "2-hop count, 100 keys": (
        "MATCH (a:N)-[:E]->(b:N)-[:E]->(c:N) WHERE a.id IN $keys "
        "RETURN a.id, count(*) ORDER BY a.id",
        "SELECT e1.src, count(*) FROM e e1 JOIN e e2 ON e1.dst = e2.src "
        "WHERE list_contains($keys, e1.src) GROUP BY e1.src ORDER BY e1.src"),
    "2-hop both counts, mid filter": (
        "MATCH (a:N)-[:E]->(b:N)-[:E]->(c:N) WHERE a.id IN $keys AND b.score > 0 "
        "RETURN a.id, count(*), count(DISTINCT c.id) ORDER BY a.id",
        "SELECT e1.src, count(*), count(DISTINCT e2.dst) FROM e e1 JOIN e e2 "
        "ON e1.dst = e2.src JOIN n b ON b.id = e1.dst "
        "WHERE list_contains($keys, e1.src) AND b.score > 0 GROUP BY e1.src ORDER BY e1.src"),
    # Rows cut by LIMIT: any two rows answer, so only their count is checked.
    "2 hops LIMIT 2": (
        "MATCH (a:N)-[:E]->(b:N)-[:E]->(x:N) RETURN a.id, x.id LIMIT 2",
        "SELECT e1.src, e2.dst FROM e e1 JOIN e e2 ON e1.dst = e2.src LIMIT 2"),
}
ANY_ROWS = {"2 hops LIMIT 2"}


def generated_shapes(count, seed=103):
    """`count` hop shapes {name: (ruvo query, DuckDB query)} from a fixed
    seed: a direction, a filter on the near end, the far end or the edge (or
    none), a group key from either end (or none) and an aggregate."""
    rng = random.Random(seed)
    filters = [("", ""), ("a.score > 0", "a.score > 0"), ("b.score < 0.5", "b.score < 0.5"),
               ("e.w < 30", "e.w < 30"), ("a.grp < 50 AND b.score > 0", "a.grp < 50 AND b.score > 0"),
               ("a.grp <> b.grp", "a.grp <> b.grp")]
    keys = [None, "a.grp", "b.grp"]
    aggregates = [("count(*)", "count(*)"), ("sum(e.w)", "sum(e.w)"),
                  ("avg(b.score)", "avg(b.score)"), ("max(a.score)", "max(a.score)"),
                  ("min(e.w)", "min(e.w)")]
    shapes = {}
    while len(shapes) < count:
        backward = rng.random() < 0.5
        (where, sql_where), key = rng.choice(filters), rng.choice(keys)
        agg, sql_agg = rng.choice(aggregates)
        pattern = "(b:N)<-[e:E]-(a:N)" if backward else "(a:N)-[e:E]->(b:N)"
        ours = f"MATCH {pattern}" + (f" WHERE {where}" if where else "")
        theirs = f"SELECT " + (f"{key}, " if key else "") + sql_agg + f" {A_E_B}"
        theirs += f" WHERE {sql_where}" if sql_where else ""
        ours += " RETURN " + (f"{key}, " if key else "") + agg
        if key:
            theirs += f" GROUP BY {key}"
        name = f"gen: {pattern[:6]} {where or '-'} / {key or '-'} / {agg}"
        shapes.setdefault(name, (ours, theirs))
    return shapes


def rows_of(rows, any_rows):
    out = [list(r) for r in rows]
    return [len(out)] if any_rows else sorted(out, key=repr)


def ruvo_call(conn, query, keys, any_rows=False):
    return lambda: rows_of(conn.execute(query, {"keys": keys}).get_all(), any_rows)


def duckdb_call(con, query, keys, any_rows=False):
    params = {"keys": keys} if "$keys" in query else None
    return lambda: rows_of(con.execute(query, params).fetchall(), any_rows)


def same(ours, theirs):
    def close(x, y):
        return x == y or (isinstance(x, float) and isinstance(y, float) and
                          abs(x - y) <= 1e-6 * max(abs(x), abs(y)))
    return len(ours) == len(theirs) and all(
        (a == b) if not isinstance(a, list) else
        (len(a) == len(b) and all(close(x, y) for x, y in zip(a, b)))
        for a, b in zip(ours, theirs))


def wall(call):
    start = time.perf_counter()
    try:
        result = call()
    except (RuntimeError, MemoryError) as e:
        return float("nan"), f"{type(e).__name__}: {e}"
    return time.perf_counter() - start, result


def cold_once(paths, query_pair, keys, any_rows, duckdb_first):
    """(ruvo s, DuckDB s, ruvo open s) of one first statement after an open."""
    import duckdb
    import ruvo

    def ours_side():
        start = time.perf_counter()
        db = ruvo.Database(paths[0])
        conn = ruvo.Connection(db)
        opened = time.perf_counter() - start
        ours, _ = wall(ruvo_call(conn, query_pair[0], keys, any_rows))
        conn.close()
        db.close()
        return ours, opened

    def their_side():
        con = duckdb.connect(paths[1], read_only=True)
        con.execute(f"SET threads = {DUCKDB_THREADS}")
        theirs, _ = wall(duckdb_call(con, query_pair[1], keys, any_rows))
        con.close()
        return theirs

    if duckdb_first:
        theirs = their_side()
        ours, opened = ours_side()
    else:
        ours, opened = ours_side()
        theirs = their_side()
    return ours, theirs, opened


def cold(paths, query_pair, keys, any_rows, rounds):
    """Medians over `rounds` opens, the sides taking turns to go first: a
    single cold statement of some tens of milliseconds moves by half between
    runs."""
    runs = [cold_once(paths, query_pair, keys, any_rows, r % 2 == 1) for r in range(rounds)]
    return tuple(statistics.median(run[i] for run in runs) for i in range(3))


def read_files(path):
    """Reads every file under path (a file or a folder) once."""
    names = [path] if os.path.isfile(path) else [
        os.path.join(d, f) for d, _, fs in os.walk(path) for f in fs]
    for name in names:
        with open(name, "rb") as f:
            while f.read(1 << 20):
                pass


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--small", action="store_true", help="200k nodes, 1M relationships")
    parser.add_argument("--nodes", type=int)
    parser.add_argument("--edges", type=int)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--generated", type=int, default=10)
    parser.add_argument("--seed", type=int, default=103, help="seed of the generated shapes")
    parser.add_argument("--only", help="comma-separated shape names (prefixes) to run")
    parser.add_argument("--memory", action="store_true",
                        help="run each shape in child processes: peak memory, ruvo under a cap")
    parser.add_argument("--cap-gib", type=float, default=4.0)
    parser.add_argument("--no-delete", action="store_true")
    args = parser.parse_args()
    nodes = args.nodes or (200_000 if args.small else 1_000_000)
    edges = args.edges or (1_000_000 if args.small else 5_000_000)
    shapes = dict(SHAPES)
    generated = generated_shapes(args.generated, args.seed)
    shapes.update(generated)
    if args.only:
        shapes = {name: q for name, q in shapes.items()
                  if any(name.startswith(o) for o in args.only.split(","))}

    with tempfile.TemporaryDirectory() as folder:
        parquet, keys, hub = graph.write_parquet(folder, nodes, edges)
        paths = os.path.join(folder, "ruvo"), os.path.join(folder, "duck.db")
        db, conn = graph.load_ruvo(paths[0], parquet)
        conn.close()
        db.close()
        graph.load_duckdb(paths[1], parquet).close()
        for path in paths:
            read_files(path)
        print(f"{nodes} nodes, {edges} relationships, biggest hub {hub}; DuckDB "
              f"{DUCKDB_THREADS} threads; wall-time medians of {args.rounds} interleaved rounds, "
              f"cold and warm; "
              f"ratio = DuckDB time / ruvo time (> 1: ruvo ahead); {load_note()}")
        print(f"{'shape':<44}{'cold ruvo':>10}{'DuckDB':>9}{'ratio':>7}"
              f"{'warm ruvo':>11}{'DuckDB':>9}{'ratio':>7}")
        import duckdb
        import ruvo

        ratios = {}
        for name, pair in shapes.items():
            any_rows = name in ANY_ROWS
            first = cold(paths, pair, keys, any_rows, args.rounds)
            db = ruvo.Database(paths[0])
            conn = ruvo.Connection(db)
            duck = duckdb.connect(paths[1], read_only=True)
            duck.execute(f"SET threads = {DUCKDB_THREADS}")
            calls = {"ruvo": ruvo_call(conn, pair[0], keys, any_rows),
                     "duckdb": duckdb_call(duck, pair[1], keys, any_rows)}
            seconds = {side: [] for side in calls}
            answers = {}
            for r in range(args.rounds):
                for side in rotated(list(calls), r):
                    s, answers[side] = wall(calls[side])
                    seconds[side].append(s)
            conn.close()
            db.close()
            duck.close()
            warm = [statistics.median(seconds[side]) for side in calls]
            ratios[name] = (first[1] / first[0], warm[1] / warm[0])
            print(f"{name[:43]:<44}{first[0]:10.4f}{first[1]:9.4f}{ratios[name][0]:7.2f}"
                  f"{warm[0]:11.4f}{warm[1]:9.4f}{ratios[name][1]:7.2f}", flush=True)
            if not same(answers["ruvo"], answers["duckdb"]):
                print(f"  the sides disagree: {str(answers['ruvo'])[:200]} vs "
                      f"{str(answers['duckdb'])[:200]}")
        if generated and any(name in ratios for name in generated):
            lowest = min((ratios[n][1], n) for n in generated if n in ratios)
            lowest_cold = min((ratios[n][0], n) for n in generated if n in ratios)
            print(f"lowest ratio of the generated shapes: warm {lowest[0]:.2f} ({lowest[1]}), "
                  f"cold {lowest_cold[0]:.2f} ({lowest_cold[1]})")

        if args.memory:
            print()
            print(f"each shape once in a child process: peak resident MiB; ruvo under a "
                  f"{args.cap_gib:g} GiB address-space cap")
            for name, (ours, theirs) in shapes.items():
                outcome, ours_mib = graph.in_child("ruvo", paths[0], ours, keys, args.cap_gib)
                _, theirs_mib = graph.in_child("duckdb", paths[1], theirs, keys, 0)
                print(f"{name[:43]:<44}{ours_mib:10.1f}{theirs_mib:12.1f}"
                      f"{theirs_mib / ours_mib:8.2f}  {outcome}", flush=True)

        if not args.no_delete:
            db, conn = graph.load_ruvo(os.path.join(folder, "ruvo2"), parquet)
            duck = graph.load_duckdb(os.path.join(folder, "duck2.db"), parquet)
            ours, _ = wall(lambda: conn.execute(graph.DELETE[0]))
            theirs, _ = wall(lambda: [duck.execute(q) for q in graph.DELETE[1]])
            left = conn.execute("MATCH (a:N)-[e:E]->(b:N) RETURN count(*), sum(e.w)").get_all()
            theirs_left = duck.execute("SELECT count(*), sum(w) FROM e").fetchall()
            if [list(r) for r in left] != [list(r) for r in theirs_left]:
                print(f"  detach delete: the sides disagree: {left} vs {theirs_left}")
            print(f"\n{'detach delete of 10%':<44}{ours:10.4f}{theirs:9.4f}{theirs / ours:7.2f}")
            conn.close()
            db.close()
            duck.close()


if __name__ == "__main__":
    sys.exit(main())
