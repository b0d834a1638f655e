"""ruvo's full-text index against Xapian's C++ API used directly, in one C++
program and by one clock (wall time).

The corpus: 100k documents of 8 to 31 words drawn (skewed towards the first
words) from a fixed vocabulary of 16384 words (4096 stems in four forms:
plain, -s, -ing, -ed), and 1000 queries of two words, all from one fixed
64-bit LCG. Both sides analyse with the English stemmer, lower-case and
positions, prefix the text terms, key each document by a boolean row term
with the row in value slot 0, write all documents in one transaction, and
answer each query with the 10 best documents under BM25 (k1 = 1.2, b = 0.75)
over the OR of the query's terms.

This script writes the corpus file and runs bench/cpp/fts_bench.cc on it
(--ruvo-bench, by default build/bench/bench/fts_bench as scripts/bench.sh
builds it): ruvo and Xapian in interleaved repetitions, medians compared.
Ratios > 1 mean ruvo is ahead.

    python bench/python/fts_bench.py --ruvo-bench /tmp/build-x/bench/fts_bench
"""

import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile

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


def run_bench(binary, corpus_path, repetitions):
    """{benchmark name: its median counters and time} over interleaved repetitions."""
    env = dict(os.environ, RUVO_FTS_CORPUS=corpus_path)
    out = subprocess.run([binary, "--benchmark_format=json",
                          f"--benchmark_repetitions={repetitions}",
                          "--benchmark_enable_random_interleaving=true"],
                         env=env, check=True, capture_output=True, text=True).stdout
    medians = {}
    for b in json.loads(out)["benchmarks"]:
        if b.get("aggregate_name") == "median":
            medians[b["run_name"].split("/")[0]] = b
    return medians


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--docs", type=int, default=100_000)
    parser.add_argument("--queries", type=int, default=1000)
    parser.add_argument("--ruvo-bench", default=DEFAULT_RUVO_BENCH)
    parser.add_argument("--repetitions", type=int, default=5)
    args = parser.parse_args()

    if not os.path.exists(args.ruvo_bench):
        sys.exit(f"no benchmark binary at {args.ruvo_bench}")
    docs, queries = corpus(args.docs, args.queries)
    work = tempfile.mkdtemp(prefix="ruvo-fts-bench-")
    try:
        corpus_path = os.path.join(work, "corpus.txt")
        with open(corpus_path, "w") as f:
            f.write("\n".join(docs) + "\n--\n" + "\n".join(queries) + "\n")
        m = run_bench(args.ruvo_bench, corpus_path, args.repetitions)
    finally:
        shutil.rmtree(work)

    print(f"{args.docs} documents, {args.queries} two-word queries, top 10, BM25, "
          f"median of {args.repetitions} interleaved repetitions")
    print(f"{'':22}{'ruvo':>12}{'xapian':>12}{'ratio':>8}")
    for label, ours, theirs, key in (
            ("index docs/s", "BM_FtsIndex", "BM_XapianIndex", "docs_per_s"),
            ("queries/s", "BM_FtsQuery", "BM_XapianQuery", "queries_per_s")):
        r, x = m[ours][key], m[theirs][key]
        print(f"{label:22}{r:12.0f}{x:12.0f}{r / x:8.2f}")
    print(f"{'hits per query':22}{m['BM_FtsQuery']['hits_per_query']:12.2f}"
          f"{m['BM_XapianQuery']['hits_per_query']:12.2f}")


if __name__ == "__main__":
    main()
