"""ruvo's full-text index against Xapian used directly from its Python bindings.

The corpus: 100k documents of 8 to 31 words drawn (skewed towards the first
words) from a fixed vocabulary of 16384 words (4096 stems in four forms:
plain, -s, -ing, -ed), and 1000 queries of two words, all from one fixed
64-bit LCG. Both sides analyse with the English stemmer, lower-case and
positions, prefix the text terms, key each document by a boolean row term
with the row in value slot 0, write all documents in one transaction, and
answer each query with the 10 best documents under BM25 (k1 = 1.2, b = 0.75)
over the OR of the query's terms.

Xapian is measured here (TermGenerator, replace_document, Enquire with
BM25Weight(1.2, 0, 1, 0.75, 0)); ruvo by bench/cpp/fts_bench.cc, run on the
same corpus file when that binary is found (--ruvo-bench, by default
build/bench/bench/fts_bench as scripts/bench.sh builds it). Ratios > 1 mean
ruvo is ahead.

    apt-get install python3-xapian
    python bench/python/fts_bench.py --ruvo-bench /tmp/build-x/bench/fts_bench
"""

import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

try:
    import xapian
except ImportError:
    # Debian's package installs for the system interpreter.
    sys.path.append("/usr/lib/python3/dist-packages")
    import xapian

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
DEFAULT_RUVO_BENCH = os.path.join(REPO, "build", "bench", "bench", "fts_bench")
SYLLABLES = ["ka", "lo", "mi", "ne", "su", "ta", "ri", "po",
             "de", "gu", "ba", "fe", "zo", "vi", "ha", "ju"]
SUFFIXES = ["", "s", "ing", "ed"]
VOCAB = [SYLLABLES[i % 16] + SYLLABLES[(i // 16) % 16] + SYLLABLES[(i // 256) % 16]
         + SUFFIXES[i // 4096] for i in range(16384)]
MASK = (1 << 64) - 1


class Lcg:
    def __init__(self, seed):
        self.x = seed

    def next(self):
        self.x = (self.x * 6364136223846793005 + 1442695040888963407) & MASK
        return self.x >> 33


def corpus(n_docs, n_queries):
    rng = Lcg(42)
    span = float(1 << 31)

    def word():
        u = rng.next() / span
        return VOCAB[int(u * u * len(VOCAB))]

    docs = [" ".join(word() for _ in range(8 + rng.next() % 24)) for _ in range(n_docs)]
    queries = [word() + " " + word() for _ in range(n_queries)]
    return docs, queries


def xapian_index(path, docs):
    db = xapian.WritableDatabase(path, xapian.DB_CREATE_OR_OPEN)
    tg = xapian.TermGenerator()
    tg.set_stemmer(xapian.Stem("english"))
    tg.set_stemming_strategy(xapian.TermGenerator.STEM_ALL)
    db.begin_transaction()
    for row, text in enumerate(docs):
        doc = xapian.Document()
        key = "QD:%d" % row
        doc.add_boolean_term(key)
        doc.add_value(0, row.to_bytes(8, "big"))
        tg.set_document(doc)
        tg.index_text(text, 1, "XF1:")
        db.replace_document(key, doc)
    db.commit_transaction()
    db.close()


def xapian_queries(path, queries):
    db = xapian.Database(path)
    stem = xapian.Stem("english")
    enquire = xapian.Enquire(db)
    enquire.set_weighting_scheme(xapian.BM25Weight(1.2, 0, 1, 0.75, 0))
    hits = 0
    for q in queries:
        terms = ["XF1:" + stem(w.lower()).decode() for w in q.split()]
        enquire.set_query(xapian.Query(xapian.Query.OP_OR, terms))
        for m in enquire.get_mset(0, 10):
            int.from_bytes(m.document.get_value(0), "big")
            hits += 1
    return hits


def run_ruvo(binary, corpus_path):
    env = dict(os.environ, RUVO_FTS_CORPUS=corpus_path)
    out = subprocess.run([binary, "--benchmark_format=json"], env=env, check=True,
                         capture_output=True, text=True).stdout
    rates = {}
    for b in json.loads(out)["benchmarks"]:
        for key in ("docs_per_s", "queries_per_s", "hits_per_query"):
            if key in b:
                rates[key] = b[key]
    return rates


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--docs", type=int, default=100_000)
    parser.add_argument("--queries", type=int, default=1000)
    parser.add_argument("--ruvo-bench", default=DEFAULT_RUVO_BENCH)
    args = parser.parse_args()

    docs, queries = corpus(args.docs, args.queries)
    work = tempfile.mkdtemp(prefix="ruvo-fts-bench-")
    try:
        corpus_path = os.path.join(work, "corpus.txt")
        with open(corpus_path, "w") as f:
            f.write("\n".join(docs) + "\n--\n" + "\n".join(queries) + "\n")

        best_index = float("inf")
        for i in range(2):
            path = os.path.join(work, "xapian%d" % i)
            start = time.perf_counter()
            xapian_index(path, docs)
            best_index = min(best_index, time.perf_counter() - start)
        start = time.perf_counter()
        hits = xapian_queries(os.path.join(work, "xapian0"), queries)
        query_s = time.perf_counter() - start
        x_docs = args.docs / best_index
        x_queries = args.queries / query_s

        print(f"{args.docs} documents, {args.queries} two-word queries, top 10, BM25")
        print(f"{'':22}{'ruvo':>12}{'xapian-py':>12}{'ratio':>8}")
        if os.path.exists(args.ruvo_bench):
            r = run_ruvo(args.ruvo_bench, corpus_path)
            print(f"{'index docs/s':22}{r['docs_per_s']:12.0f}{x_docs:12.0f}"
                  f"{r['docs_per_s'] / x_docs:8.2f}")
            print(f"{'queries/s':22}{r['queries_per_s']:12.0f}{x_queries:12.0f}"
                  f"{r['queries_per_s'] / x_queries:8.2f}")
            print(f"{'query latency us':22}{1e6 / r['queries_per_s']:12.1f}"
                  f"{1e6 / x_queries:12.1f}")
            print(f"{'hits per query':22}{r['hits_per_query']:12.2f}"
                  f"{hits / args.queries:12.2f}")
        else:
            print(f"{'index docs/s':22}{'-':>12}{x_docs:12.0f}")
            print(f"{'queries/s':22}{'-':>12}{x_queries:12.0f}")
            print(f"(no ruvo benchmark binary at {args.ruvo_bench})")
    finally:
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
