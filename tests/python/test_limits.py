"""Hostile statements and parameters end in an error with a text, never in
the end of the process: statements nested deeper than the engine walks,
statements that run out of memory (the statement is rolled back and the
database stays usable), and shapes whose size once made binding or
checking quadratic."""

import os
import subprocess
import sys
import textwrap

import pytest

import ruvo
from engine import requires_writes


@pytest.fixture
def conn():
    database = ruvo.Database(":memory:")
    yield ruvo.Connection(database)
    database.close()


def unwinds(n):
    return " ".join(f"UNWIND [1] AS a{i}" for i in range(n)) + " RETURN count(*)"


def parts(n):
    return "MATCH " + ", ".join(f"(a{i}:P)" for i in range(n)) + " RETURN count(*)"


@requires_writes
@pytest.mark.parametrize("statement, message", [
    (unwinds(2000), "statement too deeply nested: more than 256 clauses"),
    (unwinds(256), "statement too deeply nested: more than 256 clauses"),
    (parts(3000), "statement too deeply nested: more than 256 clauses and pattern parts"),
    ("MATCH (a:P) " + " ".join(f"OPTIONAL MATCH (a)-[:R]->(b{i}:P)" for i in range(200))
     + " RETURN count(*)",
     "statement too deeply nested: more than 256 clauses and pattern parts"),
])
def test_statements_deeper_than_the_engine_walks_are_refused(conn, statement, message):
    conn.query("CREATE NODE TABLE P(id INT64, PRIMARY KEY(id))")
    conn.query("CREATE REL TABLE R(FROM P TO P)")
    with pytest.raises(RuntimeError) as raised:
        conn.query(statement)
    assert str(raised.value).endswith(message)
    assert conn.query("RETURN 1").get_all() == [[1]]


@requires_writes
def test_the_deepest_statements_taken_run(conn):
    conn.query("CREATE NODE TABLE P(id INT64, PRIMARY KEY(id))")
    conn.query("CREATE (:P {id: 1})")
    # 255 UNWINDs and the RETURN; a MATCH of 254 parts and the RETURN.
    assert conn.query(unwinds(255)).get_all() == [[1]]
    assert conn.query(parts(254)).get_all() == [[1]]


@requires_writes
def test_a_long_path_and_a_wide_map_bind_and_run(conn):
    conn.query("CREATE NODE TABLE P(id INT64, PRIMARY KEY(id))")
    conn.query("CREATE REL TABLE R(FROM P TO P)")
    conn.query("CREATE (:P {id: 1})")
    hops = 100_000
    path = "MATCH (a0:P)" + "".join(f"-[:R]->(a{i + 1}:P)" for i in range(hops))
    assert conn.query(path + " RETURN count(*)").get_all() == [[0]]
    keys = 100_000
    wide = conn.query("RETURN {" + ", ".join(f"k{i}: {i}" for i in range(keys)) + "} AS m")
    value = wide.get_next()[0]
    assert len(value) == keys and value["k99999"] == 99999


@requires_writes
@pytest.mark.parametrize("statement", [
    # Anonymous nodes, each given a name of its own by the planner.
    "MATCH (:P)" + "-[:R]->(:P)" * 100_000 + " RETURN count(*)",
    # A key condition in the middle: the traversals start at that node and
    # walk out both ways.
    "MATCH (a0:P)" + "".join(f"-[:R]->(a{i + 1}:P)" for i in range(100_000))
    + " WHERE a50000.id = 1 RETURN count(*)",
], ids=["anonymous nodes", "keyed in the middle"])
def test_long_paths_of_every_shape_run(conn, statement):
    conn.query("CREATE NODE TABLE P(id INT64, PRIMARY KEY(id))")
    conn.query("CREATE REL TABLE R(FROM P TO P)")
    conn.query("CREATE (:P {id: 1})")
    assert conn.query(statement).get_all() == [[0]]


# The child limits its address space to what it holds plus LIMIT_MB, so
# that a statement which builds a large text in each of many rows (from a
# large parameter) cannot get the memory it asks for.
CHILD = textwrap.dedent("""
    import resource, sys, ruvo
    path, limit_mb = sys.argv[1], int(sys.argv[2])
    db = ruvo.Database(path)
    conn = ruvo.Connection(db)
    conn.query("CREATE NODE TABLE P(id INT64, name STRING, PRIMARY KEY(id))")
    conn.query("CREATE (:P {id: 1, name: 'a'})")
    big = "x" * (16 << 20)
    with open("/proc/self/statm") as statm:
        held = int(statm.read().split()[0]) * resource.getpagesize()
    resource.setrlimit(resource.RLIMIT_AS, (held + (limit_mb << 20), resource.RLIM_INFINITY))
    for statement in ["UNWIND range(1, 200) AS i RETURN i, $s + string(i)",
                      "UNWIND range(2, 201) AS i CREATE (:P {id: i, name: $s + $s})"]:
        try:
            conn.execute(statement, {"s": big})
            print("ran", flush=True)
        except MemoryError as e:
            print("MemoryError:", e, flush=True)
    resource.setrlimit(resource.RLIMIT_AS, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
    conn.query("CREATE (:P {id: 2, name: 'b'})")
    db.close()
    db = ruvo.Database(path)
    print(ruvo.Connection(db).query("MATCH (p:P) RETURN p.id, p.name ORDER BY p.id").get_all())
    db.close()
    """)


def run_child(script, *args):
    done = subprocess.run(
        [sys.executable, "-c", script, *args], capture_output=True, text=True, timeout=300,
        env={**os.environ, "PYTHONPATH": ":".join(p for p in sys.path if p)})
    assert done.returncode == 0, done.stderr
    return done


@requires_writes
def test_running_out_of_memory_fails_the_statement_and_keeps_the_database(tmp_path):
    done = run_child(CHILD, str(tmp_path / "db"), "256")
    text = ("MemoryError: Out of memory: the statement could not allocate the memory it "
            "needed and was rolled back")
    # The write was rolled back whole; the database took the next one.
    assert done.stdout.splitlines() == [text, text, "[[1, 'a'], [2, 'b']]"]


# COPY of node and relationship rows from CSV files larger than the memory
# left: the text is split, typed and taken on several threads, and none of
# them may end the process for want of memory; each load fails whole, and
# with the memory back the same loads succeed and survive a reopen.
COPY_SHORT = textwrap.dedent("""
    import os, resource, sys, ruvo
    path = sys.argv[1]
    nodes, edges = os.path.join(path + ".nodes.csv"), os.path.join(path + ".edges.csv")
    with open(nodes, "w") as out:
        out.write("id,name\\n")
        out.writelines(f"{i},{'y' * 200}{i}\\n" for i in range(400000))
    with open(edges, "w") as out:
        out.write("from,to,w\\n")
        out.writelines(f"{i % 1000},{i * 7 % 1000},{'z' * 200}\\n" for i in range(400000))
    db = ruvo.Database(path)
    conn = ruvo.Connection(db)
    conn.query("CREATE NODE TABLE P(id INT64, name STRING, PRIMARY KEY(id))")
    conn.query("CREATE NODE TABLE Q(id INT64, PRIMARY KEY(id))")
    conn.query("UNWIND range(0, 999) AS i CREATE (:Q {id: i})")
    conn.query("CREATE REL TABLE R(FROM Q TO Q, w STRING)")
    loads = [f"COPY P FROM '{nodes}'", f"COPY R FROM '{edges}'"]
    with open("/proc/self/statm") as statm:
        held = int(statm.read().split()[0]) * resource.getpagesize()
    resource.setrlimit(resource.RLIMIT_AS, (held + (48 << 20), resource.RLIM_INFINITY))
    for statement in loads:
        try:
            conn.query(statement)
            print("ran", flush=True)
        except MemoryError as e:
            print("MemoryError:", e, flush=True)
    resource.setrlimit(resource.RLIMIT_AS, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
    counts = ["MATCH (p:P) RETURN count(*)", "MATCH ()-[r:R]->() RETURN count(*)"]
    print([conn.query(q).get_all()[0][0] for q in counts], flush=True)
    for statement in loads:
        conn.query(statement)
    db.close()
    conn = ruvo.Connection(ruvo.Database(path))
    print([conn.query(q).get_all()[0][0] for q in counts])
    """)


@requires_writes
def test_a_copy_larger_than_the_memory_left_fails_and_the_process_lives(tmp_path):
    lines = run_child(COPY_SHORT, str(tmp_path / "db")).stdout.splitlines()
    text = ("MemoryError: Out of memory: the statement could not allocate the memory it "
            "needed and was rolled back")
    assert lines == [text, text, "[0, 0]", "[400000, 400000]"]


# Rows of one 16 MB parameter: the rows share the value, in the engine and
# in Python, so that their result fits in 512 MB beside what the child
# holds however many rows there are.
SHARED = textwrap.dedent("""
    import resource, sys, ruvo
    rows = int(sys.argv[1])
    conn = ruvo.Connection(ruvo.Database(":memory:"))
    big = "x" * (16 << 20)
    with open("/proc/self/statm") as statm:
        held = int(statm.read().split()[0]) * resource.getpagesize()
    resource.setrlimit(resource.RLIMIT_AS, (held + (512 << 20), resource.RLIM_INFINITY))
    statement = f"UNWIND range(1, {rows}) AS i RETURN $p AS a, i, $p AS b"
    got = conn.execute(statement, {"p": big}).get_all()
    print(len(got), all(row == [big, i + 1, big] for i, row in enumerate(got)))
    """)


@pytest.mark.parametrize("rows", [10, 1000])
def test_a_large_parameter_in_many_rows_fits_its_memory(rows):
    assert run_child(SHARED, str(rows)).stdout.split() == [str(rows), "True"]


# A result whose rows Python has no memory to convert: reading a row fails
# with the out-of-memory text and leaves the row to be read again.
CONVERT = textwrap.dedent("""
    import resource, ruvo
    conn = ruvo.Connection(ruvo.Database(":memory:"))
    big = "x" * (16 << 20)
    result = conn.execute("UNWIND range(1, 4) AS i RETURN i, $p + string(i) AS a", {"p": big})
    with open("/proc/self/statm") as statm:
        held = int(statm.read().split()[0]) * resource.getpagesize()
    resource.setrlimit(resource.RLIMIT_AS, (held + (8 << 20), resource.RLIM_INFINITY))
    try:
        result.get_all()
        print("converted")
    except MemoryError as e:
        print("MemoryError:", e)
    resource.setrlimit(resource.RLIMIT_AS, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
    rows = result.get_all()
    print([(i, len(a), a[-1]) for i, a in rows])
    """)


def test_a_result_python_cannot_hold_fails_with_memory_error():
    lines = run_child(CONVERT).stdout.splitlines()
    assert lines == ["MemoryError: Out of memory: the statement could not allocate the memory "
                     "it needed and was rolled back",
                     str([(i, (16 << 20) + 1, str(i)) for i in range(1, 5)])]


# ORDER BY ... LIMIT 0 over an Int64, a Double and a text key, stored in
# one node group or several, read whole or after a filter: no row is kept
# (it once read the top of an empty heap and ended the process).
LIMIT_ZERO = textwrap.dedent("""
    import sys, ruvo
    conn = ruvo.Connection(ruvo.Database(sys.argv[1]))
    conn.query("CREATE NODE TABLE T(id INT64, k INT64, d DOUBLE, s STRING, PRIMARY KEY(id))")
    conn.query("CREATE NODE TABLE One(id INT64, k INT64, PRIMARY KEY(id))")
    conn.query("UNWIND range(0, 4999) AS i CREATE (:T {id: i, k: i % 7, d: i / 4.0, s: 'r' + cast(i, 'STRING')})")
    conn.query("CREATE (:One {id: 1, k: 5})")
    for text in ["MATCH (t:T) RETURN t.k ORDER BY t.k DESC LIMIT 0",
                 "MATCH (t:T) RETURN t.d, t.id ORDER BY t.d LIMIT 0 SKIP 2",
                 "MATCH (t:T) WHERE t.id < 3 RETURN t.id ORDER BY t.id LIMIT 0",
                 "MATCH (t:T) RETURN t.k, t.s ORDER BY t.k DESC, t.s LIMIT 0",
                 "MATCH (o:One) RETURN o.k ORDER BY o.k DESC LIMIT 0",
                 "MATCH (o:One) RETURN o.k ORDER BY o.k LIMIT 0 SKIP 1"]:
        print(conn.query(text).get_all())
    """)


# A process whose address space is capped at 2 GB from its start, as a
# container or a job scheduler caps it: the module's buffers come from the
# C library's heap (no arena reserved ahead), and a constant of a statement
# is one value however many rows read it.
CAPPED = textwrap.dedent("""
    import resource, sys
    resource.setrlimit(resource.RLIMIT_AS, (2 << 30, resource.RLIM_INFINITY))
    import ruvo
    case, path = sys.argv[1], sys.argv[2]
    if case == "list constant":
        conn = ruvo.Connection(ruvo.Database(":memory:"))
        conn.query("CREATE NODE TABLE P(id INT64, PRIMARY KEY(id))")
        conn.execute("UNWIND range(0, 99999) AS i CREATE (:P {id: i})")
        x = list(range(1000))
        print(conn.execute("MATCH (p:P) WHERE size($x) > p.id RETURN count(*)", {"x": x}).get_all())
        print(conn.execute("MATCH (p:P) RETURN count(*), size($x)", {"x": x}).get_all())
        print(conn.execute("MATCH (p:P) WHERE p.id = $x RETURN count(*)",
                           {"x": list(range(1_000_000))}).get_all())
        print(conn.execute("MATCH (p:P) WHERE p.id < 300 AND p.id = $x RETURN count(*)",
                           {"x": "x" * (16 << 20)}).get_all())
    elif case == "large text written":
        db = ruvo.Database(path)
        conn = ruvo.Connection(db)
        conn.query("CREATE NODE TABLE T(id INT64, s STRING, PRIMARY KEY(id))")
        s = "x" * (16 << 20)
        conn.execute("UNWIND range(1, 10) AS i CREATE (:T {id: i, s: $s})", {"s": s})
        db.close()
        conn = ruvo.Connection(ruvo.Database(path))
        print(conn.execute("MATCH (t:T) WHERE t.s = $s RETURN count(*), sum(t.id)",
                           {"s": s}).get_all())
    else:
        conn = ruvo.Connection(ruvo.Database(":memory:"))
        text = "RETURN {" + ", ".join(f"k{i}: {i}" for i in range(100_000)) + "} AS m"
        m = conn.query(text).get_next()[0]
        print(len(m), m["k0"], m["k99999"])
    """)


@requires_writes
def test_order_by_limit_zero_keeps_no_row(tmp_path):
    done = run_child(LIMIT_ZERO, str(tmp_path / "db"))
    assert done.stdout.splitlines() == ["[]"] * 6


@requires_writes
@pytest.mark.parametrize("case, expected", [
    ("list constant", ["[[1000]]", "[[100000, 1000]]", "[[0]]", "[[0]]"]),
    ("large text written", ["[[10, 55]]"]),
    ("map literal", ["100000 0 99999"]),
])
def test_a_statement_of_large_constants_runs_in_two_gigabytes(tmp_path, case, expected):
    assert run_child(CAPPED, case, str(tmp_path / "db")).stdout.splitlines() == expected


# A join and a scan whose rows cannot fit beside what the child holds: each
# ends with the out-of-memory error, and the next statement answers.
WHOLE_GRAPH = textwrap.dedent("""
    import resource, sys, ruvo
    conn = ruvo.Connection(ruvo.Database(":memory:"))
    conn.query("CREATE NODE TABLE P(id INT64, g INT64, s STRING, PRIMARY KEY(id))")
    conn.query("CREATE REL TABLE R(FROM P TO P)")
    conn.execute("UNWIND range(0, 19999) AS i CREATE (:P {id: i, g: i % 2, s: $s + string(i)})",
                 {"s": "x" * 2000})
    conn.query("MATCH (a:P), (b:P) WHERE b.id = (a.id * 7 + 1) % 20000 CREATE (a)-[:R]->(b)")
    with open("/proc/self/statm") as statm:
        held = int(statm.read().split()[0]) * resource.getpagesize()
    resource.setrlimit(resource.RLIMIT_AS, (held + (64 << 20), resource.RLIM_INFINITY))
    try:
        conn.execute(sys.argv[1])
        print("ran", flush=True)
    except MemoryError as e:
        print("MemoryError:", e, flush=True)
    print(conn.query("MATCH (p:P)-[:R]->(q:P) RETURN count(*), sum(q.g)").get_all(), flush=True)
    """)


@requires_writes
@pytest.mark.parametrize("statement", [
    "MATCH (a:P) WITH a.g AS g, a.s AS n MATCH (b:P) WHERE b.g = g RETURN n, b.s",
    "MATCH (a:P)-[:R]->(b:P) WITH b.g AS g, a.s AS n MATCH (c:P) WHERE c.g = g RETURN n, c.s",
    "MATCH (p:P) RETURN p.id, p.s + p.s + p.s",
], ids=["join", "join after a traversal", "scan"])
def test_a_join_or_scan_out_of_memory_fails_the_statement_only(statement):
    lines = run_child(WHOLE_GRAPH, statement).stdout.splitlines()
    assert lines == ["MemoryError: Out of memory: the statement could not allocate the memory "
                     "it needed and was rolled back", "[[20000, 10000]]"]


# The extend cap (here 100 rows) bounds what a hop hands on whole, without
# knowing what the operators after it read; a chain of hops whose count or
# filter reads only a few columns is not refused by it.
CHAIN = textwrap.dedent("""
    import ruvo
    conn = ruvo.Connection(ruvo.Database(":memory:"))
    conn.query("CREATE NODE TABLE P(id INT64, g INT64, PRIMARY KEY(id))")
    conn.query("CREATE REL TABLE R(FROM P TO P)")
    conn.query("UNWIND range(0, 39) AS i CREATE (:P {id: i, g: i % 3})")
    conn.query("MATCH (a:P), (b:P) WHERE a.id < 4 AND a.id <> b.id CREATE (a)-[:R]->(b)")
    conn.query("MATCH (a:P), (b:P) WHERE b.id = (a.id * 7 + 1) % 40 CREATE (a)-[:R]->(b)")
    for statement in [
            "MATCH (a:P)-[:R]->(b:P)-[:R]->(c:P) RETURN count(*)",
            "MATCH (a:P)-[:R]->(b:P)-[:R]->(c:P) WHERE a.g = c.g RETURN count(*)",
            "MATCH (a:P)-[:R]->(b:P)-[:R]->(c:P)-[:R]->(a) RETURN count(*)"]:
        print(conn.query(statement).get_all()[0][0])
    """)


def test_a_chain_of_hops_counted_is_not_refused_by_the_extend_cap():
    done = subprocess.run(
        [sys.executable, "-c", CHAIN], capture_output=True, text=True, timeout=300,
        env={**os.environ, "RUVO_MAX_EXTEND_ROWS": "100",
             "PYTHONPATH": ":".join(p for p in sys.path if p)})
    assert done.returncode == 0, done.stderr
    # The same counts, by hand over the relationships
    # (relationships may repeat a pair).
    edges = [(a, b) for a in range(4) for b in range(40) if a != b]
    edges += [(a, (a * 7 + 1) % 40) for a in range(40)]
    out = {}
    for a, b in edges:
        out.setdefault(a, []).append(b)
    paths = [(a, b, c) for a, b in edges for c in out.get(b, [])]
    expected = [len(paths), sum(1 for a, _, c in paths if a % 3 == c % 3),
                sum(out.get(c, []).count(a) for a, _, c in paths)]
    assert [int(line) for line in done.stdout.split()] == expected


# Writes over a graph of 220,000 nodes and 100,000 edges with a few MiB of
# address space left: each either runs whole or fails with MemoryError and
# leaves every row and edge as before, in memory and after a later commit
# and a reopen; the process lives on, reads once the memory is back, and
# another connection writes the rows the statement had reached.
PARTIAL = textwrap.dedent("""
    import resource, sys, ruvo
    path, statement, spare = sys.argv[1], sys.argv[2], int(sys.argv[3])
    db = ruvo.Database(path)
    conn = ruvo.Connection(db)
    conn.query("CREATE NODE TABLE N(id INT64, v INT64, PRIMARY KEY(id))")
    conn.query("CREATE REL TABLE E(FROM N TO N, w INT64)")
    conn.query("UNWIND range(0, 219999) AS i CREATE (:N {id: i, v: i})")
    conn.query("MATCH (a:N) WHERE a.id < 100000 MATCH (b:N) WHERE b.id = (a.id * 7 + 1) % 220000 "
               "CREATE (a)-[:E {w: a.id % 5}]->(b)")
    def state():
        return [conn.query("MATCH (n:N) RETURN count(*), sum(n.v)").get_all(),
                conn.query("MATCH ()-[e:E]->() RETURN count(*), sum(e.w)").get_all(),
                conn.query("MATCH ()<-[e:E]-() RETURN count(*)").get_all()]
    before = state()
    with open("/proc/self/statm") as statm:
        held = int(statm.read().split()[0]) * resource.getpagesize()
    resource.setrlimit(resource.RLIMIT_AS, (held + (spare << 20), resource.RLIM_INFINITY))
    try:
        conn.query(statement)
        ran = True
    except MemoryError:
        ran = False
    resource.setrlimit(resource.RLIMIT_AS, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
    now = state()
    print("ran" if ran else "failed", ran or now == before, flush=True)
    # Nothing of the statement holds a row or the catalog: another
    # connection writes every row and edge (to the values they hold).
    other = ruvo.Connection(db)
    other.query("MATCH (n:N) SET n.v = n.v")
    other.query("MATCH ()-[e:E]->() SET e.w = e.w")
    print(state() == now, flush=True)
    conn.query("CREATE (:N {id: -1, v: 0})")
    db.close()
    conn = ruvo.Connection(ruvo.Database(path))
    reopened = state()
    reopened[0][0][0] -= 1
    print(reopened == now)
    """)


@requires_writes
@pytest.mark.parametrize("statement", [
    "MATCH (n:N) SET n.v = n.v + 1",
    "MATCH (n:N) WHERE n.id % 2 = 0 DETACH DELETE n",
    "MATCH ()-[e:E]->() WHERE e.w = 2 DELETE e",
    "MATCH ()-[e:E]->() SET e.w = e.w + 1",
])
@pytest.mark.parametrize("spare", [2, 8])
def test_a_write_short_of_memory_runs_whole_or_leaves_nothing(tmp_path, statement, spare):
    lines = run_child(PARTIAL, str(tmp_path / "db"), statement, str(spare)).stdout.split()
    assert lines[1:] == ["True", "True", "True"], lines


# A thread whose first statement runs with almost no memory left, the
# address space capped from before the thread starts: its stack fits or
# not, and what it needs of the engine's per-thread state is allocated with
# the stack or as an ordinary allocation, so the statement answers or fails
# with MemoryError and the process lives on. The caps sweep the sizes at
# which the thread starts but has next to nothing left.
NEW_THREAD = textwrap.dedent("""
    import _thread, resource, sys, threading, ruvo
    threading.stack_size(256 << 10)
    db = ruvo.Database(":memory:")
    conn = ruvo.Connection(db)
    conn.query("CREATE NODE TABLE N(id INT64, PRIMARY KEY(id))")
    conn.query("UNWIND range(0, 999) AS i CREATE (:N {id: i})")
    done = _thread.allocate_lock()
    done.acquire()
    def run():
        try:
            conn.query("MATCH (n:N) RETURN count(*)").get_all()
        except MemoryError:
            pass
        finally:
            done.release()
    with open("/proc/self/statm") as statm:
        held = int(statm.read().split()[0]) * resource.getpagesize()
    resource.setrlimit(resource.RLIMIT_AS,
                       (held + (int(sys.argv[1]) << 10), resource.RLIM_INFINITY))
    try:
        _thread.start_new_thread(run, ())
        # A thread whose start failed inside the interpreter never runs.
        done.acquire(timeout=2)
    except (RuntimeError, MemoryError):
        pass  # no thread could be started
    resource.setrlimit(resource.RLIMIT_AS, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
    print(conn.query("MATCH (n:N) RETURN count(*)").get_all())
    """)


def test_a_thread_starting_short_of_memory_fails_its_statement_only():
    from concurrent.futures import ThreadPoolExecutor

    def child(spare_kib):
        done = subprocess.run(
            [sys.executable, "-c", NEW_THREAD, str(spare_kib)], capture_output=True, text=True,
            timeout=120, env={**os.environ, "PYTHONPATH": ":".join(p for p in sys.path if p)})
        return spare_kib, done.returncode, done.stdout.splitlines()[-1:], done.stderr[-300:]

    with ThreadPoolExecutor(4) as pool:
        results = list(pool.map(child, range(200, 456, 8)))
    failed = [r for r in results if r[1] != 0 or r[2] != ["[[1000]]"]]
    assert not failed, failed


# A statement that runs out of memory, then, with the memory back, reads
# that run on the worker threads: each answers, whatever the workers
# touched first while memory was short.
AFTER_SHORT = textwrap.dedent("""
    import resource, ruvo
    conn = ruvo.Connection(ruvo.Database(":memory:"))
    conn.query("CREATE NODE TABLE N(id INT64, g INT64, PRIMARY KEY(id))")
    conn.query("UNWIND range(0, 199999) AS i CREATE (:N {id: i, g: i % 7})")
    reads = ["MATCH (n:N) RETURN n.g AS g, count(*), sum(n.id) ORDER BY g",
             "MATCH (n:N) WHERE n.id % 3 = 0 RETURN count(*)"]
    for spare in [1, 2, 4, 8, 16]:
        with open("/proc/self/statm") as statm:
            held = int(statm.read().split()[0]) * resource.getpagesize()
        resource.setrlimit(resource.RLIMIT_AS, (held + (spare << 20), resource.RLIM_INFINITY))
        try:
            conn.query("MATCH (n:N) RETURN n.id, n.g * n.id ORDER BY n.g, n.id DESC").get_all()
            print("ran", flush=True)
        except MemoryError:
            print("MemoryError", flush=True)
        resource.setrlimit(resource.RLIMIT_AS, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
        print([conn.query(q).get_all() for q in reads], flush=True)
    """)


def test_reads_after_a_statement_short_of_memory_answer_on_the_workers():
    lines = run_child(AFTER_SHORT).stdout.splitlines()
    groups = [[g, len(range(g, 200000, 7)), sum(range(g, 200000, 7))] for g in range(7)]
    expected = str([groups, [[len(range(0, 200000, 3))]]])
    assert lines[0] == "MemoryError", lines
    assert lines[1::2] == [expected] * 5, lines


def engine_tls():
    """(static TLS flag, size of the TLS segment) of the engine library."""
    import struct

    path = os.path.join(os.path.dirname(ruvo.__file__), "ruvo.libs")
    names = [n for n in os.listdir(path) if n.startswith("libruvo_engine")] if os.path.isdir(
        path) else []
    if not names:
        pytest.skip("the engine library is not beside the module")
    with open(os.path.join(path, names[0]), "rb") as f:
        elf = f.read()
    phoff, = struct.unpack_from("<Q", elf, 0x20)
    phentsize, phnum = struct.unpack_from("<HH", elf, 0x36)
    size, flags = 0, 0
    for i in range(phnum):
        kind, _, offset, _, _, filesz, memsz, _ = struct.unpack_from(
            "<IIQQQQQQ", elf, phoff + i * phentsize)
        if kind == 7:  # PT_TLS
            size = memsz
        elif kind == 2:  # PT_DYNAMIC
            for at in range(offset, offset + filesz, 16):
                tag, value = struct.unpack_from("<qQ", elf, at)
                if tag == 30:  # DT_FLAGS
                    flags = value
    return bool(flags & 0x10), size  # DF_STATIC_TLS


def test_the_engine_thread_locals_sit_in_the_static_block():
    # Loaded into a running process, the engine's thread-locals come from
    # the small static reserve the C library keeps for such libraries.
    static, size = engine_tls()
    assert static
    assert size <= 512
