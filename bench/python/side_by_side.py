"""ruvo and DuckDB side by side in one process: one table of the same rows
in both (DuckDB makes the rows and writes them to a Parquet file, ruvo loads
that file with COPY), queries run in interleaved rounds (each side once per
round, so that a busy spell of the machine falls on both alike) and timed in
process CPU time (every thread counted: DuckDB's workers and ruvo's), and
each side's memory measured in a child process of its own that loads the
table and runs the query once: its peak, and its size before and after
loading the table. DuckDB runs with --threads threads (2 by default); pin the
whole process to as many cores (taskset -c 4,5) so that both sides may use
the same cores, and read the wall-clock figures (for a multi-threaded side
CPU time counts every thread, wall time what a user waits).

Run at several sizes (--sizes), a script prints each side's growth
exponent: the slope of log(time) over log(rows), least squares over the
sizes (1.0: linear).

ruvo's side runs Connection.execute, which leaves the result as Arrow chunks;
DuckDB's side fetches its result as an Arrow table."""

import argparse
import math
import os
import statistics
import subprocess
import sys
import tempfile
import time

from timing import cpu_timed, rotated


DUCKDB_THREADS = int(os.environ.get("RUVO_BENCH_DUCKDB_THREADS", "2"))


def duckdb_table(rows_sql):
    """An in-memory DuckDB connection holding table t of the rows."""
    import duckdb

    con = duckdb.connect(":memory:")
    con.execute(f"SET threads = {DUCKDB_THREADS}")
    con.execute(f"CREATE TABLE t AS {rows_sql}")
    return con


def ruvo_table(folder, parquet, schema):
    """(database, connection) of a ruvo database in `folder` holding node
    table T(schema) loaded from the Parquet file."""
    import ruvo

    db = ruvo.Database(os.path.join(folder, "ruvo"))
    con = ruvo.Connection(db)
    con.execute(f"CREATE NODE TABLE T({schema})")
    con.execute(f"COPY T FROM '{parquet}'")
    return db, con


def status_mib(field):
    """A size from /proc/self/status (VmRSS: now, VmHWM: peak), in MiB."""
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1]) / 1024.0
    return float("nan")


def child_main(args):
    """One side alone: imports, loads the table, runs the query once and
    prints its peak resident size, its resident size before loading and
    its resident size with the table loaded."""
    if args.child == "ruvo":
        import ruvo  # noqa: F401

        base = status_mib("VmRSS")
        with tempfile.TemporaryDirectory() as folder:
            db, con = ruvo_table(folder, args.parquet, args.schema)
            loaded = status_mib("VmRSS")
            con.execute(args.query)
            con.close()
            db.close()
    else:
        import duckdb  # noqa: F401
        import pyarrow  # noqa: F401

        base = status_mib("VmRSS")
        con = duckdb_table(args.rows_sql)
        loaded = status_mib("VmRSS")
        con.sql(args.query).to_arrow_table()
    print(f"{status_mib('VmHWM'):.1f} {base:.1f} {loaded:.1f}")


def peak_mib(side, parquet, schema, rows_sql, query):
    """(peak MiB, MiB before the table, MiB with the table loaded) of a child
    running one side (its own figures: a child's rusage would count the
    parent's size at the fork)."""
    out = subprocess.run(
        [sys.executable, os.path.abspath(__file__), "--child", side, "--parquet", parquet,
         "--schema", schema, "--rows-sql", rows_sql, "--query", query],
        capture_output=True, text=True,
        env={**os.environ, "PYTHONPATH": os.pathsep.join(sys.path)})
    if out.returncode != 0:
        return float("nan"), float("nan"), float("nan")
    return tuple(float(v) for v in out.stdout.split())


class SideBySide:
    """Both sides over one table: `rows_sql` makes DuckDB's table t (and the
    Parquet file), `schema` declares ruvo's node table T."""

    def __init__(self, folder, rows_sql, schema):
        self.rows_sql = rows_sql
        self.schema = schema
        self.duck = duckdb_table(rows_sql)
        self.parquet = os.path.join(folder, "rows.parquet")
        self.duck.execute(f"COPY t TO '{self.parquet}' (FORMAT PARQUET)")
        self.db, self.ruvo = ruvo_table(folder, self.parquet, schema)

    def close(self):
        self.ruvo.close()
        self.db.close()
        self.duck.close()

    def time(self, rounds, ruvo_query, duckdb_query):
        """(ruvo median CPU s, DuckDB median CPU s) of interleaved rounds."""
        both = self.clocks(rounds, ruvo_query, duckdb_query)
        return both["cpu"]

    def clocks(self, rounds, ruvo_query, duckdb_query):
        """{"cpu": (ruvo, DuckDB), "wall": (ruvo, DuckDB)}: median seconds of
        interleaved rounds by process CPU time and by wall time."""
        return interleaved_clocks(rounds, {
            "ruvo": lambda: self.ruvo.execute(ruvo_query),
            "duckdb": lambda: self.duck.sql(duckdb_query).to_arrow_table()})

    def clock_all(self, rounds, workloads, figures, n, suffix=""):
        """Adds the clocks of each workload {name: (ruvo query, DuckDB
        query)} at size n to figures, under its name and the suffix."""
        for name, (ours, theirs) in workloads.items():
            figures.setdefault(name + suffix, {})[n] = self.clocks(rounds, ours, theirs)

    def peaks(self, ruvo_query, duckdb_query):
        """{side: (peak MiB, MiB before the table, MiB loaded)} of each side
        alone."""
        return {
            "ruvo": peak_mib("ruvo", self.parquet, self.schema, self.rows_sql, ruvo_query),
            "duckdb": peak_mib("duckdb", self.parquet, self.schema, self.rows_sql, duckdb_query),
        }


def interleaved_clocks(rounds, sides):
    """{"cpu": (first, second), "wall": (first, second)}: the median seconds
    of two calls (a dict of two) run in turn `rounds` times, the first of
    each round alternating, by process CPU time and by wall time."""
    cpu = {name: [] for name in sides}
    wall = {name: [] for name in sides}
    for r in range(rounds):
        for name in rotated(list(sides), r):
            start = time.perf_counter()
            s, _ = cpu_timed(sides[name])
            wall[name].append(time.perf_counter() - start)
            cpu[name].append(s)
    return {"cpu": tuple(statistics.median(cpu[n]) for n in sides),
            "wall": tuple(statistics.median(wall[n]) for n in sides)}


def growth_exponent(sizes, seconds):
    """Least-squares slope of log(seconds) over log(sizes)."""
    xs = [math.log(n) for n in sizes]
    ys = [math.log(s) for s in seconds]
    mx, my = sum(xs) / len(xs), sum(ys) / len(ys)
    spread = sum((x - mx) ** 2 for x in xs)
    return sum((x - mx) * (y - my) for x, y in zip(xs, ys)) / spread if spread else float("nan")


def size_list(args):
    """The row counts of --sizes."""
    return [int(n) for n in args.sizes.split(",")]


def print_sizes(title, sizes, figures, clock):
    """Prints figures {workload: {rows: {"cpu": (ruvo s, peer s), "wall": ...}}}:
    per size each side's time by `clock` and the ratios by both clocks
    (peer / ruvo, > 1: ruvo ahead), then each side's growth exponent."""
    print(title)
    head = "".join(f"{f'{n / 1e6:g}M ruvo':>12}{'peer':>10}{'ratio':>9}{'(cpu)':>9}" for n in sizes)
    print(f"{'workload (' + clock + ' ms)':<34}{head}{'exp ruvo':>10}{'peer':>6}")
    for name, by_size in figures.items():
        line = f"{name:<34}"
        for n in sizes:
            ours, theirs = by_size[n][clock]
            cpu_ours, cpu_theirs = by_size[n]["cpu"]
            line += f"{ours * 1e3:12.2f} {theirs * 1e3:9.2f} {theirs / ours:8.2f} {cpu_theirs / cpu_ours:8.2f}"
        if len(sizes) > 1:
            ours = growth_exponent(sizes, [by_size[n][clock][0] for n in sizes])
            theirs = growth_exponent(sizes, [by_size[n][clock][1] for n in sizes])
            line += f"{ours:10.2f}{theirs:6.2f}"
        print(line)


def arguments(doc, sizes=None):
    """The command line shared by the side-by-side scripts."""
    parser = argparse.ArgumentParser(description=doc.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=5)
    if sizes:
        parser.add_argument("--sizes", default=",".join(str(n) for n in sizes),
                            help="comma-separated row counts")
        parser.add_argument("--clock", choices=("wall", "cpu"), default="wall",
                            help="the clock of the printed times and growth exponents")
    if sizes:
        parser.add_argument("--memory", action="store_true",
                            help="measure peak memory in child processes")
    else:
        parser.add_argument("--no-memory", action="store_true",
                            help="skip the child processes that measure peak memory")
    return parser.parse_args()


def load_note():
    """The machine's load average, printed with the figures."""
    one, five, _ = os.getloadavg()
    return f"load average {one:.1f} (1 min), {five:.1f} (5 min) on {os.cpu_count()} CPUs"


if __name__ == "__main__":
    child = argparse.ArgumentParser()
    for flag in ("--child", "--parquet", "--schema", "--rows-sql", "--query"):
        child.add_argument(flag, required=True)
    child_main(child.parse_args())
