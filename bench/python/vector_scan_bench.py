"""The vector index through the query road: CALL vector_similarity_scan top-10
against hnswlib's knn_query at equal recall, on the same vectors.

50k vectors of 64 standard-normal doubles (fixed seed) are loaded into ruvo
by COPY from a Parquet file and indexed by CREATE VECTOR INDEX (cosine);
hnswlib builds a cosine index with M = 16 and ef_construction = 200. ruvo's
recall@10 against the exact answers over 200 queries is measured first;
hnswlib is then queried at the smallest breadth (ef) whose recall reaches
ruvo's. ruvo runs in two forms: the query vector written into the
statement as a literal, and the same statement text with the vector passed
as the parameter $q (as an application passes it); both give the same
answers. Each round times ruvo's statements (text in, rows out through the
Python module) and hnswlib's one-query calls, interleaved, in process CPU
time (hnswlib on one thread); the figure is the median. The ratio is
hnswlib's time over ruvo's (> 1: ruvo ahead), one per form. Pin the run to two cores
(taskset -c 6,7) and read the ratio, not the times.

    pip install -r bench/requirements.txt
    PYTHONPATH=build/release/src/python taskset -c 6,7 python bench/python/vector_scan_bench.py
"""

import argparse
import tempfile

import hnswlib
import numpy as np
from hnsw_data import load_vector_table
from timing import interleaved

ROWS = 50_000
DIM = 64
QUERIES = 200
K = 10
EF_STEPS = (10, 12, 15, 20, 25, 30, 35, 40, 45, 50, 55, 60, 65, 70, 75, 80, 90, 100, 125, 150, 200,
            300, 400)


def recall(found, truth):
    return sum(len(set(f) & set(t)) for f, t in zip(found, truth)) / (K * len(truth))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=5)
    args = parser.parse_args()

    rng = np.random.default_rng(5)
    vectors = rng.standard_normal((ROWS, DIM))
    queries = rng.standard_normal((QUERIES, DIM))
    unit = vectors / np.linalg.norm(vectors, axis=1, keepdims=True)
    truth = [list(np.argsort(-(unit @ q))[:K]) for q in queries]

    with tempfile.TemporaryDirectory() as folder:
        db, conn, path = load_vector_table(folder, vectors)
        conn.query(f"CREATE VECTOR INDEX v ON (D.emb) WITH (metric = cosine, dims = {DIM})")
        texts = [f"CALL vector_similarity_scan('D', 'emb', [{', '.join(repr(float(x)) for x in q)}]"
                 f", {K})" for q in queries]

        param_text = f"CALL vector_similarity_scan('D', 'emb', $q, {K})"
        params = [{"q": [float(x) for x in q]} for q in queries]

        def ours():
            return [[row[0] for row in conn.query(t).get_all()] for t in texts]

        def ours_param():
            return [[row[0] for row in conn.execute(param_text, p).get_all()] for p in params]

        ours_recall = recall(ours(), truth)
        assert ours_param() == ours(), "the parameter form answers differently"
        index = hnswlib.Index(space="cosine", dim=DIM)
        index.init_index(max_elements=ROWS, M=16, ef_construction=200, random_seed=1)
        index.set_num_threads(1)
        index.add_items(vectors, np.arange(ROWS))

        def theirs():
            return [list(index.knn_query(q, k=K)[0][0]) for q in queries]

        ef = EF_STEPS[-1]
        for step in EF_STEPS:
            index.set_ef(step)
            if recall(theirs(), truth) >= ours_recall:
                ef = step
                break
        index.set_ef(ef)
        theirs_recall = recall(theirs(), truth)
        got = interleaved(args.rounds, {"ruvo": ours, "ruvo $q": ours_param, "hnswlib": theirs},
                          cpu=True)
        db.close()

    peer = got["hnswlib"][0]
    print(f"CPU-time medians of {args.rounds} interleaved rounds; "
          "ratio = hnswlib time / ruvo time (> 1: ruvo ahead)")
    print(f"recall@10: ruvo {ours_recall:.3f}, hnswlib {theirs_recall:.3f} at ef {ef}")
    print(f"{'workload':<44}{'ruvo us':>10}{'hnswlib us':>12}{'ratio':>8}")
    for form, name in (("vector literal", "ruvo"), ("vector as parameter $q", "ruvo $q")):
        mine = got[name][0]
        label = f"top-10 of 50k x 64, {form}"
        print(f"{label:<44}{mine * 1e6 / QUERIES:10.1f}{peer * 1e6 / QUERIES:12.1f}"
              f"{peer / mine:8.2f}")


if __name__ == "__main__":
    main()
