"""A reopened database reads a node table's columns as statements first
read them: a damaged page of a column that no statement reads leaves the
answers of the statements that do not read it as they were, while each
statement that reads the column is refused with an error naming its file,
and the statements after that still answer.

The statements run in a child process (a damaged file must not take the
test down with it); the answers expected are those of the undamaged copy."""

import json
import pathlib
import shutil
import subprocess
import sys

from engine import requires_writes

ROWS = 10000

WRITES = [
    "CREATE NODE TABLE N(id INT64, v INT64, s STRING, g DOUBLE, PRIMARY KEY(id))",
    "CREATE REL TABLE E(FROM N TO N, w INT64)",
    f"UNWIND range(1, {ROWS}) AS x CREATE (:N {{id: x, v: x % 1000, s: 'word' + string(x), "
    "g: CASE WHEN x % 7 = 0 THEN NULL ELSE x * 0.25 END})",
    "MATCH (a:N), (b:N) WHERE b.id = a.id % 5000 + 1 CREATE (a)-[:E {w: a.id % 100}]->(b)",
    "MATCH (n:N) WHERE n.id IN [3, 4097] DETACH DELETE n",
    "CHECKPOINT",
    "MATCH (n:N) WHERE n.id % 6 = 0 DETACH DELETE n",
    "CHECKPOINT",
]

# (statement, whether it reads the column `s`), in the order they run.
CASES = [
    ("MATCH (n:N) RETURN count(*), sum(n.v)", False),
    ("MATCH (n:N) WHERE n.v > 990 RETURN count(*), sum(n.id)", False),
    ("MATCH (n:N) RETURN n.id, n.g ORDER BY n.id DESC LIMIT 3", False),
    ("MATCH (n:N) WHERE n.g > 2400.0 RETURN n.id, n.v ORDER BY n.id LIMIT 4", False),
    ("MATCH ()-[e:E]->() RETURN count(*), sum(e.w)", False),
    ("MATCH (a:N)-[e:E]->(b:N) WHERE b.v < 50 RETURN count(*), sum(a.v)", False),
    ("MATCH (n:N) RETURN count(n.s)", True),
    ("MATCH (n:N) WHERE n.v = 7 RETURN n.s ORDER BY n.s", True),
    ("MATCH (n:N) WHERE n.g IS NULL RETURN count(*)", False),
]

CHILD = """
import json, sys
import ruvo
path, statements = json.loads(sys.argv[1])
db = ruvo.Database(path)
connection = ruvo.Connection(db)
out = []
for s in statements:
    try:
        out.append(["ok", [list(r) for r in connection.execute(s).get_all()]])
    except Exception as e:
        out.append(["refused", str(e)])
db.close()
print(json.dumps(out))
"""


def run_child(path, statements):
    done = subprocess.run([sys.executable, "-c", CHILD, json.dumps([str(path), statements])],
                          capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout)


def text_column_file(path):
    """The data file of N's column `s`: the one of the third columns whose
    pages hold the texts."""
    files = [p for p in pathlib.Path(path).glob("col_*_2") if b"word1" in p.read_bytes()]
    assert len(files) == 1, files
    return files[0]


@requires_writes
def test_a_damaged_column_fails_only_the_statements_reading_it(tmp_path):
    source = tmp_path / "db"
    assert all(a[0] == "ok" for a in run_child(source, WRITES))
    statements = [s for s, _ in CASES]
    expected = run_child(source, statements)
    assert all(a[0] == "ok" for a in expected), expected

    damaged = tmp_path / "damaged"
    shutil.copytree(source, damaged)
    column = text_column_file(damaged)
    data = bytearray(column.read_bytes())
    at = data.find(b"word5000")  # a text on a page in the middle of the file
    assert at > 0
    data[at + 4] ^= 0x10
    column.write_bytes(bytes(data))

    answers = run_child(damaged, statements)
    for (statement, reads_s), answer, wanted in zip(CASES, answers, expected):
        if reads_s:
            assert answer[0] == "refused" and column.name in answer[1], (statement, answer)
        else:
            assert answer == wanted, statement
