"""ruvo's aggregate accumulators and column kernels against pyarrow.compute.

SUM, AVG, MIN, MAX and COUNT over 10M Int64 and 10M Float64 values, and "+",
"*" and "<" over two columns of 1M values, on the same data on both sides,
one thread each. ruvo is measured by the C++ benchmark
bench/cpp/function_bench.cc (Accumulator::update_column and the column
kernels), which reads the data file this script writes; Arrow by timing
pyarrow.compute here. Each side reports its median CPU time of --repeats runs. ruvo's Int64 "+" and "*" check for
overflow, so Arrow's checked kernels are shown beside its default ones. The
ratio is Arrow's time over ruvo's (> 1: ruvo ahead).

    pip install -r bench/requirements.txt
    python bench/python/function_bench.py --ruvo-bench build/bench/bench/function_bench
"""

import argparse
import os
import tempfile

import numpy as np
import pyarrow as pa
import pyarrow.compute as pc

from timing import median_of, google_benchmark_median_ms

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
DEFAULT_RUVO_BENCH = os.path.join(REPO, "build", "bench", "bench", "function_bench")
AGGREGATE_ROWS = 10_000_000
BINARY_ROWS = 1_000_000


def make_data(path):
    """Writes the columns in the layout function_bench.cc reads."""
    rng = np.random.default_rng(11)
    ints = lambda n: rng.integers(-1_000_000_000, 1_000_000_000, n, dtype=np.int64)  # noqa: E731
    doubles = lambda n: rng.uniform(-1e6, 1e6, n)  # noqa: E731
    columns = [ints(AGGREGATE_ROWS), doubles(AGGREGATE_ROWS), ints(BINARY_ROWS),
               ints(BINARY_ROWS), doubles(BINARY_ROWS), doubles(BINARY_ROWS)]
    with open(path, "wb") as f:
        for c in columns:
            f.write(c.astype(c.dtype.newbyteorder("<")).tobytes())
    return [pa.array(c) for c in columns]


def median_ms(repeats, call):
    return median_of(repeats, call)[0] * 1e3


def arrow_times(cols, repeats):
    big = {"int64": cols[0], "double": cols[1]}
    pairs = {"int64": (cols[2], cols[3]), "double": (cols[4], cols[5])}
    aggregates = {"Sum": pc.sum, "Avg": pc.mean, "Min": pc.min, "Max": pc.max, "Count": pc.count}
    times = {}
    for name, fn in aggregates.items():
        for t, col in big.items():
            times[f"BM_Aggregate/{name}/{t}"] = median_ms(repeats, lambda: fn(col))
    binaries = {"add": (pc.add, pc.add_checked), "multiply": (pc.multiply, pc.multiply_checked),
                "less": (pc.less, None)}
    checked = {}
    for name, (fn, checked_fn) in binaries.items():
        for t, (a, b) in pairs.items():
            key = f"BM_Binary/{name}/{t}"
            times[key] = median_ms(repeats, lambda: fn(a, b))
            if checked_fn is not None and t == "int64":
                checked[key] = median_ms(repeats, lambda: checked_fn(a, b))
    return times, checked


def ruvo_times(binary, path, repeats):
    """The median CPU time of `repeats` runs of each benchmark, in ms."""
    return google_benchmark_median_ms(binary, repeats, {"RUVO_FUNCTION_DATA": path})


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--ruvo-bench", default=DEFAULT_RUVO_BENCH,
                        help="path of the function_bench binary")
    parser.add_argument("--repeats", type=int, default=10)
    args = parser.parse_args()

    pa.set_cpu_count(1)
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "function_bench.bin")
        cols = make_data(path)
        arrow, arrow_checked = arrow_times(cols, args.repeats)
        ruvo = ruvo_times(args.ruvo_bench, path, args.repeats) if os.path.exists(args.ruvo_bench) else {}
    if not ruvo:
        print(f"({args.ruvo_bench} not found: Arrow only)")
    print(f"pyarrow {pa.__version__}; aggregates over {AGGREGATE_ROWS:,} rows, "
          f"binary kernels over {BINARY_ROWS:,} rows; ms, median CPU time of {args.repeats} runs each")
    print(f"{'kernel':28}{'ruvo ms':>10}{'arrow ms':>10}{'ratio':>8}"
          f"{'arrow checked ms':>18}{'ratio':>8}")
    for key, theirs in arrow.items():
        ours = ruvo.get(key)
        line = f"{key[3:]:28}{ours if ours else float('nan'):>10.2f}{theirs:>10.2f}"
        line += f"{theirs / ours:>8.2f}" if ours else f"{'':>8}"
        if key in arrow_checked:
            c = arrow_checked[key]
            line += f"{c:>18.2f}" + (f"{c / ours:>8.2f}" if ours else "")
        print(line)


if __name__ == "__main__":
    main()
