"""ruvo's text functions against pyarrow.compute over 1M strings.

lower, upper, substring(s, 2, 5), contains(s, 'ab'), starts_with(s, 'a') and
regexp_matches(s, '[0-9]{2}[a-z]') over 1M words that are all ASCII ("ascii")
or of which about one in ten holds an accented letter, a sharp s or an emoji
("mixed"), and the string -> Int64 cast of 1M decimal texts, on the same data
on both sides, one thread each. ruvo is measured by the C++ benchmark
bench/cpp/string_function_bench.cc (the whole-column forms of the functions),
which reads the data file this script writes; Arrow by timing pyarrow.compute
here. Each side reports its median CPU time of --repeats runs. The ratio is Arrow's time
over ruvo's (> 1: ruvo ahead).

    pip install -r bench/requirements.txt
    python bench/python/string_function_bench.py --ruvo-bench build/bench/bench/string_function_bench
"""

import argparse
import os
import tempfile

import numpy as np
import pyarrow as pa
import pyarrow.compute as pc

from timing import median_of, google_benchmark_median_ms

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
DEFAULT_RUVO_BENCH = os.path.join(REPO, "build", "bench", "bench", "string_function_bench")
ROWS = 1_000_000
EXTRAS = ["\u00e9", "\u00df", "\U0001F600"]
ALPHABET = np.array(list("abcdefghijklmnopqrstuvwxyz0123456789AAAA"))


def words(rng, mixed):
    lengths = rng.integers(5, 31, ROWS)
    letters = ALPHABET[rng.integers(0, len(ALPHABET), int(lengths.sum()))]
    out, at = [], 0
    for n in lengths:
        s = "".join(letters[at:at + n])
        at += n
        if mixed and rng.integers(0, 10) == 0:
            k = int(rng.integers(0, len(s)))
            s = s[:k] + EXTRAS[int(rng.integers(0, 3))] + s[k:]
        out.append(s)
    return pa.array(out, pa.string())


def make_data(path):
    """Writes the columns in the layout string_function_bench.cc reads."""
    rng = np.random.default_rng(17)
    columns = {"ascii": words(rng, False), "mixed": words(rng, True),
               "digits": pa.array([str(v) for v in rng.integers(-10**9, 10**9, ROWS)],
                                  pa.string())}
    with open(path, "wb") as f:
        for col in columns.values():
            _, offsets, data = col.buffers()
            f.write(np.int64(len(col)).tobytes())
            f.write(np.frombuffer(offsets, dtype="<i4", count=len(col) + 1).tobytes())
            f.write(data.to_pybytes()[:np.frombuffer(offsets, dtype="<i4")[len(col)]])
    return columns


def median_ms(repeats, call):
    return median_of(repeats, call)[0] * 1e3


def arrow_times(cols, repeats):
    functions = {
        "lower": pc.utf8_lower,
        "upper": pc.utf8_upper,
        "substring": lambda c: pc.utf8_slice_codeunits(c, start=1, stop=6),
        "contains": lambda c: pc.match_substring(c, "ab"),
        "starts_with": lambda c: pc.starts_with(c, "a"),
        "regexp_matches": lambda c: pc.match_substring_regex(c, "[0-9]{2}[a-z]"),
    }
    times = {}
    for name, fn in functions.items():
        for data in ("ascii", "mixed"):
            times[f"BM_Text/{name}/{data}"] = median_ms(repeats, lambda: fn(cols[data]))
    times["BM_Text/cast_int64/digits"] = median_ms(repeats,
                                                 lambda: pc.cast(cols["digits"], pa.int64()))
    return times


def ruvo_times(binary, path, repeats):
    """The best of `repeats` runs of each benchmark, in ms."""
    return google_benchmark_median_ms(binary, repeats, {"RUVO_STRING_DATA": path})


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--ruvo-bench", default=DEFAULT_RUVO_BENCH,
                        help="path of the string_function_bench binary")
    parser.add_argument("--repeats", type=int, default=10)
    args = parser.parse_args()

    pa.set_cpu_count(1)
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "string_function_bench.bin")
        cols = make_data(path)
        arrow = arrow_times(cols, args.repeats)
        ruvo = ruvo_times(args.ruvo_bench, path, args.repeats) if os.path.exists(args.ruvo_bench) else {}
    if not ruvo:
        print(f"({args.ruvo_bench} not found: Arrow only)")
    print(f"pyarrow {pa.__version__}; {ROWS:,} strings; ms, median CPU time of {args.repeats} runs each")
    print(f"{'function':28}{'ruvo ms':>10}{'arrow ms':>10}{'ratio':>8}")
    for key, theirs in arrow.items():
        ours = ruvo.get(key)
        line = f"{key[8:]:28}{ours if ours else float('nan'):>10.2f}{theirs:>10.2f}"
        line += f"{theirs / ours:>8.2f}" if ours else ""
        print(line)


if __name__ == "__main__":
    main()
