"""Traversals seeded from a key, on a power-law graph: friends-of-friends from
one key and from an IN list of keys against DuckDB's self-join, the 3-hop
reach of 1,000 keys against networkx, and the shortest path within 1..4 hops
between keyed pairs against DuckDB's recursive CTE.

The graph: 100k nodes and 1M relationships (graph_data.power_law_edges),
loaded into ruvo by COPY from a CSV file and into DuckDB as an edge table.
Each round asks, for 20 source keys,

    per source  MATCH (a:U {id: $s})-[:F]->()-[:F]->(c) RETURN count(DISTINCT c)
                vs SELECT count(DISTINCT e2.dst) FROM e e1 JOIN e e2
                   ON e1.dst = e2.src WHERE e1.src = ?
    IN list     the same with WHERE a.id IN $src over all 20 at once
    reach       MATCH (a:U)-[:F*1..3]->(b) WHERE a.id IN $src
                RETURN a.id, count(DISTINCT b) for 1,000 keys, summed
                vs networkx single_source_shortest_path_length(cutoff=3)
    pairs       MATCH (a:U {id: $s})-[r:F*1..4]->(b:U {id: $t})
                RETURN min(size(r)) for 20 pairs vs a recursive CTE over
                (node, depth) from s, the least depth at t

The sides run in interleaved rounds in one process; each call is timed in
process CPU time (every thread counted; DuckDB limited to 2 threads) and the
figure is the median. The ratio is the peer's time over ruvo's (> 1: ruvo
ahead); the answers are checked equal.

With --sizes (node counts, ten relationships a node), only the pairs run,
on a graph of each size, and the times are printed side by side with each
side's growth exponent over the sizes (side_by_side.print_sizes; 1.0:
linear).

The memory of the reach is measured after the rounds, each side in a fresh
child process (its peak resident set: VmHWM, else getrusage maxrss): the
graph's own (ruvo: the database opened and its relationships read once;
networkx: the DiGraph built), and the peak while the reach runs, both over
the child's base after its imports, with the peak's ratio to the graph's
own. Pin the run to two cores (taskset -c 6,7) and read the ratio, not the
times.

    pip install -r bench/requirements.txt
    PYTHONPATH=build/release/src/python taskset -c 6,7 python bench/python/keyed_traversal_bench.py
    PYTHONPATH=... python bench/python/keyed_traversal_bench.py --sizes 10000,100000,1000000
"""

import argparse
import multiprocessing
import os
import resource
import tempfile

import duckdb
import networkx as nx
import numpy as np

import ruvo
from graph_data import power_law_edge_array, power_law_edges
from side_by_side import interleaved_clocks, load_note, print_sizes
from timing import interleaved

NODES = 100_000
EDGES = 1_000_000
SOURCES = [(i * 7919) % NODES for i in range(20)]
REACH_SOURCES = [(i * 97) % NODES for i in range(1000)]


def pairs_of(nodes):
    """The 20 (source, target) key pairs of a graph of `nodes` nodes."""
    return [((i * 7919) % nodes, (i * 104729 + 13) % nodes) for i in range(20)]


PAIRS = pairs_of(NODES)

PER_SOURCE = "MATCH (a:U {id: $s})-[:F]->()-[:F]->(c) RETURN count(DISTINCT c)"
IN_LIST = "MATCH (a:U)-[:F]->()-[:F]->(c) WHERE a.id IN $src RETURN count(DISTINCT c)"
DUCK_PER_SOURCE = ("SELECT count(DISTINCT e2.dst) FROM e e1 JOIN e e2 ON e1.dst = e2.src "
                   "WHERE e1.src = ?")
REACH = ("MATCH (a:U)-[:F*1..3]->(b) WHERE a.id IN $src "
         "RETURN a.id, count(DISTINCT b)")
PAIR = "MATCH (a:U {id: $s})-[r:F*1..4]->(b:U {id: $t}) RETURN min(size(r))"
DUCK_PAIR = ("WITH RECURSIVE p(node, depth) AS (SELECT ?::BIGINT, 0 UNION "
             "SELECT e.dst, p.depth + 1 FROM p JOIN e ON e.src = p.node WHERE p.depth < 4) "
             "SELECT min(depth) FROM p WHERE node = ? AND depth >= 1")
DUCK_IN_LIST = ("SELECT count(DISTINCT e2.dst) FROM e e1 JOIN e e2 ON e1.dst = e2.src "
                "WHERE list_contains(?, e1.src)")


def max_rss_mb():
    """The process's peak resident set in MB: VmHWM where /proc has it (a
    child's getrusage maxrss also counts the parent it was forked from),
    else getrusage's maxrss."""
    try:
        with open("/proc/self/status") as status:
            for line in status:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1]) / 1024.0
    except OSError:
        pass
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024.0


def ruvo_reach_memory(path, sources):
    """(graph MB, peak MB, answer) of the reach on a database opened here."""
    base = max_rss_mb()
    db = ruvo.Database(path)
    conn = ruvo.Connection(db)
    conn.query("MATCH (:U)-[:F]->(:U) RETURN count(*)").get_all()
    graph = max_rss_mb() - base
    answer = sum(r[1] for r in conn.execute(REACH, {"src": sources}).get_all())
    peak = max_rss_mb() - base
    db.close()
    return graph, peak, answer


def networkx_reach_memory(nodes, edges_csv, sources):
    """(graph MB, peak MB, answer) of the reach on a DiGraph built here."""
    base = max_rss_mb()
    graph = nx.DiGraph()
    graph.add_nodes_from(range(nodes))
    with open(edges_csv) as lines:
        next(lines)
        graph.add_edges_from(tuple(map(int, line.split(","))) for line in lines)
    own = max_rss_mb() - base
    answer = sum(len(nx.single_source_shortest_path_length(graph, s, cutoff=3)) - 1
                 for s in sources)
    return own, max_rss_mb() - base, answer


def in_child(function, *args):
    """The result of a call run in a fresh child process."""
    with multiprocessing.get_context("spawn").Pool(1) as pool:
        return pool.apply(function, args)


def load_both(folder, nodes_csv, edges_csv):
    """(ruvo database, its connection, DuckDB connection on two threads), each
    holding the graph of the two CSV files: ruvo as tables U and F, DuckDB as
    the edge table e(src, dst)."""
    db = ruvo.Database(os.path.join(folder, "db"))
    conn = ruvo.Connection(db)
    conn.query("CREATE NODE TABLE U(id INT64, PRIMARY KEY(id))")
    conn.query("CREATE REL TABLE F(FROM U TO U)")
    conn.query(f"COPY U FROM '{nodes_csv}'")
    conn.query(f"COPY F FROM '{edges_csv}'")
    duck = duckdb.connect(":memory:")
    duck.execute("SET threads TO 2")
    duck.execute("CREATE TABLE e(src BIGINT, dst BIGINT)")
    duck.execute(f"INSERT INTO e SELECT * FROM read_csv('{edges_csv}', header=true, "
                 "columns={'src': 'BIGINT', 'dst': 'BIGINT'})")
    return db, conn, duck


def pairs_growth(args):
    """The pairs alone on a graph of each of the sizes, printed side by side."""
    sizes = [int(n) for n in args.sizes.split(",")]
    figures = {"shortest within 1..4, 20 keyed pairs": {}}
    for n in sizes:
        pairs = pairs_of(n)
        with tempfile.TemporaryDirectory() as folder:
            nodes_csv = os.path.join(folder, "nodes.csv")
            edges_csv = os.path.join(folder, "edges.csv")
            with open(nodes_csv, "w") as out:
                out.write("id\n")
                np.savetxt(out, np.arange(n), fmt="%d")
            with open(edges_csv, "w") as out:
                out.write("from,to\n")
                np.savetxt(out, power_law_edge_array(n, 10 * n), fmt="%d", delimiter=",")
            db, conn, duck = load_both(folder, nodes_csv, edges_csv)

            def ours():
                return [conn.execute(PAIR, {"s": s, "t": t}).get_all()[0][0] for s, t in pairs]

            def theirs():
                return [duck.execute(DUCK_PAIR, [s, t]).fetchall()[0][0] for s, t in pairs]

            if ours() != theirs():
                raise SystemExit(f"pairs at {n} nodes: the two sides disagree: "
                                 f"{ours()} vs {theirs()}")
            figures["shortest within 1..4, 20 keyed pairs"][n] = interleaved_clocks(
                args.rounds, {"ruvo": ours, "duckdb": theirs})
            db.close()
            duck.close()
    print_sizes(f"keyed pairs by node count (ten relationships a node), medians of "
                f"{args.rounds} interleaved rounds; {load_note()}", sizes, figures, args.clock)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--sizes", help="comma-separated node counts: the pairs alone, "
                        "on a graph of each size")
    parser.add_argument("--clock", choices=("wall", "cpu"), default="cpu",
                        help="the clock of the times and growth exponents of --sizes")
    args = parser.parse_args()
    if args.sizes:
        pairs_growth(args)
        return

    edges = power_law_edges(NODES, EDGES)
    with tempfile.TemporaryDirectory() as folder:
        nodes_csv = os.path.join(folder, "nodes.csv")
        edges_csv = os.path.join(folder, "edges.csv")
        with open(nodes_csv, "w") as out:
            out.write("id\n" + "".join(f"{i}\n" for i in range(NODES)))
        with open(edges_csv, "w") as out:
            out.write("from,to\n" + "".join(f"{a},{b}\n" for a, b in edges))
        db, conn, duck = load_both(folder, nodes_csv, edges_csv)

        graph = nx.DiGraph()
        graph.add_nodes_from(range(NODES))
        graph.add_edges_from(edges)

        calls = {
            "ruvo per source": lambda: [conn.execute(PER_SOURCE, {"s": s}).get_all()[0][0]
                                        for s in SOURCES],
            "duckdb per source": lambda: [duck.execute(DUCK_PER_SOURCE, [s]).fetchall()[0][0]
                                          for s in SOURCES],
            "ruvo IN list": lambda: conn.execute(IN_LIST, {"src": SOURCES}).get_all()[0][0],
            "duckdb IN list": lambda: duck.execute(DUCK_IN_LIST, [SOURCES]).fetchall()[0][0],
            "ruvo reach": lambda: sum(r[1] for r in conn.execute(
                REACH, {"src": REACH_SOURCES}).get_all()),
            "networkx reach": lambda: sum(
                len(nx.single_source_shortest_path_length(graph, s, cutoff=3)) - 1
                for s in REACH_SOURCES),
            "ruvo pairs": lambda: [conn.execute(PAIR, {"s": s, "t": t}).get_all()[0][0]
                                   for s, t in PAIRS],
            "duckdb pairs": lambda: [duck.execute(DUCK_PAIR, [s, t]).fetchall()[0][0]
                                     for s, t in PAIRS],
        }
        got = interleaved(args.rounds, calls, cpu=True)
        db.close()
        memory = {"ruvo": in_child(ruvo_reach_memory, os.path.join(folder, "db"), REACH_SOURCES),
                  "networkx": in_child(networkx_reach_memory, NODES, edges_csv, REACH_SOURCES)}

    print(f"CPU-time medians of {args.rounds} interleaved rounds; "
          "ratio = peer time / ruvo time (> 1: ruvo ahead)")
    print(f"{'workload':<44}{'peer':>9}{'ruvo ms':>10}{'peer ms':>10}{'ratio':>8}")
    for label, form, peer_name in (("friends of friends, 20 keys one by one", "per source",
                                    "duckdb"),
                                   ("friends of friends, IN list of 20", "IN list", "duckdb"),
                                   ("3-hop reach of 1,000 keys", "reach", "networkx"),
                                   ("shortest within 1..4, 20 keyed pairs", "pairs", "duckdb")):
        (ours, mine), (theirs, peer) = got[f"ruvo {form}"], got[f"{peer_name} {form}"]
        if mine != peer:
            raise SystemExit(f"{form}: the two sides disagree: {mine} vs {peer}")
        print(f"{label:<44}{peer_name:>9}{ours * 1e3:10.2f}{theirs * 1e3:10.2f}"
              f"{theirs / ours:8.2f}")
    print()
    print("3-hop reach of 1,000 keys, memory over each child's base (peak resident set)")
    print(f"{'side':<12}{'graph MB':>10}{'peak MB':>10}{'peak/graph':>12}")
    for side, (own, peak, answer) in memory.items():
        if answer != got["ruvo reach"][1]:
            raise SystemExit(f"reach memory run of {side}: {answer} vs {got['ruvo reach'][1]}")
        print(f"{side:<12}{own:10.1f}{peak:10.1f}{peak / own:12.2f}")


if __name__ == "__main__":
    main()
