"""ORDER BY and TOP K: ruvo's operators against DuckDB's same queries.

The first part runs whole statements side by side in one process at several
table sizes (--sizes): MATCH (t:T) RETURN t.k, t.id ORDER BY t.k LIMIT 10
beside SELECT k, id FROM t ORDER BY k LIMIT 10 (and the same on a Double
key), medians of interleaved rounds with growth exponents (see
side_by_side.py). The second part compares the operators alone:

ruvo is measured by the C++ benchmark bench/cpp/order_bench.cc: the ORDER BY
and TOP K operators over one in-memory chunk of rows (k, id) with
k_i = (i * 2654435761) mod 1000003 (Int64), k_i / 7 (Double) or 's' || k_i
(String). DuckDB runs the same queries here over a table of the same rows,
fetching the ordered result as an Arrow table (ruvo's operators emit Arrow
chunks); its figure also covers reading its own table. Each side reports its
best of --repeats runs; the ratio is DuckDB's time over ruvo's (> 1: ruvo
ahead).

    pip install -r bench/requirements.txt
    PYTHONPATH=build/bench/src/python taskset -c 4,5 \
        python bench/python/order_bench.py --ruvo-bench build/bench/bench/order_bench
"""

import argparse
import os
import tempfile

import duckdb

from side_by_side import SideBySide, load_note, print_sizes, size_list
from timing import median_of, ruvo_median_ms

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
DEFAULT_RUVO_BENCH = os.path.join(REPO, "build", "bench", "bench", "order_bench")

KEY = "(i * 2654435761) % 1000003"
TABLES = {
    "int64": f"SELECT {KEY} AS k, i AS id FROM range({{n}}) t(i)",
    "double": f"SELECT ({KEY}) / 7.0 AS k, i AS id FROM range({{n}}) t(i)",
    "string": f"SELECT 's' || CAST({KEY} AS VARCHAR) AS k, i AS id FROM range({{n}}) t(i)",
}

# C++ run name: (table, rows, query)
WORKLOADS = {
    "BM_TopK10_Int64_1M": ("int64", 1000000, "SELECT k, id FROM {t} ORDER BY k LIMIT 10"),
    "BM_OrderBy_Int64_1M": ("int64", 1000000, "SELECT k, id FROM {t} ORDER BY k"),
    "BM_OrderBy_Double_1M": ("double", 1000000, "SELECT k, id FROM {t} ORDER BY k"),
    "BM_OrderBy_String_1M": ("string", 1000000, "SELECT k, id FROM {t} ORDER BY k"),
    "BM_OrderBy_Int64_10000": ("int64", 10000, "SELECT k, id FROM {t} ORDER BY k"),
    "BM_OrderBy_Int64_10001": ("int64", 10001, "SELECT k, id FROM {t} ORDER BY k"),
}


SIZES = (200_000, 1_000_000, 2_000_000)
STATEMENTS = {
    "top 10 of 1 Int64 key": ("MATCH (t:T) RETURN t.k, t.id ORDER BY t.k LIMIT 10",
                              "SELECT k, id FROM t ORDER BY k LIMIT 10"),
    "top 10 of 1 Double key, desc": (
        "MATCH (t:T) RETURN t.d, t.id ORDER BY t.d DESC LIMIT 10",
        "SELECT d, id FROM t ORDER BY d DESC LIMIT 10"),
}


def statements(args):
    sizes = size_list(args)
    figures = {}
    for n in sizes:
        rows = f"SELECT i AS id, {KEY} AS k, ({KEY}) / 7.0 AS d FROM range({n}) t(i)"
        with tempfile.TemporaryDirectory() as folder:
            both = SideBySide(folder, rows, "id INT64, k INT64, d DOUBLE, PRIMARY KEY(id)")
            for name, (ours_q, theirs_q) in STATEMENTS.items():
                # keys only: rows of equal keys may come in either order
                mine = [r[0] for r in both.ruvo.execute(ours_q).get_all()]
                assert mine == [r[0] for r in both.duck.sql(theirs_q).fetchall()], name
                figures.setdefault(name, {})[n] = both.clocks(args.rounds, ours_q, theirs_q)
            both.close()
    print_sizes(f"ORDER BY ... LIMIT 10, medians of {args.rounds} interleaved rounds; "
                f"{load_note()}", sizes, figures, args.clock)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--ruvo-bench", default=DEFAULT_RUVO_BENCH)
    parser.add_argument("--repeats", type=int, default=5)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--sizes", default=",".join(str(n) for n in SIZES))
    parser.add_argument("--clock", choices=("wall", "cpu"), default="wall")
    args = parser.parse_args()
    statements(args)
    ruvo = ruvo_median_ms(args)

    con = duckdb.connect(":memory:")
    made = set()
    print(f"{'workload':<26}{'ruvo ms':>10}{'duckdb ms':>11}{'ratio':>8}")
    for name, (table, rows, query) in WORKLOADS.items():
        t = f"t_{table}_{rows}"
        if t not in made:
            con.execute(f"CREATE TABLE {t} AS " + TABLES[table].format(n=rows))
            made.add(t)
        sql = query.format(t=t)
        seconds, _ = median_of(args.repeats, lambda: con.sql(sql).to_arrow_table())
        theirs = seconds * 1e3
        ours = ruvo.get(name)
        ours_text = f"{ours:10.3f}" if ours is not None else f"{'-':>10}"
        ratio = f"{theirs / ours:8.2f}" if ours else f"{'-':>8}"
        print(f"{name:<26}{ours_text}{theirs:11.3f}{ratio}")


if __name__ == "__main__":
    main()
