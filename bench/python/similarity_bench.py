"""Exact similarity top-10: ruvo's ORDER BY array_cosine_similarity(...) LIMIT 10
over a column of DOUBLE[64] against DuckDB's same query, on the same vectors.

50k vectors of 64 standard-normal doubles (fixed seed) are loaded into ruvo
by COPY from a Parquet file and into DuckDB from the same file; each round
asks both for the ten nearest of 10 query vectors by cosine similarity:

    MATCH (d:D) RETURN d.id ORDER BY array_cosine_similarity(d.emb, [..]) DESC LIMIT 10
    SELECT id FROM d ORDER BY array_cosine_similarity(emb, ?::DOUBLE[64]) DESC LIMIT 10

The sides run in interleaved rounds in one process; each call is timed in
process CPU time (every thread counted; DuckDB limited to 2 threads) and the
figure is the median. The ratio is DuckDB's time over ruvo's (> 1: ruvo
ahead); the answers are checked equal to NumPy's. Pin the run to two cores
(taskset -c 6,7) and read the ratio, not the times.

    pip install -r bench/requirements.txt
    PYTHONPATH=build/release/src/python taskset -c 6,7 python bench/python/similarity_bench.py
"""

import argparse
import tempfile

import duckdb
import numpy as np
from hnsw_data import load_vector_table
from timing import interleaved

ROWS = 50_000
DIM = 64
QUERIES = 10


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=5)
    args = parser.parse_args()

    rng = np.random.default_rng(3)
    vectors = rng.standard_normal((ROWS, DIM))
    queries = rng.standard_normal((QUERIES, DIM))
    norms = np.linalg.norm(vectors, axis=1)
    expected = [list(np.argsort(-(vectors @ q) / (norms * np.linalg.norm(q)))[:10])
                for q in queries]
    with tempfile.TemporaryDirectory() as folder:
        db, conn, path = load_vector_table(folder, vectors)
        duck = duckdb.connect(":memory:")
        duck.execute("SET threads TO 2")
        duck.execute(f"CREATE TABLE d AS SELECT id, emb::DOUBLE[{DIM}] AS emb "
                     f"FROM read_parquet('{path}')")

        texts = ["[" + ", ".join(repr(float(x)) for x in q) + "]" for q in queries]
        ours = [f"MATCH (d:D) RETURN d.id ORDER BY array_cosine_similarity(d.emb, {t}) DESC "
                "LIMIT 10" for t in texts]
        theirs = (f"SELECT id FROM d ORDER BY array_cosine_similarity(emb, ?::DOUBLE[{DIM}]) "
                  "DESC LIMIT 10")
        calls = {
            "ruvo": lambda: [[r[0] for r in conn.query(q).get_all()] for q in ours],
            "duckdb": lambda: [[r[0] for r in duck.execute(theirs, [q.tolist()]).fetchall()]
                               for q in queries],
        }
        got = interleaved(args.rounds, calls, cpu=True)
        db.close()

    for side in ("ruvo", "duckdb"):
        if got[side][1] != expected:
            raise SystemExit(f"{side} disagrees with NumPy's top 10")
    (mine, _), (peer, _) = got["ruvo"], got["duckdb"]
    print(f"CPU-time medians of {args.rounds} interleaved rounds; "
          "ratio = DuckDB time / ruvo time (> 1: ruvo ahead)")
    print(f"{'workload':<44}{'ruvo ms':>10}{'duckdb ms':>11}{'ratio':>8}")
    print(f"{'cosine top-10 of 50k x 64, per query':<44}{mine * 1e3 / QUERIES:10.2f}"
          f"{peer * 1e3 / QUERIES:11.2f}{peer / mine:8.2f}")


if __name__ == "__main__":
    main()
