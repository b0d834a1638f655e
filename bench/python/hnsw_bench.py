"""ruvo's HNSW graph against hnswlib on the same clustered vectors.

Both sides use squared L2, M = 16 (32 links on layer 0), ef_construction = 200
and a query breadth of 50 (ruvo's fixed max(k, 50) for k = 10), one thread.
As ruvo's breadth is fixed, hnswlib is also queried with larger breadths until
its recall reaches ruvo's, for a comparison of queries/s at equal recall.
hnswlib is measured here; ruvo's HnswIndex by the C++ benchmark
bench/cpp/vector_bench.cc (BM_HnswBuildAndQuery), which reads the same data
file. Both are printed side by side when that binary is found (--ruvo-bench,
by default build/bench/bench/vector_bench as scripts/bench.sh builds it).

    pip install -r bench/requirements.txt
    python bench/python/hnsw_bench.py --ruvo-bench /tmp/build-x/bench/vector_bench
"""

import argparse
import json
import os
import subprocess
import sys
import time

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import hnsw_data  # noqa: E402

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
DEFAULT_RUVO_BENCH = os.path.join(REPO, "build", "bench", "bench", "vector_bench")
K = 10
M = 16
EF_CONSTRUCTION = 200
EF = 50


def recall(found, truth):
    hits = sum(len(set(map(int, f)) & set(map(int, t))) for f, t in zip(found, truth))
    return hits / truth.size


def build_hnswlib(base):
    import hnswlib

    index = hnswlib.Index(space="l2", dim=base.shape[1])
    index.init_index(max_elements=len(base), M=M, ef_construction=EF_CONSTRUCTION,
                     random_seed=42)
    start = time.perf_counter()
    index.add_items(base.astype(np.float32), np.arange(len(base)), num_threads=1)
    return index, time.perf_counter() - start


def query_hnswlib(index, build, ef, query, truth):
    index.set_ef(ef)
    q32 = query.astype(np.float32)
    elapsed = float("inf")
    for _ in range(3):  # the fastest of three passes, as on ruvo's side
        start = time.perf_counter()
        labels, _ = index.knn_query(q32, k=K, num_threads=1)
        elapsed = min(elapsed, time.perf_counter() - start)
    return {"build_s": build, "qps": len(query) / elapsed, "recall@10": recall(labels, truth)}


def run_ruvo(binary, path):
    out = subprocess.run(
        [binary, "--benchmark_filter=BM_HnswBuildAndQuery", "--benchmark_format=json"],
        env={**os.environ, "RUVO_HNSW_DATA": path}, check=True, capture_output=True, text=True)
    bench = json.loads(out.stdout)["benchmarks"][0]
    return {"build_s": bench["build_s"], "qps": bench["qps"], "recall@10": bench["recall@10"]}


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--data", help="data file (made when missing)")
    parser.add_argument("--clusters", type=int, default=100,
                        help="clusters of the generated data; 0 for one Gaussian cloud")
    parser.add_argument("--ruvo-bench", default=DEFAULT_RUVO_BENCH,
                        help="path of the vector_bench binary")
    args = parser.parse_args()

    if args.data is None:
        args.data = hnsw_data.DEFAULT_PATH if args.clusters else hnsw_data.UNIFORM_PATH
    base, query, truth = hnsw_data.ensure(args.data, args.clusters)
    kind = f"{args.clusters} clusters" if args.clusters else "one Gaussian cloud"
    print(f"{len(base)} x {base.shape[1]} vectors ({kind}), {len(query)} queries, k = {K}")
    index, build = build_hnswlib(base)
    rows = {"hnswlib ef 50": query_hnswlib(index, build, EF, query, truth)}
    if os.path.exists(args.ruvo_bench):
        ours = run_ruvo(args.ruvo_bench, args.data)
        # The smallest breadth at which hnswlib's recall reaches ruvo's.
        for ef in (60, 80, 100, 120, 150, 200, 300, 400):
            if rows[next(reversed(rows))]["recall@10"] >= ours["recall@10"]:
                break
            rows[f"hnswlib ef {ef}"] = query_hnswlib(index, build, ef, query, truth)
        rows["ruvo HnswIndex"] = ours
    else:
        print(f"({args.ruvo_bench} not found: hnswlib only)")
    print(f"{'':16}{'build s':>10}{'queries/s':>12}{'recall@10':>11}")
    for name, r in rows.items():
        print(f"{name:16}{r['build_s']:>10.2f}{r['qps']:>12.0f}{r['recall@10']:>11.4f}")
    if "ruvo HnswIndex" in rows:
        ours, theirs = rows["ruvo HnswIndex"], rows["hnswlib ef 50"]
        print(f"ratio hnswlib/ruvo build time {theirs['build_s'] / ours['build_s']:.2f}, "
              f"ruvo/hnswlib queries/s at ef 50 {ours['qps'] / theirs['qps']:.2f} "
              "(> 1 = ruvo ahead)")
        matched = [r for name, r in rows.items()
                   if name != "ruvo HnswIndex" and r["recall@10"] >= ours["recall@10"]]
        if matched:
            print(f"ruvo/hnswlib queries/s at equal recall {ours['qps'] / matched[0]['qps']:.2f}")


if __name__ == "__main__":
    main()
