"""One-row autocommit writes into a table that already holds many rows,
through ruvo.Connection, beside the peers with a commit per row:

    CREATE (:P {id: k, name: 'x', age: 3})        ruvo, a durable commit each
    INSERT INTO p VALUES (k, 'x', 3)              sqlite3 (WAL, synchronous FULL:
                                                  the default durability of WAL mode)
    INSERT INTO p VALUES (k, 'x', 3)              DuckDB (a database file, autocommit)
    MATCH (p:P {id: k}) SET p.age = a             ruvo, a row already in the table
    UPDATE p SET age = a WHERE id = k             sqlite3
    MATCH (p:P {id: k}) DELETE p                  ruvo, a row already in the table
    DELETE FROM p WHERE id = k                    sqlite3

Part 1 ("size"): table P(id INT64 key, name STRING, age INT64) of N rows
(--sizes, 1k / 100k / 1M by default), then --commits one-row commits, of
new rows (CREATE) and of rows spread over the table (SET, DELETE); the cost per
commit at each size, ruvo beside sqlite3, and ruvo's cost at the largest
size over its cost at the smallest (the cost of a commit should follow the
change, not the table).

Part 2 ("graph"): --graph persons and 5x as many edges loaded, then 200
one-row CREATEs of a person, each its own commit; total seconds per side
(DuckDB and sqlite3 hold the edges in a table of their own).

Part 3 ("session"): --session commits of each write, one after another on
one connection, into a table of 10k rows; the cost per commit of the last
thousand over that of the first thousand, ruvo beside sqlite3 (a commit
should not cost more for the commits made before it on the connection).

Durability, per commit: with the default checkpoint_threshold -1 every
committed row is in ruvo's table files when the commit returns; a
transaction alone that only adds rows is committed by that checkpoint,
which syncs the table journal once (the log is not written); sqlite3 in WAL
mode with synchronous FULL syncs its WAL once; DuckDB syncs its WAL once. Every side works in a fresh directory on the
same file system. Figures are wall-clock medians per commit (a commit waits
for its syncs, which CPU time does not count) with the CPU time beside
them; rounds interleave the sides; the ratio is peer time over ruvo time
(> 1: ruvo ahead).

    PYTHONPATH=build/release/src/python python bench/python/autocommit_bench.py \\
        [--sizes 1000,100000,1000000] [--commits 50] [--rounds 3] [--graph 100000] \\
        [--writes CREATE,SET,DELETE]
"""

import argparse
import os
import shutil
import sqlite3
import statistics
import tempfile
import time


def write_csv(path, rows):
    with open(path, "w") as out:
        out.write("id,name,age\n")
        out.writelines(f"{i},name_{i % 9973},{i % 90}\n" for i in range(rows))


def write_edges(path, nodes):
    x = 42
    mask = (1 << 64) - 1
    with open(path, "w") as out:
        out.write("src,dst\n")
        lines = []
        for _ in range(5 * nodes):
            x = (x * 6364136223846793005 + 1442695040888963407) & mask
            src = (x >> 33) % nodes
            x = (x * 6364136223846793005 + 1442695040888963407) & mask
            lines.append(f"{src},{(x >> 33) % nodes}\n")
        out.writelines(lines)


class Ruvo:
    name = "ruvo"

    def __init__(self, work, csv_path, edges_path=None):
        import ruvo

        self.db = ruvo.Database(os.path.join(work, "ruvo"))
        self.con = ruvo.Connection(self.db)
        self.con.execute("CREATE NODE TABLE P(id INT64, name STRING, age INT64, PRIMARY KEY(id))")
        self.con.execute(f"COPY P FROM '{csv_path}'")
        if edges_path:
            self.con.execute("CREATE REL TABLE K(FROM P TO P)")
            self.con.execute(f"COPY K FROM '{edges_path}'")

    def insert(self, k):
        self.con.execute(f"CREATE (:P {{id: {k}, name: 'x{k}', age: 3}})")

    def update(self, k):
        self.con.execute(f"MATCH (p:P {{id: {k}}}) SET p.age = {k % 89}")

    def delete(self, k):
        self.con.execute(f"MATCH (p:P {{id: {k}}}) DELETE p")

    def close(self):
        self.con.close()
        self.db.close()


class Sqlite:
    name = "sqlite3"

    def __init__(self, work, csv_path, edges_path=None):
        self.con = sqlite3.connect(os.path.join(work, "sqlite.db"), isolation_level=None)
        self.con.execute("PRAGMA journal_mode=WAL")
        self.con.execute("PRAGMA synchronous=FULL")
        self.con.execute("CREATE TABLE p(id INTEGER PRIMARY KEY, name TEXT, age INTEGER)")
        self.load("p", csv_path, 3)
        if edges_path:
            self.con.execute("CREATE TABLE k(src INTEGER, dst INTEGER)")
            self.load("k", edges_path, 2)

    def load(self, table, path, width):
        with open(path) as f:
            next(f)
            self.con.execute("BEGIN")
            marks = ",".join("?" * width)
            self.con.executemany(f"INSERT INTO {table} VALUES ({marks})",
                                 (line.rstrip("\n").split(",") for line in f))
            self.con.execute("COMMIT")

    def insert(self, k):
        self.con.execute("INSERT INTO p VALUES (?, ?, 3)", (k, f"x{k}"))

    def update(self, k):
        self.con.execute("UPDATE p SET age = ? WHERE id = ?", (k % 89, k))

    def delete(self, k):
        self.con.execute("DELETE FROM p WHERE id = ?", (k,))

    def close(self):
        self.con.close()


class Duck:
    name = "duckdb"

    def __init__(self, work, csv_path, edges_path=None):
        import duckdb

        self.con = duckdb.connect(os.path.join(work, "duck.db"))
        self.con.execute("SET threads = 2")
        self.con.execute("CREATE TABLE p(id BIGINT PRIMARY KEY, name VARCHAR, age BIGINT)")
        self.con.execute(f"INSERT INTO p SELECT * FROM read_csv('{csv_path}')")
        if edges_path:
            self.con.execute("CREATE TABLE k(src BIGINT, dst BIGINT)")
            self.con.execute(f"INSERT INTO k SELECT * FROM read_csv('{edges_path}')")

    def insert(self, k):
        self.con.execute("INSERT INTO p VALUES (?, ?, 3)", [k, f"x{k}"])

    def close(self):
        self.con.close()


def commits(side, keys, write="insert"):
    """(wall seconds, CPU seconds) of one-row commits, one per key."""
    step = getattr(side, write)
    wall, cpu = time.perf_counter(), time.process_time()
    for k in keys:
        step(k)
    return time.perf_counter() - wall, time.process_time() - cpu


# Part 1's writes: the label, the method, and the keys of `count` commits
# into a table of n rows (new keys, or existing ones spread over the table,
# each once).
WRITES = [("CREATE", "insert", lambda n, count: range(n, n + count)),
          ("SET", "update", lambda n, count: [(i * 7919) % n for i in range(count)]),
          ("DELETE", "delete", lambda n, count: [(i * 7919) % n for i in range(count)])]


def run_sides(kinds, rounds, setup, work_root, body):
    """{side: [figures of each round]}: each round builds every side afresh
    (in turn, starting one side further on) and runs body(side)."""
    figures = {kind.name: [] for kind in kinds}
    for r in range(rounds):
        k = r % len(kinds)
        for kind in kinds[k:] + kinds[:k]:
            work = tempfile.mkdtemp(dir=work_root)
            side = kind(work, *setup)
            try:
                figures[kind.name].append(body(side))
            finally:
                side.close()
                shutil.rmtree(work, ignore_errors=True)
    return figures


def median_pair(pairs):
    return statistics.median(p[0] for p in pairs), statistics.median(p[1] for p in pairs)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--sizes", default="1000,100000,1000000")
    parser.add_argument("--commits", type=int, default=50)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--writes", default="CREATE,SET,DELETE",
                        help="the writes of parts 1 and 3")
    parser.add_argument("--graph", type=int, default=100_000)
    parser.add_argument("--graph-commits", type=int, default=200)
    parser.add_argument("--session", type=int, default=10_000)
    parser.add_argument("--work", default=None, help="directory for the databases")
    args = parser.parse_args()
    inputs = tempfile.mkdtemp(dir=args.work)
    try:
        sizes = [int(s) for s in args.sizes.split(",") if s]
        print(f"one-row autocommit commits, {args.commits} per round, {args.rounds} rounds, "
              "median ms per commit (wall / CPU)")
        print(f"{'write':>6} {'rows':>9} {'ruvo':>15} {'sqlite3':>15} {'sqlite3/ruvo':>13}")
        csv_paths = {}
        for n in sizes:
            csv_paths[n] = os.path.join(inputs, f"p{n}.csv")
            write_csv(csv_paths[n], n)
        writes = [w for w in WRITES if w[0] in args.writes.split(",")]
        for label, write, keys in writes:
            ruvo_ms = {}
            for n in sizes:
                figures = run_sides([Ruvo, Sqlite], args.rounds, (csv_paths[n],), args.work,
                                    lambda side: commits(side, keys(n, args.commits), write))
                ours = median_pair(figures["ruvo"])
                theirs = median_pair(figures["sqlite3"])
                per = args.commits / 1000.0
                ruvo_ms[n] = ours[0] / per
                print(f"{label:>6} {n:>9} {ours[0] / per:>7.2f} / {ours[1] / per:<5.2f} "
                      f"{theirs[0] / per:>7.2f} / {theirs[1] / per:<5.2f} "
                      f"{theirs[0] / ours[0]:>13.2f}")
            if len(sizes) > 1:
                print(f"ruvo per {label} commit at {sizes[-1]} rows over {sizes[0]} rows: "
                      f"{ruvo_ms[sizes[-1]] / ruvo_ms[sizes[0]]:.2f}")
        if args.graph > 0:
            csv_path = os.path.join(inputs, "graph_p.csv")
            edges_path = os.path.join(inputs, "graph_k.csv")
            write_csv(csv_path, args.graph)
            write_edges(edges_path, args.graph)
            figures = run_sides([Ruvo, Duck, Sqlite], args.rounds, (csv_path, edges_path),
                                args.work, lambda side: commits(
                                    side, range(args.graph, args.graph + args.graph_commits)))
            ours = median_pair(figures["ruvo"])[0]
            print(f"{args.graph_commits} one-row CREATEs into {args.graph} persons + "
                  f"{5 * args.graph} edges, median s (wall):")
            for name in ("ruvo", "duckdb", "sqlite3"):
                wall = median_pair(figures[name])[0]
                print(f"  {name:>8} {wall:8.3f} s   ratio {wall / ours:6.2f}")
        if args.session >= 2000:
            session(inputs, args)
    finally:
        shutil.rmtree(inputs, ignore_errors=True)


def session(inputs, args):
    """Part 3: the first and the last thousand of --session commits on one
    connection, ms per commit (wall)."""
    rows = 10_000
    csv_path = os.path.join(inputs, "session_p.csv")
    write_csv(csv_path, rows)
    block = 1000
    print(f"{args.session} one-row commits on one connection into {rows} rows, ms per commit "
          "(wall) of the first and the last thousand")
    for label, write, keys in [w for w in WRITES if w[0] in args.writes.split(",")]:
        all_keys = list(keys(rows, args.session))

        def body(side):
            return [commits(side, all_keys[i:i + block], write)[0] / block * 1e3
                    for i in range(0, len(all_keys) - block + 1, block)]

        figures = run_sides([Ruvo, Sqlite], 1, (csv_path,), args.work, body)
        line = f"{label:>6}"
        for name in ("ruvo", "sqlite3"):
            first, last = figures[name][0][0], figures[name][0][-1]
            line += f"  {name} {first:6.2f} -> {last:6.2f} ({last / first:5.2f}x)"
        print(line)


if __name__ == "__main__":
    main()
