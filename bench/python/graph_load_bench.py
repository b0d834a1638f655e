"""A graph loaded from CSV: N nodes (id, name) and 5N edges (src, dst,
weight) through ruvo.Connection, beside DuckDB (2 threads) loading the same
files into two tables:

    ruvo    COPY N FROM 'nodes.csv'; COPY E FROM 'edges.csv'
            into NODE TABLE N(id INT64, name STRING, PRIMARY KEY(id)) and
            REL TABLE E(FROM N TO N, weight DOUBLE)
    DuckDB  INSERT INTO n SELECT * FROM read_csv('nodes.csv'), then the same
            for e, into n(id BIGINT PRIMARY KEY, name VARCHAR) and
            e(src BIGINT, dst BIGINT, weight DOUBLE)

The edges' endpoints are drawn from the node keys by a fixed LCG. Each run
is a child process of its own (copy_bench.py's): it sets up an empty
database in a fresh directory (removed right after the run), resets the
peak resident size, and reports the CPU seconds of the two loads (every
thread) and the peak resident memory they added; the edges are counted
afterwards, untimed. Rounds interleave the two sides;
figures are medians over the rounds; the ratio is DuckDB's time over
ruvo's (> 1: ruvo ahead), CPU and wall, and the peak memory of each side
is printed beside it, with the bytes it wrote (/proc/self/io write_bytes,
from the loads to the database's close) and its size on disk after.

    PYTHONPATH=build/bench/src/python python bench/python/graph_load_bench.py [--nodes N]
"""

import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

from copy_bench import reset_peak, status_kb

CONTESTANTS = ["ruvo", "duckdb"]


def write_inputs(directory, nodes):
    with open(os.path.join(directory, "nodes.csv"), "w") as out:
        out.write("id,name\n")
        out.writelines(f"{i},n{i % 9973}\n" for i in range(nodes))
    x = 42
    mask = (1 << 64) - 1
    with open(os.path.join(directory, "edges.csv"), "w") as out:
        out.write("src,dst,weight\n")
        lines = []
        for i in range(5 * nodes):
            x = (x * 6364136223846793005 + 1442695040888963407) & mask
            src = (x >> 33) % nodes
            x = (x * 6364136223846793005 + 1442695040888963407) & mask
            dst = (x >> 33) % nodes
            lines.append(f"{src},{dst},{i * 0.5}\n")
            if len(lines) == 100_000:
                out.writelines(lines)
                lines.clear()
        out.writelines(lines)


def setup_and_work(name, inputs, work):
    nodes = os.path.join(inputs, "nodes.csv")
    edges = os.path.join(inputs, "edges.csv")
    if name == "ruvo":
        import ruvo

        db = ruvo.Database(os.path.join(work, "ruvo.db"))
        conn = ruvo.Connection(db)
        conn.query("CREATE NODE TABLE N(id INT64, name STRING, PRIMARY KEY(id))")
        conn.query("CREATE REL TABLE E(FROM N TO N, weight DOUBLE)")

        def load():
            conn.query(f"COPY N FROM '{nodes}'").get_all()
            conn.query(f"COPY E FROM '{edges}'").get_all()

        def count():
            got = conn.query("MATCH ()-[e:E]->() RETURN count(*)").get_all()[0][0]
            db.close()
            return got
        return load, count
    import duckdb

    con = duckdb.connect(os.path.join(work, "duck.db"))
    con.execute("SET threads = 2")
    con.execute("CREATE TABLE n(id BIGINT PRIMARY KEY, name VARCHAR)")
    con.execute("CREATE TABLE e(src BIGINT, dst BIGINT, weight DOUBLE)")

    def load():
        con.execute(f"INSERT INTO n SELECT * FROM read_csv('{nodes}')")
        con.execute(f"INSERT INTO e SELECT * FROM read_csv('{edges}')")

    def count():
        got = con.execute("SELECT count(*) FROM e").fetchone()[0]
        con.close()
        return got
    return load, count


def written_bytes():
    """The bytes this process has caused to be written to storage."""
    with open("/proc/self/io") as f:
        for line in f:
            if line.startswith("write_bytes:"):
                return int(line.split()[1])
    return 0


def folder_bytes(folder):
    return sum(os.path.getsize(os.path.join(root, f))
               for root, _, files in os.walk(folder) for f in files)


def run_one(name, inputs):
    """Runs one side once and prints {"cpu": s, "wall": s, "peak_mb": MB,
    "edges": n, "written_mb": MB, "disk_mb": MB}: the bytes written count
    from the loads to the database's close, the size on disk after it."""
    work = tempfile.mkdtemp(prefix="ruvo-graph-load-")
    try:
        body, count = setup_and_work(name, inputs, work)
        base = reset_peak()
        written = written_bytes()
        start = time.process_time()
        wall = time.perf_counter()
        body()
        wall = time.perf_counter() - wall
        cpu = time.process_time() - start
        peak_mb = max(status_kb("VmHWM:") - base, 0) / 1024.0
        edges = count()
        written_mb = (written_bytes() - written) / 2**20
        print(json.dumps({"cpu": cpu, "wall": wall, "peak_mb": peak_mb, "edges": edges,
                          "written_mb": written_mb, "disk_mb": folder_bytes(work) / 2**20}))
    finally:
        shutil.rmtree(work, ignore_errors=True)


def child_figures(name, inputs):
    """The figures of one run of `name` in a child process."""
    done = subprocess.run([sys.executable, __file__, "--run", name, "--inputs", inputs],
                          capture_output=True, text=True)
    if done.returncode != 0:
        raise SystemExit(f"{name}: failed\n{done.stderr[-2000:]}")
    return json.loads(done.stdout.strip().splitlines()[-1])


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--run", help=argparse.SUPPRESS)
    parser.add_argument("--inputs", help=argparse.SUPPRESS)
    parser.add_argument("--nodes", type=int, default=1_000_000)
    parser.add_argument("--repeats", type=int, default=3)
    args = parser.parse_args()
    if args.run:
        return run_one(args.run, args.inputs)

    runs = {n: [] for n in CONTESTANTS}
    inputs = tempfile.mkdtemp(prefix="ruvo-graph-load-bench-")
    try:
        write_inputs(inputs, args.nodes)
        for _ in range(args.repeats):
            for name in CONTESTANTS:
                runs[name].append(child_figures(name, inputs))
    finally:
        shutil.rmtree(inputs, ignore_errors=True)
    for name, figures in runs.items():
        wrong = [f["edges"] for f in figures if f["edges"] != 5 * args.nodes]
        if wrong:
            raise SystemExit(f"{name} loaded {wrong[0]} of {5 * args.nodes} edges")
    cpu = {n: statistics.median(f["cpu"] for f in runs[n]) for n in CONTESTANTS}
    peak = {n: max(f["peak_mb"] for f in runs[n]) for n in CONTESTANTS}
    print(f"{args.nodes} nodes + {5 * args.nodes} edges from CSV, median CPU of "
          f"{args.repeats} interleaved rounds")
    wall = {n: statistics.median(f["wall"] for f in runs[n]) for n in CONTESTANTS}
    written = {n: statistics.median(f["written_mb"] for f in runs[n]) for n in CONTESTANTS}
    disk = {n: statistics.median(f["disk_mb"] for f in runs[n]) for n in CONTESTANTS}
    for name in CONTESTANTS:
        print(f"  {name:<8}{cpu[name] * 1e3:10.1f} ms CPU{wall[name] * 1e3:10.1f} ms wall"
              f"{peak[name]:10.1f} MB peak{written[name]:10.1f} MiB written"
              f"{disk[name]:10.1f} MiB on disk ({written[name] / max(disk[name], 1e-9):.2f}x)")
    print(f"  ratio (DuckDB / ruvo) CPU {cpu['duckdb'] / cpu['ruvo']:.3f}, wall "
          f"{wall['duckdb'] / wall['ruvo']:.3f}; peak memory ruvo / DuckDB "
          f"{peak['ruvo'] / max(peak['duckdb'], 1e-9):.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
