"""ruvo's row-by-row date and list functions against pyarrow.compute.

Over 1M timestamps: date_trunc('month') beside pc.floor_temporal(unit="month")
and date_part('year'/'day') beside pc.year/pc.day. Over 1M lists of 1 to 8
Int64 values: list_len beside pc.list_value_length and list_extract(l, 1)
beside pc.list_element(l, 0). Arrow has no list_sum or list_contains kernel,
so those two rows show ruvo alone. Same data on both sides, one thread each;
ruvo is measured by bench/cpp/row_function_bench.cc, which reads the data
file written here. Each side reports its median CPU time of --repeats runs. The ratio is
Arrow's time over ruvo's (> 1: ruvo ahead).

    pip install -r bench/requirements.txt
    python bench/python/row_function_bench.py --ruvo-bench build/bench/bench/row_function_bench
"""

import argparse
import os
import tempfile

import numpy as np
import pyarrow as pa
import pyarrow.compute as pc

from timing import median_of, google_benchmark_median_ms

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
DEFAULT_RUVO_BENCH = os.path.join(REPO, "build", "bench", "bench", "row_function_bench")
ROWS = 1_000_000


def make_data(path):
    """Writes the timestamps and lists in the layout row_function_bench.cc reads."""
    rng = np.random.default_rng(7)
    ts = rng.integers(0, 4_102_444_800_000_000, ROWS, dtype=np.int64)  # 1970 .. 2100
    lengths = rng.integers(1, 9, ROWS, dtype=np.int32)
    offsets = np.concatenate([[0], np.cumsum(lengths)]).astype(np.int32)
    values = rng.integers(0, 100, int(offsets[-1]), dtype=np.int64)
    with open(path, "wb") as f:
        for part in (np.array([ROWS], np.int64), ts, np.array([ROWS], np.int64), offsets, values):
            f.write(part.astype(part.dtype.newbyteorder("<")).tobytes())
    timestamps = pa.array(ts, type=pa.timestamp("us"))
    lists = pa.ListArray.from_arrays(pa.array(offsets), pa.array(values))
    return timestamps, lists


def arrow_times(timestamps, lists, repeats):
    calls = {
        "BM_DateTrunc_Month": lambda: pc.floor_temporal(timestamps, unit="month"),
        "BM_DatePart_Year": lambda: pc.year(timestamps),
        "BM_DatePart_Day": lambda: pc.day(timestamps),
        "BM_ListSum": None,
        "BM_ListContains": None,
        "BM_ListLen": lambda: pc.list_value_length(lists),
        "BM_ListExtract": lambda: pc.list_element(lists, 0),
    }
    return {k: (median_of(repeats, f)[0] * 1e3 if f else None) for k, f in calls.items()}


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--ruvo-bench", default=DEFAULT_RUVO_BENCH,
                        help="path of the row_function_bench binary")
    parser.add_argument("--repeats", type=int, default=5)
    args = parser.parse_args()

    pa.set_cpu_count(1)
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "row_function_bench.bin")
        timestamps, lists = make_data(path)
        arrow = arrow_times(timestamps, lists, args.repeats)
        ruvo = {}
        if os.path.exists(args.ruvo_bench):
            ruvo = google_benchmark_median_ms(args.ruvo_bench, args.repeats,
                                            {"RUVO_ROW_FUNCTION_DATA": path})
    if not ruvo:
        print(f"({args.ruvo_bench} not found: Arrow only)")
    print(f"pyarrow {pa.__version__}; {ROWS:,} rows; ms, median CPU time of {args.repeats} runs each")
    print(f"{'function':22}{'ruvo ms':>10}{'arrow ms':>10}{'ratio':>8}")
    for key, theirs in arrow.items():
        ours = ruvo.get(key)
        line = f"{key[3:]:22}{ours if ours else float('nan'):>10.2f}"
        line += f"{theirs:>10.2f}" if theirs else f"{'-':>10}"
        line += f"{theirs / ours:>8.2f}" if theirs and ours else f"{'':>8}"
        print(line)


if __name__ == "__main__":
    main()
