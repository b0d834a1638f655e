"""ruvo.knn.knn_search against a NumPy brute-force search of the same shape.

knn_search takes Python lists, so every call converts all vectors before it
searches. The run shows where its time goes:
  - conversion: a call whose metric name is refused (the arguments are
    converted first; the name is checked before any scoring);
  - search: the engine's search alone (scoring and selection over vectors
    already converted), from the C++ benchmark BM_KnnSearch of
    bench/cpp/vector_bench.cc, run here (--ruvo-bench, by default as
    scripts/bench.sh builds it) on vectors of the same shape.
The search part is set beside NumPy on an array built beforehand (its best
case), the whole call beside NumPy from the same lists (np.asarray inside the
timed call). k = 10, 100k x 128 float64; ratios > 1 mean ruvo is ahead.

    pip install -r bench/requirements.txt
    PYTHONPATH=<build>/src/python python bench/python/knn_bench.py --ruvo-bench <vector_bench>
"""

import argparse
import json
import os
import subprocess
import time

import numpy as np

import ruvo

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
DEFAULT_RUVO_BENCH = os.path.join(REPO, "build", "bench", "bench", "vector_bench")
METRICS = ("cosine", "dot", "euclidean")  # BM_KnnSearch/0, /1, /2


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


def best_of(repeats, call):
    best = float("inf")
    result = None
    for _ in range(repeats):
        start = time.perf_counter()
        result = call()
        best = min(best, time.perf_counter() - start)
    return best, result


def conversion_only(lists, query, k):
    try:
        ruvo.knn.knn_search(lists, query, k, "-")
    except ValueError:
        return
    raise AssertionError("the metric name '-' was accepted")


def engine_search_ms(binary):
    """Milliseconds per search of BM_KnnSearch, by metric; empty without it."""
    if not os.path.exists(binary):
        return {}
    out = subprocess.run([binary, "--benchmark_filter=BM_KnnSearch", "--benchmark_format=json"],
                         check=True, capture_output=True, text=True)
    return {b["label"]: b["real_time"] for b in json.loads(out.stdout)["benchmarks"]}


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--n", type=int, default=100_000)
    parser.add_argument("--dim", type=int, default=128)
    parser.add_argument("--k", type=int, default=10)
    parser.add_argument("--repeats", type=int, default=5)
    parser.add_argument("--ruvo-bench", default=DEFAULT_RUVO_BENCH,
                        help="path of the vector_bench binary")
    args = parser.parse_args()
    search_ms = engine_search_ms(args.ruvo_bench) if (args.n, args.dim) == (100_000, 128) else {}
    if not search_ms:
        print(f"({args.ruvo_bench} not found or other sizes: no search part)")

    rng = np.random.default_rng(7)
    matrix = rng.normal(size=(args.n, args.dim))
    query = rng.normal(size=args.dim)
    lists, query_list = matrix.tolist(), query.tolist()
    print(f"{args.n} x {args.dim} vectors, k = {args.k}, best of {args.repeats} (ms)")

    convert, _ = best_of(args.repeats, lambda: conversion_only(lists, query_list, args.k))
    print(f"{'metric':10}{'ruvo call':>10}{'conversion':>11}{'search':>8}{'np(lists)':>11}"
          f"{'np(array)':>11}{'call vs np(lists)':>19}{'search vs np(array)':>21}")
    for metric in METRICS:
        total, found = best_of(args.repeats, lambda: ruvo.knn.knn_search(
            lists, query_list, args.k, metric))
        from_lists, _ = best_of(args.repeats, lambda: numpy_knn(
            np.asarray(lists), np.asarray(query_list), args.k, metric))
        from_array, expected = best_of(args.repeats, lambda: numpy_knn(
            matrix, query, args.k, metric))
        assert [i for i, _ in found] == [i for i, _ in expected], metric
        search = search_ms.get(metric)
        search_text = f"{search:>8.1f}" if search else f"{'-':>8}"
        ratio_text = f"{from_array * 1e3 / search:>21.2f}" if search else f"{'-':>21}"
        print(f"{metric:10}{total * 1e3:>10.1f}{convert * 1e3:>11.1f}{search_text}"
              f"{from_lists * 1e3:>11.1f}{from_array * 1e3:>11.1f}{from_lists / total:>19.2f}"
              f"{ratio_text}")


if __name__ == "__main__":
    main()
