"""Full-text search through ruvo.Connection beside SQLite's FTS5 through the
sqlite3 module, on the corpus of fts_bench.py (documents of 8 to 31 words
from a fixed vocabulary, two-word queries), in one process:

    build   ruvo    CREATE FTS INDEX doc_idx ON (Doc.body)
                    over NODE TABLE Doc(id INT64, body STRING, PRIMARY KEY(id))
            SQLite  INSERT INTO docs_fts(rowid, body) SELECT id, body FROM docs
                    into a contentless-free FTS5 table with the porter tokenizer
    query   ruvo    MATCH (d:Doc) USING FTS INDEX doc_idx($q) RETURN d.id LIMIT 10
            SQLite  SELECT rowid FROM docs_fts WHERE docs_fts MATCH ? ORDER BY rank
                    LIMIT 10   (rank: FTS5's BM25)
    count   ruvo    MATCH (d:Doc) USING FTS INDEX doc_idx($q) RETURN count(*), sum(d.id)
            SQLite  SELECT count(*), sum(rowid) FROM docs_fts WHERE docs_fts MATCH ?
                    (every match consumed, none ranked)

A query is the OR of its two words on both sides. The documents are loaded
into both databases untimed. Builds are timed on fresh databases, rounds
interleaving the sides; the queries run as one batch a round. Figures are
medians of process CPU time (every thread counted) and, for the builds, of
wall time too: ruvo writes a large index in parts on the data-parallel
pool, so its build's wall time is what a user waits for while its CPU time
adds up the threads; SQLite builds on one thread, where the two agree.
Ratios are SQLite's time over ruvo's (> 1: ruvo ahead).

    PYTHONPATH=build/release/src/python python bench/python/fts_sqlite_bench.py [--docs N]
"""

import argparse
import os
import shutil
import sqlite3
import statistics
import sys
import tempfile

from fts_bench import corpus
from timing import cpu_timed, rotated, timed


def ruvo_side(folder, csv_path):
    """(build, query batch, close) of a ruvo database holding the documents."""
    import ruvo

    db = ruvo.Database(os.path.join(folder, "ruvo"))
    conn = ruvo.Connection(db)
    conn.query("CREATE NODE TABLE Doc(id INT64, body STRING, PRIMARY KEY(id))")
    conn.query(f"COPY Doc FROM '{csv_path}'").get_all()

    def build():
        conn.query("CREATE FTS INDEX doc_idx ON (Doc.body)").get_all()

    def run(queries, k):
        text = f"MATCH (d:Doc) USING FTS INDEX doc_idx($q) RETURN d.id LIMIT {k}"
        return [[row[0] for row in conn.execute(text, {"q": q}).get_all()] for q in queries]

    def count(queries):
        text = "MATCH (d:Doc) USING FTS INDEX doc_idx($q) RETURN count(*), sum(d.id)"
        return [tuple(conn.execute(text, {"q": q}).get_all()[0]) for q in queries]
    return build, run, count, db.close


def sqlite_side(folder, docs):
    path = os.path.join(folder, "lite.db")
    con = sqlite3.connect(path)
    con.execute("CREATE TABLE docs(id INTEGER PRIMARY KEY, body TEXT)")
    con.executemany("INSERT INTO docs VALUES (?, ?)", enumerate(docs))
    con.commit()

    def build():
        con.execute("DROP TABLE IF EXISTS docs_fts")
        con.execute("CREATE VIRTUAL TABLE docs_fts USING fts5(body, tokenize='porter')")
        con.execute("INSERT INTO docs_fts(rowid, body) SELECT id, body FROM docs")
        con.commit()

    def run(queries, k):
        text = f"SELECT rowid FROM docs_fts WHERE docs_fts MATCH ? ORDER BY rank LIMIT {k}"
        return [[r[0] for r in con.execute(text, (q.replace(" ", " OR "),))] for q in queries]

    def count(queries):
        text = "SELECT count(*), sum(rowid) FROM docs_fts WHERE docs_fts MATCH ?"
        return [tuple(con.execute(text, (q.replace(" ", " OR "),)).fetchone()) for q in queries]
    return build, run, count, con.close


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--docs", type=int, default=100_000)
    parser.add_argument("--queries", type=int, default=40)
    parser.add_argument("--limit", type=int, default=10)
    parser.add_argument("--rounds", type=int, default=5)
    args = parser.parse_args()

    docs, queries = corpus(args.docs, args.queries)
    work = tempfile.mkdtemp(prefix="ruvo-fts-sqlite-")
    try:
        csv_path = os.path.join(work, "docs.csv")
        with open(csv_path, "w") as out:
            out.write("id,body\n")
            out.writelines(f"{i},{d}\n" for i, d in enumerate(docs))
        build_s = {"ruvo": [], "sqlite": []}
        build_wall_s = {"ruvo": [], "sqlite": []}
        query_s = {"ruvo": [], "sqlite": []}
        count_s = {"ruvo": [], "sqlite": []}
        hits = {}
        counts = {}
        for r in range(args.rounds):
            sides = {}
            for name in ("ruvo", "sqlite"):
                folder = os.path.join(work, f"{name}{r}")
                os.mkdir(folder)
                sides[name] = ruvo_side(folder, csv_path) if name == "ruvo" \
                    else sqlite_side(folder, docs)
            for name in rotated(list(sides), r):
                build = sides[name][0]
                wall, (cpu, _) = timed(lambda: cpu_timed(build))
                build_s[name].append(cpu)
                build_wall_s[name].append(wall)
            for name in rotated(list(sides), r):
                run = sides[name][1]
                seconds, hits[name] = cpu_timed(lambda: run(queries, args.limit))
                query_s[name].append(seconds)
            for name in rotated(list(sides), r):
                count = sides[name][2]
                seconds, counts[name] = cpu_timed(lambda: count(queries))
                count_s[name].append(seconds)
            for name, (_, _, _, close) in sides.items():
                close()
                shutil.rmtree(os.path.join(work, f"{name}{r}"), ignore_errors=True)
    finally:
        shutil.rmtree(work, ignore_errors=True)

    same = sum(len(set(a) & set(b)) for a, b in zip(hits["ruvo"], hits["sqlite"]))
    total = sum(len(b) for b in hits["sqlite"])
    print(f"{args.docs} documents, {args.queries} two-word queries, top {args.limit}, "
          f"medians of {args.rounds} interleaved rounds")
    print(f"{'':18}{'ruvo ms':>10}{'SQLite ms':>12}{'ratio':>8}")
    for label, figures in (("index build", build_s), ("index build wall", build_wall_s),
                           ("queries", query_s), ("count queries", count_s)):
        ours, theirs = statistics.median(figures["ruvo"]), statistics.median(figures["sqlite"])
        print(f"{label:18}{ours * 1e3:10.1f}{theirs * 1e3:12.1f}{theirs / ours:8.2f}")
    print(f"hits per query: ruvo {sum(map(len, hits['ruvo'])) / len(queries):.1f}, SQLite "
          f"{total / len(queries):.1f}; rows found by both {same} of {total}")
    agree = sum(a[0] == b[0] for a, b in zip(counts["ruvo"], counts["sqlite"]))
    print(f"count queries with the same count on both sides: {agree} of {len(queries)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
