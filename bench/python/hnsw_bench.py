"""ruvo's HNSW graph against hnswlib, on clustered and on uniform vectors.

Both sides use squared L2, M = 16 (32 links on layer 0), ef_construction = 200
and one thread; ruvo's query breadth is fixed at max(k, 50) for k = 10.
hnswlib is queried at breadth 50 and at the smallest breadth whose recall
reaches ruvo's, for a comparison of queries/s at equal recall. hnswlib is
measured here; ruvo's HnswIndex by the C++ benchmark
bench/cpp/vector_bench.cc (BM_HnswBuildAndQuery, --ruvo-bench, by default
build/bench/bench/vector_bench as scripts/bench.sh builds it), which reads the
same data file. Both sides are timed by process CPU time. Rounds are
interleaved (ruvo's build and queries, then hnswlib's, per round) and medians
are compared; ratios > 1 mean ruvo ahead.

    pip install -r bench/requirements.txt
    python bench/python/hnsw_bench.py --ruvo-bench /tmp/build-x/bench/vector_bench
"""

import argparse
import json
import os
import statistics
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
EF_STEPS = (50, 60, 70, 80, 100, 120, 150, 200, 300, 400)


def recall(found, truth):
    hits = sum(len(set(map(int, f)) & set(map(int, t))) for f, t in zip(found, truth))
    return hits / truth.size


def hnswlib_build(base):
    import hnswlib

    index = hnswlib.Index(space="l2", dim=base.shape[1])
    index.init_index(max_elements=len(base), M=M, ef_construction=EF_CONSTRUCTION,
                     random_seed=42)
    data = base.astype(np.float32)
    start = time.process_time()
    index.add_items(data, np.arange(len(base)), num_threads=1)
    return index, time.process_time() - start


def hnswlib_query(index, ef, query, truth):
    """(seconds for all queries, recall@10) at breadth `ef`."""
    index.set_ef(ef)
    q32 = query.astype(np.float32)
    start = time.process_time()
    labels, _ = index.knn_query(q32, k=K, num_threads=1)
    return time.process_time() - start, recall(labels, truth)


def ruvo_run(binary, path):
    out = subprocess.run(
        [binary, "--benchmark_filter=BM_HnswBuildAndQuery", "--benchmark_format=json"],
        env={**os.environ, "RUVO_HNSW_DATA": path}, check=True, capture_output=True, text=True)
    bench = json.loads(out.stdout)["benchmarks"][0]
    if bench.get("error_occurred"):
        sys.exit(bench.get("error_message"))
    return bench


def compare(binary, path, clusters, rounds):
    base, query, truth = hnsw_data.ensure(path, clusters)
    kind = f"{clusters} clusters" if clusters else "one Gaussian cloud"
    print(f"\n{len(base)} x {base.shape[1]} vectors ({kind}), {len(query)} queries, k = {K}, "
          f"median of {rounds} interleaved rounds")
    ours = {"build_s": [], "qps": [], "recall": None, "bytes": None, "hashes": set()}
    theirs = {"peer_build_s": [], "qps50": [], "qps_eq": []}
    matched_ef = None
    for _ in range(rounds):
        r = ruvo_run(binary, path)
        ours["build_s"].append(r["build_s"])
        ours["qps"].append(r["qps"])
        ours["recall"], ours["bytes"] = r["recall@10"], r.get("bytes_per_vector")
        ours["hashes"].add((int(r["graph_hash"]), int(r["answers_hash"])))
        index, build_s = hnswlib_build(base)
        theirs["peer_build_s"].append(build_s)
        seconds, recall50 = hnswlib_query(index, EF, query, truth)
        theirs["qps50"].append(len(query) / seconds)
        if matched_ef is None:  # the smallest breadth reaching ruvo's recall
            for ef in EF_STEPS:
                matched_ef, matched_recall = ef, hnswlib_query(index, ef, query, truth)[1]
                if matched_recall >= ours["recall"]:
                    break
        seconds, matched_recall = hnswlib_query(index, matched_ef, query, truth)
        theirs["qps_eq"].append(len(query) / seconds)
        del index
    med = {k: statistics.median(v) for k, v in {**ours, **theirs}.items()
           if isinstance(v, list)}
    print(f"{'':22}{'build s':>10}{'queries/s':>12}{'recall@10':>11}")
    print(f"{'ruvo HnswIndex':22}{med['build_s']:>10.2f}{med['qps']:>12.0f}"
          f"{ours['recall']:>11.4f}")
    print(f"{'hnswlib ef 50':22}{med['peer_build_s']:>10.2f}"
          f"{med['qps50']:>12.0f}{recall50:>11.4f}")
    print(f"{'hnswlib ef %d' % matched_ef:22}{'':>10}{med['qps_eq']:>12.0f}{matched_recall:>11.4f}")
    if ours["bytes"]:
        print(f"ruvo bytes per vector {ours['bytes']:.0f}")
    # The build is deterministic: every round must give the same graph.
    for graph_hash, answers_hash in sorted(ours["hashes"]):
        print(f"ruvo fingerprints: graph {graph_hash:012x}, answers {answers_hash:012x}")
    print(f"ratios (> 1 = ruvo ahead): build hnswlib/ruvo "
          f"{med['peer_build_s'] / med['build_s']:.2f}, "
          f"queries/s ruvo/hnswlib at ef 50 {med['qps'] / med['qps50']:.2f}, "
          f"at equal recall {med['qps'] / med['qps_eq']:.2f}")


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--ruvo-bench", default=DEFAULT_RUVO_BENCH,
                        help="path of the vector_bench binary")
    args = parser.parse_args()
    if not os.path.exists(args.ruvo_bench):
        sys.exit(f"no benchmark binary at {args.ruvo_bench}")
    compare(args.ruvo_bench, hnsw_data.DEFAULT_PATH, 100, args.rounds)
    compare(args.ruvo_bench, hnsw_data.UNIFORM_PATH, 0, args.rounds)


if __name__ == "__main__":
    main()
