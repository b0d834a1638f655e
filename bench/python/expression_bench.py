"""ruvo's expression evaluator against pyarrow.compute.

Over 1M rows: a + b and a < b on two Int64 and on two Float64 columns, a AND b
on two Boolean columns (ruvo's column kernels), a + b on an Int64 and a
Float64 column (ruvo refuses the mixed kernel and computes it row by row;
Arrow casts), and x IN [10 items]. Same data on both sides, one thread each;
ruvo is measured by bench/cpp/expression_bench.cc, which reads the data file
written here. ruvo's Int64 "+" checks for overflow, so Arrow's add_checked is
its peer; its AND is Kleene logic, so Arrow's and_kleene. Each side reports
its median CPU time of --repeats runs. The ratio is Arrow's time over ruvo's (> 1: ruvo
ahead).

    pip install -r bench/requirements.txt
    python bench/python/expression_bench.py --ruvo-bench build/bench/bench/expression_bench
"""

import argparse
import os
import tempfile

import numpy as np
import pyarrow as pa
import pyarrow.compute as pc

from timing import median_of, google_benchmark_median_ms

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
DEFAULT_RUVO_BENCH = os.path.join(REPO, "build", "bench", "bench", "expression_bench")
ROWS = 1_000_000
IN_ITEMS = [3, 14, 15, 92, 65, 35, 89, 79, 32, 38]


def make_data(path):
    """Writes the columns in the layout expression_bench.cc reads."""
    rng = np.random.default_rng(13)
    ai = rng.integers(-1_000_000_000, 1_000_000_000, ROWS, dtype=np.int64)
    bi = rng.integers(-1_000_000_000, 1_000_000_000, ROWS, dtype=np.int64)
    ad = rng.uniform(-1e6, 1e6, ROWS)
    bd = rng.uniform(-1e6, 1e6, ROWS)
    ab = rng.integers(0, 2, ROWS, dtype=np.uint8)
    bb = rng.integers(0, 2, ROWS, dtype=np.uint8)
    x = rng.integers(0, 100, ROWS, dtype=np.int64)
    with open(path, "wb") as f:
        for c in (ai, bi, ad, bd, ab, bb, x):
            f.write(c.astype(c.dtype.newbyteorder("<")).tobytes())
    return {"a_i": pa.array(ai), "b_i": pa.array(bi), "a_d": pa.array(ad), "b_d": pa.array(bd),
            "a_b": pa.array(ab.astype(bool)), "b_b": pa.array(bb.astype(bool)), "x": pa.array(x)}


def arrow_times(c, repeats):
    value_set = pa.array(IN_ITEMS, type=pa.int64())
    calls = {
        "add_int64": lambda: pc.add_checked(c["a_i"], c["b_i"]),
        "add_double": lambda: pc.add(c["a_d"], c["b_d"]),
        "less_int64": lambda: pc.less(c["a_i"], c["b_i"]),
        "less_double": lambda: pc.less(c["a_d"], c["b_d"]),
        "and_bool": lambda: pc.and_kleene(c["a_b"], c["b_b"]),
        "add_int64_double": lambda: pc.add(c["a_i"], c["b_d"]),
        "in_10": lambda: pc.is_in(c["x"], value_set=value_set),
    }
    return {k: median_of(repeats, f)[0] * 1e3 for k, f in calls.items()}


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--ruvo-bench", default=DEFAULT_RUVO_BENCH,
                        help="path of the expression_bench binary")
    parser.add_argument("--repeats", type=int, default=5)
    args = parser.parse_args()

    pa.set_cpu_count(1)
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "expression_bench.bin")
        columns = make_data(path)
        arrow = arrow_times(columns, args.repeats)
        ruvo = {}
        if os.path.exists(args.ruvo_bench):
            ruvo = google_benchmark_median_ms(args.ruvo_bench, args.repeats,
                                            {"RUVO_EXPRESSION_DATA": path})
    if not ruvo:
        print(f"({args.ruvo_bench} not found: Arrow only)")
    print(f"pyarrow {pa.__version__}; {ROWS:,} rows; ms, median CPU time of {args.repeats} runs each")
    print(f"{'expression':20}{'ruvo ms':>10}{'arrow ms':>10}{'ratio':>8}")
    for key, theirs in arrow.items():
        ours = ruvo.get(f"BM_Expr/{key}")
        line = f"{key:20}{ours if ours else float('nan'):>10.2f}{theirs:>10.2f}"
        line += f"{theirs / ours:>8.2f}" if ours else f"{'':>8}"
        print(line)


if __name__ == "__main__":
    main()
