"""Statements of hostile size through Connection.query: a MATCH of one
pattern of N hops, (a0:P)-[:R]->(a1:P)-[:R]->...-(aN:P), the same with a
key condition on its middle node (WHERE a{N/2}.id = 1: the traversals start
there), and a RETURN of a map literal of N keys, {k0: 0, k1: 1, ...}. Each statement is new to the
connection (no kept plan), so a run parses, binds, plans, optimizes and runs
it; the map's run also fetches its row. CPU-time medians of --repeats runs at
each size, and each side's growth exponent: the slope of log(time) over
log(N), least squares over the sizes (1.0: linear).

The map literal runs the road a user takes: each run is a new Python
process that imports the module as it is found on the path (the installed
one, or PYTHONPATH's), opens a database and runs the statement as its first
one; the time is that process's CPU time for the statement and its row.

The map literal runs beside DuckDB's struct literal of the same keys
({'k0': 0, ...}, fetched as a Python row; one thread), in interleaved
rounds; the ratio is DuckDB's time over ruvo's (> 1: ruvo ahead). No peer
takes a join of a hundred thousand tables, so the path is ruvo's alone.

Pin it to one core:

    taskset -c 3 python bench/python/hostile_shapes_bench.py --sizes 25000 50000 100000
"""

import argparse
import math
import statistics
import subprocess
import sys

import ruvo

from timing import cpu_timed


def path_text(hops, salt, where=""):
    return ("MATCH (a0:P)" + "".join(f"-[:R]->(a{i + 1}:P)" for i in range(hops)) + where +
            f" RETURN count(*) AS c{salt}")


# A fresh process: import, open, one statement; prints its CPU seconds.
FRESH_MAP = """
import sys, time
import ruvo
keys = int(sys.argv[1])
text = "RETURN {" + ", ".join(f"k{i}: {i}" for i in range(keys)) + "} AS m"
conn = ruvo.Connection(ruvo.Database(":memory:"))
start = time.process_time()
got = conn.query(text).get_next()[0]
seconds = time.process_time() - start
assert len(got) == keys, len(got)
print(seconds)
"""


def fresh_map_seconds(keys):
    out = subprocess.run([sys.executable, "-c", FRESH_MAP, str(keys)], check=True,
                         capture_output=True, text=True)
    return float(out.stdout.split()[-1])


def struct_sql(keys, salt):
    return "SELECT {" + ", ".join(f"'k{i}': {i}" for i in range(keys)) + f"}} AS m{salt}"


def growth(sizes, seconds):
    xs = [math.log(n) for n in sizes]
    ys = [math.log(max(s, 1e-9)) for s in seconds]
    mx, my = statistics.fmean(xs), statistics.fmean(ys)
    return sum((x - mx) * (y - my) for x, y in zip(xs, ys)) / sum((x - mx) ** 2 for x in xs)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--sizes", type=int, nargs="+", default=[25_000, 50_000, 100_000])
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("--no-peer", action="store_true", help="leave DuckDB out")
    args = parser.parse_args()

    db = ruvo.Database(":memory:")
    conn = ruvo.Connection(db)
    conn.query("CREATE NODE TABLE P(id INT64, PRIMARY KEY(id))")
    conn.query("CREATE REL TABLE R(FROM P TO P)")
    conn.query("CREATE (:P {id: 1})")
    peer = None
    if not args.no_peer:
        import duckdb

        peer = duckdb.connect(":memory:")
        peer.execute("SET threads = 1")

    salt = iter(range(1 << 30))
    rows = {"path": [], "keyed path": [], "map": [], "peer map": []}
    for n in args.sizes:
        path, keyed, wide, struct = [], [], [], []
        for _ in range(args.repeats):
            # A fresh text each run: a kept plan would skip the work measured.
            text = path_text(n, next(salt))
            s, got = cpu_timed(lambda: conn.query(text).get_all())
            assert got == [[0]], got
            path.append(s)
            text = path_text(n, next(salt), f" WHERE a{n // 2}.id = 1")
            s, got = cpu_timed(lambda: conn.query(text).get_all())
            assert got == [[0]], got
            keyed.append(s)
            wide.append(fresh_map_seconds(n))
            if peer is not None:
                sql = struct_sql(n, next(salt))
                s, got = cpu_timed(lambda: peer.execute(sql).fetchone()[0])
                assert len(got) == n
                struct.append(s)
        rows["path"].append(statistics.median(path))
        rows["keyed path"].append(statistics.median(keyed))
        rows["map"].append(statistics.median(wide))
        if struct:
            rows["peer map"].append(statistics.median(struct))
    db.close()

    print(f"{'N':>8} {'path s':>8} {'keyed s':>8} {'map s':>8}" +
          (f" {'duckdb map s':>13} {'ratio':>6}" if peer is not None else ""))
    for i, n in enumerate(args.sizes):
        line = f"{n:>8} {rows['path'][i]:>8.3f} {rows['keyed path'][i]:>8.3f} {rows['map'][i]:>8.3f}"
        if peer is not None:
            line += f" {rows['peer map'][i]:>13.3f} {rows['peer map'][i] / rows['map'][i]:>6.2f}"
        print(line)
    if len(args.sizes) > 1:
        exponents = {name: growth(args.sizes, s) for name, s in rows.items() if s}
        print("growth exponent: " + ", ".join(f"{k} {v:.2f}" for k, v in exponents.items()))


if __name__ == "__main__":
    main()
