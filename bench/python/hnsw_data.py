"""Seeded clustered vectors shared by the HNSW benchmarks, and the ruvo table
of vectors the query-road vector benchmarks load.

Writes one little-endian file that both bench/python/hnsw_bench.py (hnswlib)
and bench/cpp/vector_bench.cc (ruvo's HnswIndex) read:

    u64 n, u64 d, n*d f64      base vectors
    u64 q, u64 d, q*d f64      query vectors
    u64 q, u64 k, q*k u64      exact k nearest base ids per query (squared L2)
"""

import argparse
import os
import struct

import numpy as np

DEFAULT_PATH = "/tmp/ruvo-bench/clustered_100k_128.bin"
UNIFORM_PATH = "/tmp/ruvo-bench/gaussian_100k_128.bin"


def generate(n=100_000, d=128, queries=1_000, clusters=100, k=10, seed=12345):
    """`clusters` = 0 gives one standard normal cloud instead of clusters."""
    rng = np.random.default_rng(seed)
    if clusters == 0:
        base = rng.normal(size=(n, d))
        query = rng.normal(size=(queries, d))
        return base, query, exact_knn(base, query, k)
    centers = rng.normal(size=(clusters, d))
    base = centers[rng.integers(0, clusters, n)] + 0.35 * rng.normal(size=(n, d))
    query = centers[rng.integers(0, clusters, queries)] + 0.35 * rng.normal(size=(queries, d))
    truth = exact_knn(base, query, k)
    return base, query, truth


def exact_knn(base, query, k, chunk=200):
    norms = np.einsum("ij,ij->i", base, base)
    out = np.empty((len(query), k), dtype=np.uint64)
    for start in range(0, len(query), chunk):
        q = query[start:start + chunk]
        dist = norms[None, :] - 2.0 * q @ base.T + np.einsum("ij,ij->i", q, q)[:, None]
        part = np.argpartition(dist, k, axis=1)[:, :k]
        order = np.take_along_axis(dist, part, axis=1).argsort(axis=1, kind="stable")
        out[start:start + chunk] = np.take_along_axis(part, order, axis=1)
    return out


def write(path, base, query, truth):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        for block in (base, query):
            f.write(struct.pack("<QQ", *block.shape))
            f.write(np.ascontiguousarray(block, dtype="<f8").tobytes())
        f.write(struct.pack("<QQ", *truth.shape))
        f.write(np.ascontiguousarray(truth, dtype="<u8").tobytes())


def read(path):
    with open(path, "rb") as f:
        blocks = []
        for dtype in ("<f8", "<f8", "<u8"):
            rows, cols = struct.unpack("<QQ", f.read(16))
            data = np.frombuffer(f.read(rows * cols * 8), dtype=dtype)
            blocks.append(data.reshape(rows, cols))
    return blocks


def ensure(path=DEFAULT_PATH, clusters=100):
    if not os.path.exists(path):
        write(path, *generate(clusters=clusters))
    return read(path)


if __name__ == "__main__":
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--path", default=DEFAULT_PATH)
    parser.add_argument("--clusters", type=int, default=100, help="0: no clusters")
    args = parser.parse_args()
    write(args.path, *generate(clusters=args.clusters))
    print("wrote", args.path)


def load_vector_table(folder, vectors):
    """Writes the vectors with ids 0.. to a Parquet file in `folder` and loads
    them by COPY into a new database there, as D(id INT64, emb DOUBLE[dim]).
    Returns the database, a connection and the Parquet file's path."""
    import pyarrow as pa
    import pyarrow.parquet as pq

    import ruvo

    rows, dim = vectors.shape
    path = os.path.join(folder, "vectors.parquet")
    pq.write_table(pa.table({"id": pa.array(range(rows), pa.int64()),
                             "emb": pa.array(list(vectors), pa.list_(pa.float64()))}), path)
    db = ruvo.Database(os.path.join(folder, "db"))
    conn = ruvo.Connection(db)
    conn.query(f"CREATE NODE TABLE D(id INT64, emb DOUBLE[{dim}], PRIMARY KEY(id))")
    conn.query(f"COPY D FROM '{path}'")
    return db, conn, path
