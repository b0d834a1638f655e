"""ruvo.knn.knn_search against a NumPy brute-force search of the same vectors.

knn_search takes Python lists, so every call converts all vectors before it
searches. The run splits its time in two: the conversion alone is timed by a
call whose metric name is refused (the arguments are converted first, the
name is checked before any scoring), and the search part is the rest. The
search part is set beside NumPy on an array built beforehand (its best case);
NumPy is also timed from the same lists (np.asarray inside the timed call).
One run, k = 10, 100k x 128 float64; ratios > 1 mean ruvo is ahead.

    pip install -r bench/requirements.txt
    PYTHONPATH=<build>/src/python python bench/python/knn_bench.py
"""

import argparse
import time

import numpy as np

import ruvo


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


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--n", type=int, default=100_000)
    parser.add_argument("--dim", type=int, default=128)
    parser.add_argument("--k", type=int, default=10)
    parser.add_argument("--repeats", type=int, default=3)
    args = parser.parse_args()

    rng = np.random.default_rng(7)
    matrix = rng.normal(size=(args.n, args.dim))
    query = rng.normal(size=args.dim)
    lists, query_list = matrix.tolist(), query.tolist()
    print(f"{args.n} x {args.dim} vectors, k = {args.k}, best of {args.repeats} (ms)")

    convert, _ = best_of(args.repeats, lambda: conversion_only(lists, query_list, args.k))
    print(f"conversion of the lists (every call): {convert * 1e3:.1f}")
    print(f"{'metric':10}{'ruvo total':>11}{'search':>9}{'np(lists)':>11}{'np(array)':>11}"
          f"{'total vs np(lists)':>20}{'search vs np(array)':>21}")
    for metric in ("cosine", "dot", "euclidean"):
        total, found = best_of(args.repeats, lambda: ruvo.knn.knn_search(
            lists, query_list, args.k, metric))
        search = max(total - convert, 1e-9)
        from_lists, _ = best_of(args.repeats, lambda: numpy_knn(
            np.asarray(lists), np.asarray(query_list), args.k, metric))
        from_array, expected = best_of(args.repeats, lambda: numpy_knn(
            matrix, query, args.k, metric))
        assert [i for i, _ in found] == [i for i, _ in expected], metric
        print(f"{metric:10}{total * 1e3:>11.1f}{search * 1e3:>9.1f}{from_lists * 1e3:>11.1f}"
              f"{from_array * 1e3:>11.1f}{from_lists / total:>20.2f}{from_array / search:>21.2f}")


if __name__ == "__main__":
    main()
