"""Large COPY loads, which a statement of its own commits by writing the
rows into the table files instead of the log: every committed row reads
back after a restart, whichever way the commit went (alone, or logged
beside another open transaction), and a load killed part way
leaves the database as it was."""

import os
import signal
import subprocess
import sys
import textwrap
import time

import pytest

import ruvo
from engine import requires_writes

pytestmark = requires_writes

NODES = 6000
EDGES = 20000


def write_inputs(folder, nodes=NODES, edges=EDGES, first=0):
    nodes_csv = folder / f"nodes{first}.csv"
    edges_csv = folder / f"edges{first}.csv"
    nodes_csv.write_text("id,name\n" + "".join(f"{first + i},n{i % 97}\n" for i in range(nodes)))
    edges_csv.write_text("src,dst,w\n" + "".join(
        f"{first + (i * 7) % nodes},{first + (i * 13 + 5) % nodes},{i}\n" for i in range(edges)))
    return nodes_csv, edges_csv


def open_db(path):
    db = ruvo.Database(str(path))
    return db, ruvo.Connection(db)


def create_tables(conn):
    conn.query("CREATE NODE TABLE N(id INT64, name STRING, PRIMARY KEY(id))")
    conn.query("CREATE REL TABLE E(FROM N TO N, w INT64)")


def figures(conn):
    return (conn.query("MATCH (n:N) RETURN count(*), sum(n.id)").get_all()[0]
            + conn.query("MATCH (a:N)-[e:E]->(b:N) RETURN count(*), sum(e.w), sum(a.id + b.id)")
            .get_all()[0])


def expected(nodes=NODES, edges=EDGES, first=0):
    ids = sum(first + i for i in range(nodes))
    ends = sum(2 * first + (i * 7) % nodes + (i * 13 + 5) % nodes for i in range(edges))
    return [nodes, ids, edges, sum(range(edges)), ends]


def test_a_large_load_reads_back_after_a_restart(tmp_path):
    nodes_csv, edges_csv = write_inputs(tmp_path)
    db, conn = open_db(tmp_path / "db")
    create_tables(conn)
    conn.query(f"COPY N FROM '{nodes_csv}'")
    conn.query(f"COPY E FROM '{edges_csv}'")
    conn.query("CREATE (:N {id: -1, name: 'one more'})")
    want = figures(conn)
    db.close()
    # Every row is in the table files: the log holds its header alone.
    assert os.path.getsize(tmp_path / "db" / "wal.log") == 11
    db, conn = open_db(tmp_path / "db")
    assert figures(conn) == want
    # A second load appends to the loaded tables.
    more_nodes, more_edges = write_inputs(tmp_path, first=NODES)
    conn.query(f"COPY N FROM '{more_nodes}'")
    conn.query(f"COPY E FROM '{more_edges}'")
    want = figures(conn)
    db.close()
    db, conn = open_db(tmp_path / "db")
    assert figures(conn) == want
    db.close()


# Edges of a load that spans several of the batches it reads at once.
MANY_EDGES = 150_000


@pytest.mark.parametrize("bad_rows, message", [
    ({140_000: "3,999999,1"},
     "COPY rel: destination node with PK 999999 not found in table 'E'"),
    # A missing key early on waits for the rest of the file, whose read
    # error is the one reported.
    ({10: "999999,3,1", 140_000: "3,4,oops"},
     "CSV read error: Type coercion error at line 140002, column 2 ('w'): "
     "cannot coerce 'oops' to INT64: cannot parse 'oops' as INT64"),
])
def test_a_bad_row_in_a_later_batch_fails_the_whole_load(tmp_path, bad_rows, message):
    nodes_csv, edges_csv = write_inputs(tmp_path, edges=MANY_EDGES)
    lines = edges_csv.read_text().splitlines()
    for row, line in bad_rows.items():
        lines[1 + row] = line
    bad_csv = tmp_path / "bad.csv"
    bad_csv.write_text("\n".join(lines) + "\n")
    db, conn = open_db(tmp_path / "db")
    create_tables(conn)
    conn.query(f"COPY N FROM '{nodes_csv}'")
    with pytest.raises(Exception) as failed:
        conn.query(f"COPY E FROM '{bad_csv}'")
    assert message in str(failed.value)
    assert figures(conn)[2] == 0
    conn.query(f"COPY E FROM '{edges_csv}'")
    want = expected(edges=MANY_EDGES)
    assert figures(conn) == want
    db.close()
    db, conn = open_db(tmp_path / "db")
    assert figures(conn) == want
    db.close()


def test_a_load_beside_an_open_transaction_is_logged_and_reads_back(tmp_path):
    nodes_csv, edges_csv = write_inputs(tmp_path)
    path = tmp_path / "db"
    db, conn = open_db(path)
    create_tables(conn)
    conn.query("CREATE NODE TABLE O(id INT64, PRIMARY KEY(id))")
    db.close()
    # The process dies once the loads are committed, with the other
    # transaction still open: the log alone holds the loaded rows.
    script = textwrap.dedent(f"""
        import sys, ruvo
        db = ruvo.Database({str(path)!r})
        conn = ruvo.Connection(db)
        other = ruvo.Connection(db)
        other.query("BEGIN TRANSACTION")
        other.query("CREATE (:O {{id: 1}})")
        conn.query("COPY N FROM '{nodes_csv}'")
        conn.query("COPY E FROM '{edges_csv}'")
        print("loaded", flush=True)
        sys.stdin.read()
        """)
    env = {**os.environ, "PYTHONPATH": ":".join(p for p in sys.path if p)}
    child = subprocess.Popen([sys.executable, "-c", script], stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE, text=True, env=env)
    assert child.stdout.readline() == "loaded\n"
    assert os.path.getsize(path / "wal.log") > 11
    child.send_signal(signal.SIGKILL)
    child.wait()
    db, conn = open_db(path)
    assert figures(conn) == expected()
    assert conn.query("MATCH (o:O) RETURN count(*)").get_all() == [[0]]
    db.close()
    db, conn = open_db(path)
    assert figures(conn) == expected()
    db.close()


def test_a_load_killed_part_way_leaves_the_database_as_it_was(tmp_path):
    nodes, edges = 20000, 400000
    nodes_csv, edges_csv = write_inputs(tmp_path, nodes, edges)
    path = tmp_path / "db"
    db, conn = open_db(path)
    create_tables(conn)
    conn.query(f"COPY N FROM '{nodes_csv}'")
    before = figures(conn)
    db.close()
    script = textwrap.dedent(f"""
        import sys, ruvo
        db = ruvo.Database({str(path)!r})
        conn = ruvo.Connection(db)
        print("loading", flush=True)
        conn.query("COPY E FROM '{edges_csv}'")
        print("loaded", flush=True)
        sys.stdin.read()
        """)
    env = {**os.environ, "PYTHONPATH": ":".join(p for p in sys.path if p)}
    outcomes = set()
    for delay in (0.0, 0.05, 0.15, 0.3, 0.6, 1.2):
        child = subprocess.Popen([sys.executable, "-c", script], stdin=subprocess.PIPE,
                                 stdout=subprocess.PIPE, text=True, env=env)
        assert child.stdout.readline() == "loading\n"
        time.sleep(delay)
        child.send_signal(signal.SIGKILL)
        child.wait()
        db, conn = open_db(path)
        now = figures(conn)
        db.close()
        assert now[:2] == before[:2]
        # All the edges of one load or none of it; a finished load stays.
        assert now[2] % edges == 0
        outcomes.add(now[2] > before[2])
        before = now
    assert outcomes <= {False, True}
