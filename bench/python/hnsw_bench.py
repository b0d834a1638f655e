"""ruvo's HNSW graph against hnswlib on the same clustered vectors.

Both sides use squared L2, M = 16 (32 links on layer 0), ef_construction = 200
and a query breadth of 50 (ruvo's fixed max(k, 50) for k = 10), one thread.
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


def run_hnswlib(base, query, truth):
    import hnswlib

    index = hnswlib.Index(space="l2", dim=base.shape[1])
    index.init_index(max_elements=len(base), M=M, ef_construction=EF_CONSTRUCTION,
                     random_seed=42)
    start = time.perf_counter()
    index.add_items(base.astype(np.float32), np.arange(len(base)), num_threads=1)
    build = time.perf_counter() - start
    index.set_ef(EF)
    q32 = query.astype(np.float32)
    start = time.perf_counter()
    labels, _ = index.knn_query(q32, k=K, num_threads=1)
    elapsed = time.perf_counter() - start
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
    rows = {"hnswlib": run_hnswlib(base, query, truth)}
    if os.path.exists(args.ruvo_bench):
        rows["ruvo HnswIndex"] = run_ruvo(args.ruvo_bench, args.data)
    else:
        print(f"({args.ruvo_bench} not found: hnswlib only)")
    print(f"{'':16}{'build s':>10}{'queries/s':>12}{'recall@10':>11}")
    for name, r in rows.items():
        print(f"{name:16}{r['build_s']:>10.2f}{r['qps']:>12.0f}{r['recall@10']:>11.4f}")
    if len(rows) == 2:
        ours, theirs = rows["ruvo HnswIndex"], rows["hnswlib"]
        print(f"ratio ruvo/hnswlib: build time {ours['build_s'] / theirs['build_s']:.2f}x, "
              f"queries/s {ours['qps'] / theirs['qps']:.2f}x")


if __name__ == "__main__":
    main()
