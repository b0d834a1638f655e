"""A cold start: the open of a stored graph and its first traversal, ruvo
against DuckDB, by wall time.

The graph is whole_graph_bench's (nodes N(id, name, grp, score), relationships
E(w) whose sources follow a power law, N nodes and 5N relationships), loaded
once into ruvo by COPY and into a DuckDB file and closed. Each run is then a
child process of its own that opens the database and runs one traversal from
20 spread keys (nodes whose ids are i * 7919 + 13, most with few
relationships):

    ruvo    MATCH (a:N)-[e:E]->(b:N)-[f:E]->(c:N) WHERE a.id IN $keys
            RETURN count(*), sum(e.w), sum(c.grp)
    DuckDB  the same as joins of e and n, 2 threads

and prints the seconds of the open, of the first statement and of both, and
the peak resident memory. --second adds a second statement after the first
(one hop from whole_graph_bench's 100 keys, its ten biggest hubs among them,
reading a far-node property) to show what the first one left laid out. Rounds interleave the two sides; figures are medians; the ratio is
DuckDB's time over ruvo's (> 1: ruvo ahead). The answers are checked equal.

The machine may be shared: pin the run to two cores and read the ratios.

    PYTHONPATH=build/release/src/python taskset -c 6,7 python bench/python/cold_start_bench.py --small
    PYTHONPATH=build/release/src/python taskset -c 6,7 python bench/python/cold_start_bench.py
"""

import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

import whole_graph_bench as graph

DUCKDB_THREADS = int(os.environ.get("RUVO_BENCH_DUCKDB_THREADS", "2"))
CONTESTANTS = ["ruvo", "duckdb"]

FIRST = (
    "MATCH (a:N)-[e:E]->(b:N)-[f:E]->(c:N) WHERE a.id IN $spread "
    "RETURN count(*), sum(e.w), sum(c.grp)",
    "SELECT count(*), sum(e1.w), sum(c.grp) FROM e e1 JOIN e e2 ON e1.dst = e2.src "
    "JOIN n c ON c.id = e2.dst WHERE list_contains($spread, e1.src)")
SECOND = (
    "MATCH (a:N)-[e:E]->(b:N) WHERE a.id IN $keys RETURN count(*), sum(e.w), sum(b.grp)",
    "SELECT count(*), sum(e.w), sum(b.grp) FROM e JOIN n b ON e.dst = b.id "
    "WHERE list_contains($keys, e.src)")


def spread_keys(nodes):
    return [(i * 7919 + 13) % nodes for i in range(20)]


def peak_mb():
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) / 1024.0
    return 0.0


def run_one(side, path, nodes, keys, second):
    """Opens `path` and runs the statements; prints the figures as JSON."""
    params = {"keys": keys, "spread": spread_keys(nodes)}

    def used(query):
        return {k: v for k, v in params.items() if f"${k}" in query}
    statements = [FIRST] + ([SECOND] if second else [])
    # The modules are loaded before the clock starts: the open is timed, not the import.
    if side == "ruvo":
        import ruvo
    else:
        import duckdb
    start = time.perf_counter()
    if side == "ruvo":
        db = ruvo.Database(path)
        conn = ruvo.Connection(db)

        def call(pair):
            return [list(r) for r in conn.execute(pair[0], used(pair[0])).get_all()]
    else:
        con = duckdb.connect(path, read_only=True)
        con.execute(f"SET threads = {DUCKDB_THREADS}")

        def call(pair):
            return [list(r) for r in con.execute(pair[1], used(pair[1])).fetchall()]
    opened = time.perf_counter() - start
    times, answers = [], []
    for pair in statements:
        at = time.perf_counter()
        answers.append(call(pair))
        times.append(time.perf_counter() - at)
    print(json.dumps({"open": opened, "first": times[0], "later": times[1:],
                      "peak_mb": peak_mb(), "answers": answers}))


def child(side, path, nodes, keys, second):
    args = [sys.executable, __file__, "--child", side, "--path", path, "--nodes", str(nodes),
            "--keys", ",".join(map(str, keys))] + (["--second"] if second else [])
    done = subprocess.run(args, capture_output=True, text=True)
    if done.returncode != 0:
        raise SystemExit(f"{side}: failed\n{done.stderr[-2000:]}")
    return json.loads(done.stdout.strip().splitlines()[-1])


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--small", action="store_true", help="200k nodes, 1M relationships")
    parser.add_argument("--nodes", type=int)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--second", action="store_true", help="a second statement after the first")
    parser.add_argument("--child", choices=CONTESTANTS)
    parser.add_argument("--path")
    parser.add_argument("--keys", default="")
    args = parser.parse_args()
    if args.child:
        keys = [int(k) for k in args.keys.split(",") if k]
        return run_one(args.child, args.path, args.nodes, keys, args.second)

    nodes = args.nodes or (200_000 if args.small else 1_000_000)
    with tempfile.TemporaryDirectory() as folder:
        parquet, keys, hub = graph.write_parquet(folder, nodes, 5 * nodes)
        paths = {"ruvo": os.path.join(folder, "ruvo"), "duckdb": os.path.join(folder, "duck.db")}
        db, conn = graph.load_ruvo(paths["ruvo"], parquet)
        conn.close()
        db.close()
        graph.load_duckdb(paths["duckdb"], parquet).close()
        runs = {side: [] for side in CONTESTANTS}
        for r in range(args.rounds):
            order = CONTESTANTS if r % 2 == 0 else CONTESTANTS[::-1]
            for side in order:
                runs[side].append(child(side, paths[side], nodes, keys, args.second))
    for got, want in zip(runs["ruvo"][0]["answers"], runs["duckdb"][0]["answers"]):
        if not graph.same(got, want):
            raise SystemExit(f"answers differ: ruvo {got}, DuckDB {want}")
    print(f"{nodes} nodes, {5 * nodes} relationships, biggest hub {hub}; DuckDB "
          f"{DUCKDB_THREADS} threads; wall-time medians of {args.rounds} interleaved rounds")
    med = {side: {k: statistics.median(f[k] for f in runs[side])
                  for k in ("open", "first", "peak_mb")} for side in CONTESTANTS}
    for side in CONTESTANTS:
        m = med[side]
        later = ""
        if args.second:
            later = f"{statistics.median(f['later'][0] for f in runs[side]) * 1e3:9.1f} ms second"
        print(f"  {side:<8}{m['open'] * 1e3:9.1f} ms open{m['first'] * 1e3:9.1f} ms first"
              f"{(m['open'] + m['first']) * 1e3:9.1f} ms both{later}{m['peak_mb']:9.1f} MB peak")
    both = {side: med[side]["open"] + med[side]["first"] for side in CONTESTANTS}
    print(f"  ratio (DuckDB / ruvo) open + first {both['duckdb'] / both['ruvo']:.3f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
