"""One-row deletes and Null writes spread over a table of several node
groups (4,096 rows each), each its own commit, beside sqlite3: the rows
nearest the groups' edges, the first and the last row, a value written back
over a Null, new rows after the deletes, a few rows deleted in one
statement, a delete rolled back. After every few writes the table is
read as a whole (counts, sums, extremes, filters, ordered rows, groups) and
row by row through its key, and again after a close and a reopen, which reads
the columns back from the files on first use.

A seed gives the table's size, its writes and the reads between them.

With dense_edges, the rows written are also those at the edges of the
columns' dense pages (1,007 numbers of 8 bytes each), the values written
back are of every width (numbers up to near 2^50, doubles of every
magnitude a literal writes plainly), and the table may first be written
with pages of the offset form (RUVO_COLUMN_PAGES=offset), as a database
written before dense pages, which the writes then change and grow."""

import os
import random
import sqlite3

import ruvo

from multi_table import literal

GROUP = 4096
COLUMNS = [("i", "INT64"), ("d", "DOUBLE"), ("s", "STRING")]
WORDS = ["a", "bb", "ccc", "", "dd", "e e"]


DENSE_PAGE = 1007  # numbers of 8 bytes in a dense page of 8 KiB


def wide_values(rng, k):
    return (rng.choice([2 ** 40 + k, -(2 ** 41) - k, 2 ** 50 - k, k % 3]),
            rng.choice([(k + 1) * 1234567.5, -(k + 1) * 0.001, 9007199254740.5, 0.5]),
            rng.choice(WORDS) + str(k % 5))


def row_values(rng, k):
    return (k % 97 - 40, (k % 13) / 4 - 1.0, rng.choice(WORDS) + str(k % 5))


def edge_rows(rng, n):
    """Rows near the group edges and the table's ends, then a few anywhere."""
    near = [0, n - 1]
    for g in range(GROUP, n, GROUP):
        near += [g - 1, g, g + 1]
    picks = [r for r in near if 0 <= r < n]
    picks += [rng.randrange(n) for _ in range(4)]
    rng.shuffle(picks)
    return picks


# Reads: (label, Cypher, SQL); rows compared as sorted lists unless the
# label starts with "ordered".
READS = [
    ("counts", "MATCH (p:P) RETURN count(*), count(p.i), count(p.d), count(p.s)",
     "SELECT count(*), count(i), count(d), count(s) FROM p"),
    ("sums", "MATCH (p:P) RETURN sum(p.i), sum(p.id), min(p.i), max(p.i), min(p.d), max(p.d)",
     "SELECT sum(i), sum(id), min(i), max(i), min(d), max(d) FROM p"),
    ("text bounds", "MATCH (p:P) RETURN min(p.s), max(p.s)", "SELECT min(s), max(s) FROM p"),
    ("filter", "MATCH (p:P) WHERE p.i > 20 RETURN count(*), sum(p.d)",
     "SELECT count(*), sum(d) FROM p WHERE i > 20"),
    ("filter on numbers", "MATCH (p:P) WHERE p.d <= 0.5 RETURN count(*), sum(p.i)",
     "SELECT count(*), sum(i) FROM p WHERE d <= 0.5"),
    ("nulls", "MATCH (p:P) WHERE p.i IS NULL RETURN count(*), sum(p.id)",
     "SELECT count(*), sum(id) FROM p WHERE i IS NULL"),
    ("groups", "MATCH (p:P) RETURN p.s, count(*), sum(p.i)",
     "SELECT s, count(*), sum(i) FROM p GROUP BY s"),
    ("ordered top", "MATCH (p:P) WHERE p.i IS NOT NULL RETURN p.id, p.i ORDER BY p.i DESC, p.id "
     "LIMIT 7", "SELECT id, i FROM p WHERE i IS NOT NULL ORDER BY i DESC, id LIMIT 7"),
    ("ordered keys", "MATCH (p:P) WHERE p.id % 1000 = 1 RETURN p.id, p.i, p.d, p.s ORDER BY p.id",
     "SELECT id, i, d, s FROM p WHERE id % 1000 = 1 ORDER BY id"),
]


def same(a, b):
    if isinstance(a, float) or isinstance(b, float):
        return a is not None and b is not None and abs(a - b) <= 1e-9 * max(1.0, abs(a), abs(b))
    return a == b


def same_rows(got, want):
    return len(got) == len(want) and all(
        len(g) == len(w) and all(same(x, y) for x, y in zip(g, w)) for g, w in zip(got, want))


def sort_key(row):
    return tuple((v is None, str(type(v)), v if v is not None else 0) for v in row)


def differences(conn, ref, probes, case):
    found = []
    for label, cypher, sql in READS:
        got = [tuple(r) for r in conn.query(cypher).get_all()]
        want = [tuple(r) for r in ref.execute(sql).fetchall()]
        if not label.startswith("ordered"):
            got, want = sorted(got, key=sort_key), sorted(want, key=sort_key)
        if not same_rows(got, want):
            found.append(f"{case}, {label}: {got[:8]} != {want[:8]}")
    for k in probes:
        got = [tuple(r) for r in conn.query(
            f"MATCH (p:P {{id: {k}}}) RETURN p.i, p.d, p.s").get_all()]
        want = [tuple(r) for r in ref.execute("SELECT i, d, s FROM p WHERE id = ?", [k])]
        if not same_rows(got, want):
            found.append(f"{case}, key {k}: {got} != {want}")
    return found


def run_seed(seed, folder, writes=40, dense_edges=False):
    """The faults one seed finds: a list of texts, empty when none."""
    rng = random.Random(seed)
    offset_first = dense_edges and rng.random() < 0.5
    if offset_first:
        os.environ["RUVO_COLUMN_PAGES"] = "offset"
    n = rng.choice([GROUP * 2 + 5, GROUP * 3 - 1, GROUP * 2])
    ref = sqlite3.connect(":memory:")
    ref.execute("CREATE TABLE p(id INTEGER PRIMARY KEY, i INTEGER, d REAL, s TEXT)")
    db = ruvo.Database(folder)
    conn = ruvo.Connection(db)
    conn.query("CREATE NODE TABLE P(id INT64, "
               + ", ".join(f"{c} {t}" for c, t in COLUMNS) + ", PRIMARY KEY(id))")
    conn.query(f"UNWIND range(0, {n - 1}) AS k CREATE (:P {{id: k, i: k % 97 - 40, "
               "d: (k % 13) / 4.0 - 1.0, s: 'w' + string(k % 5)})")
    ref.executemany("INSERT INTO p VALUES (?, ?, ?, ?)",
                    [(k, k % 97 - 40, (k % 13) / 4.0 - 1.0, "w" + str(k % 5)) for k in range(n)])
    if rng.random() < 0.5 or dense_edges:
        # The writes then meet columns read back from the files.
        db.close()
        os.environ.pop("RUVO_COLUMN_PAGES", None)
        db = ruvo.Database(folder)
        conn = ruvo.Connection(db)
    targets = edge_rows(rng, n)
    if dense_edges:
        targets += [r for p in range(DENSE_PAGE, n, DENSE_PAGE) for r in (p - 1, p, p + 1)
                    if r < n and rng.random() < 0.5]
        rng.shuffle(targets)
    found, probes, next_key = [], set(), n
    for step in range(writes):
        k = targets[step % len(targets)] if rng.random() < 0.7 else rng.randrange(next_key)
        kind = rng.choice(["delete", "null", "null", "back", "create", "deletes", "undone"])
        column = rng.choice(COLUMNS)[0]
        statements = None
        if kind == "delete":
            text = f"MATCH (p:P {{id: {k}}}) DELETE p"
            ref.execute("DELETE FROM p WHERE id = ?", [k])
        elif kind == "deletes":
            keys = sorted({k, *(rng.randrange(next_key) for _ in range(rng.randrange(1, 4)))})
            text = f"MATCH (p:P) WHERE p.id IN {keys} DELETE p"
            ref.execute(f"DELETE FROM p WHERE id IN ({', '.join('?' * len(keys))})", keys)
            probes.update(keys)
        elif kind == "undone":
            # A delete rolled back leaves the row as it was.
            statements = ["BEGIN TRANSACTION", f"MATCH (p:P {{id: {k}}}) DELETE p", "ROLLBACK"]
            text = "; ".join(statements)
        elif kind == "null":
            text = f"MATCH (p:P {{id: {k}}}) SET p.{column} = NULL"
            ref.execute(f"UPDATE p SET {column} = NULL WHERE id = ?", [k])
        elif kind == "back":
            made = wide_values if dense_edges and rng.random() < 0.6 else row_values
            value = made(rng, k)[[c for c, _ in COLUMNS].index(column)]
            text = f"MATCH (p:P {{id: {k}}}) SET p.{column} = {literal(value)}"
            ref.execute(f"UPDATE p SET {column} = ? WHERE id = ?", [value, k])
        else:
            k = next_key
            next_key += 1
            values = row_values(rng, k)
            text = ("CREATE (:P {id: " + str(k) + ", " + ", ".join(
                f"{c}: {literal(v)}" for (c, _), v in zip(COLUMNS, values)) + "})")
            ref.execute("INSERT INTO p VALUES (?, ?, ?, ?)", [k, *values])
        probes.add(k)
        case = f"seed {seed} ({n} rows) step {step}: {text}"
        try:
            for statement in statements or [text]:
                conn.query(statement)
        except RuntimeError as e:
            found.append(f"{case}: refused: {e}")
            break
        if step % 8 == 7 or step == writes - 1:
            found += differences(conn, ref, sorted(probes), case)
            if found:
                break
        if step % 16 == 15:
            db.close()
            db = ruvo.Database(folder)
            conn = ruvo.Connection(db)
    db.close()
    if not found:
        db = ruvo.Database(folder)
        conn = ruvo.Connection(db)
        found += differences(conn, ref, sorted(probes), f"seed {seed} after a reopen")
        db.close()
    return found
