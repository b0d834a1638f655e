"""Damage to the files of a database directory after a process ended
without closing it: each file an open reads is cut, has a bit flipped or 64
bytes zeroed at offsets across it (every journal block boundary, page
boundaries and a sample between). The open then either shows the state every
acknowledged statement left, or refuses (the open, or the first read of the
damaged table) with an error that names the damaged file; never an older,
mixed or wrong-valued state.

Each stream of statements runs in a child that ends without closing the
database; the damaged copies are opened in another child (a damaged file
must not take the test down with it). RUVO_DAMAGE_SAMPLES sets the number
of sampled offsets per file (default 2) and RUVO_DAMAGE_SEED their seed;
The default run damages each file with each kind at two of those offsets
(six for the journal), drawn by the seed; RUVO_DAMAGE_EVERY_PAGE=1 damages
it at all of them, with every page boundary of a file (and every page entry
of a column's metadata), not only those of its first and last two pages. RUVO_DAMAGE_ROUNDS repeats each
stream with as many seeds from RUVO_DAMAGE_SEED on (default 1), for a
longer run."""

import concurrent.futures
import json
import os
import pathlib
import random
import shutil
import struct
import subprocess
import sys
import textwrap

import pytest

from engine import requires_writes

PAGE = 4096
HEADER = 16
BLOCK_HEAD = 20
BLOCK_TAIL = 4
META_HEADER = 40
META_ENTRY = 12

# The statements after which the child ends without closing; every one is
# acknowledged. Queries: the state the open must show.
NODES = "CREATE NODE TABLE N(id INT64, v INT64, s STRING, PRIMARY KEY(id))"
EDGES = "CREATE REL TABLE E(FROM N TO N, w INT64)"


def appends(first, count):
    return (f"UNWIND range({first}, {first + count - 1}) AS x CREATE (:N {{id: x, v: x, "
            "s: CASE WHEN x % 3 = 0 THEN 'apple pie' ELSE 'banana split' END})")


STREAMS = {
    "appending commits": [NODES, EDGES] + [appends(100 * i, 100) for i in range(10)] + [
        "MATCH (n:N) WHERE n.id < 50 SET n.v = n.v + 1000",
        "MATCH (n:N) WHERE n.id >= 990 DELETE n",
        "MATCH (a:N), (b:N) WHERE a.id < 20 AND b.id = a.id + 1 CREATE (a)-[:E {w: a.id}]->(b)",
    ],
    "after a checkpoint": [NODES, EDGES] + [appends(100 * i, 100) for i in range(4)] + [
        "MATCH (a:N), (b:N) WHERE a.id < 30 AND b.id = a.id + 2 CREATE (a)-[:E {w: a.id}]->(b)",
        # A value too large for a page: the table's overflow file.
        "CREATE (:N {id: 900, v: 900, s: repeat('apple pie ', 1000)})",
        "CHECKPOINT",
        "MATCH (n:N) WHERE n.id % 7 = 0 DETACH DELETE n",
    ] + [appends(1000 + 300 * i, 300) for i in range(3)] + [
        "MATCH (n:N) WHERE n.id > 1500 SET n.s = 'cherry'",
    ],
    "transactions and copies": [NODES, EDGES, "BEGIN TRANSACTION", appends(0, 300),
                                "MATCH (n:N) WHERE n.id < 100 SET n.v = -n.v", "COMMIT",
                                "COPY N FROM '{csv}' (HEADER false)", appends(5000, 100),
                                "BEGIN TRANSACTION", appends(6000, 50), "ROLLBACK",
                                "MATCH (a:N), (b:N) WHERE a.id % 500 = 1 AND b.id = a.id + 1 "
                                "CREATE (a)-[:E {w: b.id}]->(b)",
                                "COPY N FROM '{csv2}' (HEADER false)"],
    "with indexes": [
        "CREATE NODE TABLE D(id INT64, t STRING, e FLOAT[3], PRIMARY KEY(id))",
        "CREATE FTS INDEX dt ON (D.t)",
    ] + [
        f"UNWIND range({50 * i}, {50 * i + 49}) AS x CREATE (:D {{id: x, "
        "t: CASE WHEN x % 4 = 0 THEN 'apple tree' ELSE 'pear tree' END, "
        "e: [x * 1.0, 1.0, (x % 5) * 1.0]})" for i in range(6)
    ] + [
        "CREATE VECTOR INDEX dv ON (D.e) WITH (metric = l2, dims = 3)",
        "MATCH (d:D) WHERE d.id % 10 = 1 SET d.t = 'apple pie'",
        "MATCH (d:D) WHERE d.id % 8 = 0 DELETE d",
    ],
}
# Every file a checkpoint leaves, settled: the stream with indexes,
# checkpointed and closed in order before the process ends.
STREAMS["closed with indexes"] = STREAMS["with indexes"][:-1] + [
    "CHECKPOINT", "MATCH (d:D) WHERE d.id % 8 = 0 DELETE d", "CHECKPOINT"]
CLOSED = {"closed with indexes"}

QUERIES = {
    "N": [
        "MATCH (n:N) RETURN count(*), sum(n.v), min(n.id), max(n.id)",
        "MATCH (n:N) WHERE n.s = 'apple pie' RETURN count(*)",
        "MATCH (n:N) WHERE n.s = 'cherry' RETURN count(*)",
        "MATCH (n:N) RETURN sum(size(n.s))",
        "MATCH (a:N)-[e:E]->(b:N) RETURN count(*), sum(e.w), sum(a.id), sum(b.id)",
    ],
    "D": [
        "MATCH (d:D) RETURN count(*), sum(d.id)",
        "MATCH (d:D) WHERE d.t CONTAINS 'apple' RETURN count(*), sum(d.id)",
        "MATCH (d:D) USING FTS INDEX dt('apple') RETURN count(*), sum(d.id)",
        "CALL vector_similarity_scan('D', 'e', [3.0, 1.0, 3.0], 400) RETURN count(*), sum(id)",
    ],
}

# The child of a stream: runs it and prints the answers of its queries,
# then ends without closing (or, asked to, after closing).
WRITER = textwrap.dedent("""
    import json, os, sys
    import ruvo
    path, statements, queries, close = json.loads(sys.argv[1])
    db = ruvo.Database(path)
    conn = ruvo.Connection(db)
    for s in statements:
        conn.query(s)
    print(json.dumps([conn.query(q).get_all() for q in queries]), flush=True)
    if close:
        db.close()
    os._exit(0)
""")

# The child that opens damaged copies: a line per directory on stdin, a
# line per answer on stdout ("ok" and the answers, or "refused" and the
# error).
OPENER = textwrap.dedent("""
    import json, sys
    import ruvo
    queries = json.loads(sys.argv[1])
    for line in sys.stdin:
        path = line.strip()
        try:
            db = ruvo.Database(path)
        except Exception as e:
            print(json.dumps(["refused", str(e)]), flush=True)
            continue
        try:
            conn = ruvo.Connection(db)
            print(json.dumps(["ok", [conn.query(q).get_all() for q in queries]]), flush=True)
        except Exception as e:
            print(json.dumps(["failed", str(e)]), flush=True)
        db.close()
""")


def journal_boundaries(data):
    """The offsets where the journal's header and blocks end."""
    out = [0, HEADER]
    at = HEADER
    while at + BLOCK_HEAD + BLOCK_TAIL <= len(data):
        (length,) = struct.unpack_from("<Q", data, at + 12)
        at += BLOCK_HEAD + length + BLOCK_TAIL
        if at > len(data):
            break
        out.append(at)
    return out


def offsets_of(name, data, rng, samples, every_page):
    size = len(data)
    pages = list(range(0, size, PAGE))
    if not every_page:
        pages = pages[:2] + pages[-2:]
    marks = set(pages) | {size // 2}
    if name == "tables.journal":
        marks |= set(journal_boundaries(data))
    fields = set()
    meta = name.endswith(".meta")
    if meta:
        # The header's fields, the page entries (12 bytes each: those of the
        # first and last two pages, or all of them) and the CRC-32 at the end.
        entries = list(range(META_HEADER, size, META_ENTRY))
        if not every_page:
            entries = entries[:2] + entries[-2:]
        fields = {at for at in {0, 4, 8, 12, 20, 24, 32, size - 4, *entries} if 0 <= at < size}
    if name.startswith("col_") and "." not in name:
        fields = dense_page_fields(data, every_page)
    out = {m + d for m in marks for d in (-1, 0) if 0 <= m + d < size} | fields
    if size <= 128 and (every_page or not meta):
        out |= set(range(0, size, 8))
    return sorted(out | {rng.randrange(size) for _ in range(samples if size else 0)})


COLUMN_PAGE = 8192
DENSE_FLAG = 0x80  # the high bit of a column page's count word
DENSE_HEADER = 8


def dense_page_fields(data, every_page):
    """The fields of the dense column pages of a data file (those of its
    first and last two pages, or all of them): the count word's high byte
    (the form's flag), the kind's tag, the stored width, the first bitmap
    byte and the first payload byte."""
    pages = list(range(0, len(data) - COLUMN_PAGE + 1, COLUMN_PAGE))
    if not every_page:
        pages = pages[:2] + pages[-2:]
    out = set()
    for page in pages:
        if not data[page + 3] & DENSE_FLAG:
            continue
        width = data[page + 5]
        capacity = (COLUMN_PAGE - DENSE_HEADER) * 8 // (8 * width + 1) if width else 0
        payloads = DENSE_HEADER + (capacity + 7) // 8
        out |= {page + at for at in (3, 4, 5, DENSE_HEADER, payloads) if at < COLUMN_PAGE}
    return out


KINDS = ("cut", "flip", "zero")


def file_kind(relative):
    """The kind of a file of the database directory, for the counts: its
    name with the numbers of tables, columns and indexes left out."""
    name = relative.name
    if len(relative.parts) > 1:
        return relative.parts[0].split("_")[0] + "/" + name.split(".")[-1]
    stem, dot, suffix = name.partition(".")
    if stem.startswith("col_"):
        return ("column data" if not dot else "col_*." + suffix)
    if stem.startswith("vi_"):
        return "vi_*." + suffix
    return name


def names_the_file(message, relative):
    """Whether a refusal names the damaged file (or the index directory it
    lies in)."""
    return any(part in message for part in relative.parts)


def damaged(data, kind, at):
    if kind == "cut":
        return data[:at]
    out = bytearray(data)
    if kind == "flip":
        out[at] ^= 0x10
    else:
        out[at:at + 64] = bytes(len(out[at:at + 64]))
    return bytes(out)


def run_writer(path, statements, queries, close):
    done = subprocess.run([sys.executable, "-c", WRITER,
                           json.dumps([path, statements, queries, close])],
                          capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout)


def open_in_child(paths, queries):
    """The answer of each damaged copy; a copy whose open ends the child
    is a crash, and the child is started again for the rest."""
    answers = {}
    rest = list(paths)
    while rest:
        child = subprocess.Popen([sys.executable, "-c", OPENER, json.dumps(queries)],
                                 stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        out, _ = child.communicate("\n".join(rest) + "\n", timeout=600)
        lines = out.splitlines()
        for path, line in zip(rest, lines):
            answers[path] = json.loads(line)
        if len(lines) < len(rest):
            answers[rest[len(lines)]] = ["crashed", f"exit status {child.returncode}"]
        rest = rest[len(lines) + 1:]
    return answers


def open_all(paths, queries, children=3):
    shares = [paths[i::children] for i in range(children)]
    with concurrent.futures.ThreadPoolExecutor(children) as pool:
        answers = {}
        for part in pool.map(lambda share: open_in_child(share, queries), shares):
            answers.update(part)
    return answers


def damage_round(tmp_path, stream, seed):
    """Runs a stream and opens damaged copies of its directory: the count of
    damaged opens, per file kind the opens and refusals, and the wrong
    answers."""
    samples = int(os.environ.get("RUVO_DAMAGE_SAMPLES", "2"))
    every_page = os.environ.get("RUVO_DAMAGE_EVERY_PAGE") == "1"
    rng = random.Random(seed)
    queries = QUERIES["D" if stream.endswith("with indexes") else "N"]
    source = tmp_path / "source"
    csvs = {}
    for name, first, count in (("csv", 300, 2000), ("csv2", 2300, 700)):
        csvs[name] = tmp_path / f"{name}.csv"
        csvs[name].write_text("".join(f"{x},{x},cherry\n" for x in range(first, first + count)))
    statements = [s.replace("{csv}", str(csvs["csv"])).replace("{csv2}", str(csvs["csv2"]))
                  for s in STREAMS[stream]]
    expected = run_writer(str(source), statements, queries, stream in CLOSED)
    # The directory as the ended process left it opens as it is.
    intact = tmp_path / "intact"
    shutil.copytree(source, intact)
    assert open_all([str(intact)], queries)[str(intact)] == ["ok", expected]

    cases = {}
    files = sorted(p for p in source.rglob("*") if p.is_file() and p.name != "ruvo.lock")
    for file in files:
        data = file.read_bytes()
        relative = file.relative_to(source)
        offsets = offsets_of(file.name, data, rng, samples, every_page)
        for kind in KINDS:
            # The default run damages each file at a few of its offsets, drawn
            # by the seed; a run over every page, at all of them.
            cap = len(offsets) if every_page else (6 if file.name == "tables.journal" else 2)
            for at in sorted(rng.sample(offsets, min(cap, len(offsets)))):
                bytes_now = damaged(data, kind, at)
                if bytes_now == data:
                    continue
                copy = tmp_path / f"c{len(cases)}"
                shutil.copytree(source, copy)
                (copy / relative).write_bytes(bytes_now)
                cases[str(copy)] = (relative, f"{relative} {kind} at {at} of {len(data)}")
    # Each field of the first dense column page flipped: the flag, the tag,
    # the width, the presence bits and a payload.
    dense = [f for f in files if f.name.startswith("col_") and "." not in f.name
             and f.stat().st_size >= COLUMN_PAGE and f.read_bytes()[3] & DENSE_FLAG]
    assert dense, "no column of the stream keeps dense pages"
    data = dense[0].read_bytes()
    relative = dense[0].relative_to(source)
    for at in sorted(a for a in dense_page_fields(data, False) if a < COLUMN_PAGE):
        copy = tmp_path / f"c{len(cases)}"
        shutil.copytree(source, copy)
        (copy / relative).write_bytes(damaged(data, "flip", at))
        cases[str(copy)] = (relative, f"{relative} flip at {at} of {len(data)} (dense page)")
    answers = open_all(list(cases), queries)
    wrong = []
    counts = {}
    for path, (relative, what) in cases.items():
        answer = answers[path]
        count = counts.setdefault(file_kind(relative), [0, 0])
        count[0] += 1
        if answer[0] in ("refused", "failed") and names_the_file(answer[1], relative):
            count[1] += 1
        elif answer != ["ok", expected]:
            wrong.append(f"{what}: {answer}")
        shutil.rmtree(path, ignore_errors=True)
    return len(cases), counts, wrong


@requires_writes
@pytest.mark.parametrize("stream", sorted(STREAMS))
def test_a_damaged_file_opens_the_acknowledged_state_or_is_refused(tmp_path, stream):
    first = int(os.environ.get("RUVO_DAMAGE_SEED", "102"))
    rounds = int(os.environ.get("RUVO_DAMAGE_ROUNDS", "1"))
    wrong = []
    for seed in range(first, first + rounds):
        work = tmp_path / f"s{seed}"
        work.mkdir()
        total, counts, found = damage_round(work, stream, seed)
        refused = sum(c[1] for c in counts.values())
        print(f"{stream} seed {seed}: {total} damaged opens, {refused} refused naming the file, "
              f"{len(found)} wrong; by file kind (opens, refused): "
              + json.dumps(dict(sorted(counts.items()))))
        for line in found:
            print(line)
        wrong += found
        shutil.rmtree(work, ignore_errors=True)
    assert not wrong, f"{len(wrong)} wrong:\n" + "\n".join(wrong[:40])
