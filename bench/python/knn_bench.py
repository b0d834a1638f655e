"""ruvo.knn.knn_search against a NumPy brute-force search of the same shape.

Two ways in for each side, on the same numbers:
  - from a NumPy array built beforehand: ruvo reads the array in place
    (buffer protocol), NumPy searches it (its best case);
  - from Python lists: ruvo converts every vector, NumPy calls np.asarray
    inside the timed call.
Rounds are interleaved (every variant once per round) and CPU-time medians
are reported. k = 10, 100k x 128 float64; ratios are NumPy time / ruvo time
(> 1: ruvo ahead). Both answers are checked to agree.

ruvo searches on one thread, so NumPy's BLAS gets one too (unless
OPENBLAS_NUM_THREADS / OMP_NUM_THREADS say otherwise): its idle threads spin
between calls and would take the core the interleaved ruvo call runs on.

    pip install -r bench/requirements.txt
    PYTHONPATH=<build>/src/python python bench/python/knn_bench.py
"""

import argparse
import os

os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")
os.environ.setdefault("OMP_NUM_THREADS", "1")

import numpy as np  # noqa: E402

import ruvo  # noqa: E402
from timing import interleaved  # noqa: E402

METRICS = ("cosine", "dot", "euclidean")


def numpy_knn(matrix, query, k, metric):
    if metric == "cosine":
        norms = np.linalg.norm(matrix, axis=1) * np.linalg.norm(query)
        with np.errstate(invalid="ignore", divide="ignore"):
            scores = np.where(norms == 0, 0.0, matrix @ query / norms)
    elif metric == "dot":
        scores = matrix @ query
    else:
        diff = matrix - query
        scores = -np.sqrt(np.einsum("ij,ij->i", diff, diff))
    top = np.argpartition(-scores, k)[:k]
    top = top[np.lexsort((top, -scores[top]))]
    return [(int(i), float(scores[i])) for i in top]


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--n", type=int, default=100_000)
    parser.add_argument("--dim", type=int, default=128)
    parser.add_argument("--k", type=int, default=10)
    parser.add_argument("--rounds", type=int, default=7)
    args = parser.parse_args()

    rng = np.random.default_rng(7)
    matrix = rng.normal(size=(args.n, args.dim))
    query = rng.normal(size=args.dim)
    lists, query_list = matrix.tolist(), query.tolist()
    k = args.k
    print(f"{args.n} x {args.dim} vectors, k = {k}, CPU-time median of {args.rounds} "
          "interleaved rounds (ms)")
    print(f"{'metric':10}{'ruvo(array)':>12}{'np(array)':>11}{'ratio':>7}"
          f"{'ruvo(lists)':>13}{'np(lists)':>11}{'ratio':>7}")
    for metric in METRICS:
        runs = interleaved(args.rounds, {
            "ruvo array": lambda: ruvo.knn.knn_search(matrix, query, k, metric),
            "np array": lambda: numpy_knn(matrix, query, k, metric),
            "ruvo lists": lambda: ruvo.knn.knn_search(lists, query_list, k, metric),
            "np lists": lambda: numpy_knn(np.asarray(lists), np.asarray(query_list), k, metric),
        }, cpu=True)
        ids = {name: [i for i, _ in found] for name, (_, found) in runs.items()}
        assert len({tuple(v) for v in ids.values()}) == 1, (metric, ids)
        ms = {name: seconds * 1e3 for name, (seconds, _) in runs.items()}
        print(f"{metric:10}{ms['ruvo array']:>12.2f}{ms['np array']:>11.2f}"
              f"{ms['np array'] / ms['ruvo array']:>7.2f}{ms['ruvo lists']:>13.1f}"
              f"{ms['np lists']:>11.1f}{ms['np lists'] / ms['ruvo lists']:>7.2f}")


if __name__ == "__main__":
    main()
