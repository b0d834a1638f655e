"""Constants of a statement against its rows: the memory a statement with a
large constant takes as its rows grow, and the time of a wide map literal as
its keys grow.

1. Peak memory against rows. A table of N rows P(id) and a statement with a
   list parameter of --elements numbers, `MATCH (p:P) WHERE size($x) > p.id
   RETURN count(*)`. The constant is one value every row reads: the peak
   must stay flat as N grows. Each side runs in a child process of its own
   that loads the rows, then runs the statement once; printed are the growth
   of the child's peak resident set over what it held before the statement
   (MB) and the statement's CPU time. DuckDB runs the same list parameter in
   `SELECT count(*) FROM p WHERE len($x) > id` (one thread); the ratio is
   DuckDB's time over ruvo's (> 1: ruvo ahead).

2. Map literal time against keys: `RETURN {k0: 0, ..., kN: N}` as the first
   statement of a new process (import, open, run, fetch the row), beside
   DuckDB's struct literal of the same keys in a new process, CPU-time
   medians of --repeats runs, interleaved; with each side's growth exponent,
   the slope of log(time) over log(keys), least squares (1.0: linear).

    taskset -c 3 python bench/python/constant_memory_bench.py
"""

import argparse
import math
import statistics
import subprocess
import sys

from hostile_shapes_bench import FRESH_MAP

# The child's peak resident set (VmHWM) in MB, by which each side's
# script measures its statement; both scripts start with it.
MEASURE = """
def peak():
    for line in open("/proc/self/status"):
        if line.startswith("VmHWM"):
            return int(line.split()[1]) / 1024
"""

RUVO_ROWS = MEASURE + """
import sys, time
import ruvo
rows, elements = int(sys.argv[1]), int(sys.argv[2])
conn = ruvo.Connection(ruvo.Database(":memory:"))
conn.query("CREATE NODE TABLE P(id INT64, PRIMARY KEY(id))")
conn.execute("UNWIND range(0, $n - 1) AS i CREATE (:P {id: i})", {"n": rows})
x = list(range(elements))
before = peak()
start = time.process_time()
got = conn.execute("MATCH (p:P) WHERE size($x) > p.id RETURN count(*)", {"x": x}).get_all()
seconds = time.process_time() - start
assert got == [[min(rows, elements)]], got
print(peak() - before, seconds)
"""

DUCKDB_ROWS = MEASURE + """
import sys, time
import duckdb
rows, elements = int(sys.argv[1]), int(sys.argv[2])
con = duckdb.connect(":memory:")
con.execute("SET threads = 1")
con.execute(f"CREATE TABLE p AS SELECT range AS id FROM range({rows})")
x = list(range(elements))
before = peak()
start = time.process_time()
got = con.execute("SELECT count(*) FROM p WHERE len($x) > id", {"x": x}).fetchall()
seconds = time.process_time() - start
assert got[0][0] == min(rows, elements), got
print(peak() - before, seconds)
"""

# The map as a user meets it: a new process, the map its first statement.
RUVO_MAP = FRESH_MAP

DUCKDB_MAP = """
import sys, time
import duckdb
keys = int(sys.argv[1])
sql = "SELECT {" + ", ".join(f"'k{i}': {i}" for i in range(keys)) + "} AS m"
con = duckdb.connect(":memory:")
con.execute("SET threads = 1")
start = time.process_time()
got = con.execute(sql).fetchone()[0]
seconds = time.process_time() - start
assert len(got) == keys, len(got)
print(0, seconds)
"""


def child(script, *args):
    """(MB, seconds) a child process prints (MB 0 when it prints seconds only)."""
    out = subprocess.run([sys.executable, "-c", script, *map(str, args)], check=True,
                         capture_output=True, text=True)
    *mb, seconds = out.stdout.split()
    return float(mb[-1]) if mb else 0.0, float(seconds)


def growth(sizes, values):
    xs = [math.log(n) for n in sizes]
    ys = [math.log(max(v, 1e-9)) for v in values]
    mx, my = statistics.fmean(xs), statistics.fmean(ys)
    return sum((x - mx) * (y - my) for x, y in zip(xs, ys)) / sum((x - mx) ** 2 for x in xs)


def medians(runs, sides, size, repeats):
    """{side: (median MB, median seconds)} over interleaved runs."""
    got = {name: [] for name in sides}
    for r in range(repeats):
        names = list(sides)
        for name in names[r % len(names):] + names[:r % len(names)]:
            got[name].append(child(sides[name], *runs(size)))
    return {name: (statistics.median(v[0] for v in got[name]),
                   statistics.median(v[1] for v in got[name])) for name in sides}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--rows", type=int, nargs="+", default=[10_000, 30_000, 100_000])
    parser.add_argument("--elements", type=int, default=1000)
    parser.add_argument("--keys", type=int, nargs="+", default=[25_000, 50_000, 100_000])
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("--no-peer", action="store_true", help="leave DuckDB out")
    args = parser.parse_args()

    row_sides = {"ruvo": RUVO_ROWS} if args.no_peer else {"ruvo": RUVO_ROWS, "duckdb": DUCKDB_ROWS}
    print(f"peak memory against rows, a {args.elements}-element list constant")
    print(f"{'rows':>8} {'ruvo MB':>8} {'ruvo s':>8}" +
          ("" if args.no_peer else f" {'duckdb MB':>10} {'duckdb s':>9} {'ratio':>6}"))
    for n in args.rows:
        m = medians(lambda size: (size, args.elements), row_sides, n, args.repeats)
        line = f"{n:>8} {m['ruvo'][0]:>8.1f} {m['ruvo'][1]:>8.3f}"
        if not args.no_peer:
            line += f" {m['duckdb'][0]:>10.1f} {m['duckdb'][1]:>9.3f}"
            line += f" {m['duckdb'][1] / max(m['ruvo'][1], 1e-9):>6.2f}"
        print(line)

    map_sides = {"ruvo": RUVO_MAP} if args.no_peer else {"ruvo": RUVO_MAP, "duckdb": DUCKDB_MAP}
    print("map literal time against keys, the first statement of a new process")
    print(f"{'keys':>8} {'ruvo s':>8}" + ("" if args.no_peer else f" {'duckdb s':>9} {'ratio':>6}"))
    seconds = {name: [] for name in map_sides}
    for n in args.keys:
        m = medians(lambda size: (size,), map_sides, n, args.repeats)
        for name in map_sides:
            seconds[name].append(m[name][1])
        line = f"{n:>8} {m['ruvo'][1]:>8.3f}"
        if not args.no_peer:
            line += f" {m['duckdb'][1]:>9.3f} {m['duckdb'][1] / max(m['ruvo'][1], 1e-9):>6.2f}"
        print(line)
    if len(args.keys) > 1:
        print("growth exponent: " + ", ".join(
            f"{name} {growth(args.keys, s):.2f}" for name, s in seconds.items()))


if __name__ == "__main__":
    main()
