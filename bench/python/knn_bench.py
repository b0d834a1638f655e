"""ruvo.knn.knn_search against a NumPy brute-force search of the same vectors.

knn_search takes Python lists, so every call converts all vectors; NumPy is
timed twice: from the same lists (np.asarray inside the timed call) and on an
array built beforehand (its best case). One run, k = 10, 100k x 128 float64.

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
    print(f"{args.n} x {args.dim} vectors, k = {args.k}, best of {args.repeats}")
    print(f"{'metric':10}{'ruvo ms':>10}{'numpy(lists) ms':>17}{'numpy(array) ms':>17}"
          f"{'ruvo/np(lists)':>16}{'ruvo/np(array)':>16}")
    for metric in ("cosine", "dot", "euclidean"):
        ours, found = best_of(args.repeats, lambda: ruvo.knn.knn_search(
            lists, query_list, args.k, metric))
        from_lists, _ = best_of(args.repeats, lambda: numpy_knn(
            np.asarray(lists), np.asarray(query_list), args.k, metric))
        from_array, expected = best_of(args.repeats, lambda: numpy_knn(
            matrix, query, args.k, metric))
        assert [i for i, _ in found] == [i for i, _ in expected], metric
        print(f"{metric:10}{ours * 1e3:>10.1f}{from_lists * 1e3:>17.1f}{from_array * 1e3:>17.1f}"
              f"{ours / from_lists:>16.2f}{ours / from_array:>16.2f}")


if __name__ == "__main__":
    main()
