"""Node scan with a filter on an Int64 column: ruvo's query against DuckDB's
same query, side by side in one process, at several table sizes.

One table of n rows (id_i = i, k_i = (i * 2654435761) mod n, scattered so
that no stored group can be skipped) in both. ruvo runs
MATCH (t:T) WHERE t.k < c RETURN t.id, t.k through ruvo.Connection, DuckDB
SELECT id, k FROM t WHERE k < c; c = n / 100 keeps 1% of the rows; and the
count of MATCH (t:T) WHERE t.k > c RETURN count(*) with c = n / 2. Rounds
interleave the two sides; each side's figure is its median time (wall or
process CPU, see side_by_side.py). The ratio is DuckDB's time over ruvo's
(> 1: ruvo ahead). --memory adds the peak memory of a child process loading
the table and running each query once. bench/cpp/scan_bench.cc times the
plan alone, without the connection.

    pip install -r bench/requirements.txt
    PYTHONPATH=build/bench/src/python taskset -c 4,5 python bench/python/scan_bench.py
"""

import tempfile

from side_by_side import SideBySide, arguments, load_note, print_sizes, size_list

SIZES = (200_000, 1_000_000, 2_000_000)
SCHEMA = "id INT64, k INT64, PRIMARY KEY(id)"


def rows_sql(n):
    return f"SELECT i AS id, (i * 2654435761) % {n} AS k FROM range({n}) r(i)"


def workloads(n):
    """name: (ruvo query, DuckDB query)."""
    return {
        "count(*), 50% kept": (f"MATCH (t:T) WHERE t.k > {n // 2} RETURN count(*)",
                               f"SELECT count(*) FROM t WHERE k > {n // 2}"),
        "id, k of 1% kept": (f"MATCH (t:T) WHERE t.k < {n // 100} RETURN t.id, t.k",
                             f"SELECT id, k FROM t WHERE k < {n // 100}"),
    }


def main():
    args = arguments(__doc__, SIZES)
    sizes = size_list(args)
    figures = {}
    peaks = []
    for n in sizes:
        with tempfile.TemporaryDirectory() as folder:
            both = SideBySide(folder, rows_sql(n), SCHEMA)
            for name, (ours_q, theirs_q) in workloads(n).items():
                bound = n // 2 if "count" in name else n // 100
                op = ">" if "count" in name else "<"
                kept = both.ruvo.execute(
                    f"MATCH (t:T) WHERE t.k {op} {bound} RETURN count(*)").get_all()[0][0]
                assert kept == both.duck.sql(
                    f"SELECT count(*) FROM t WHERE k {op} {bound}").fetchall()[0][0], name
                figures.setdefault(name, {})[n] = both.clocks(args.rounds, ours_q, theirs_q)
                if args.memory:
                    peaks.append((n, name, both.peaks(ours_q, theirs_q)))
            both.close()
    print_sizes(f"scan + filter, medians of {args.rounds} interleaved rounds; {load_note()}",
                sizes, figures, args.clock)
    for n, name, peak in peaks:
        print(f"{n:>9} {name:<24} peak MiB ruvo {peak['ruvo'][0]:.0f} "
              f"(empty {peak['ruvo'][1]:.0f}, loaded {peak['ruvo'][2]:.0f}), duckdb "
              f"{peak['duckdb'][0]:.0f} (empty {peak['duckdb'][1]:.0f}, loaded {peak['duckdb'][2]:.0f})")


if __name__ == "__main__":
    main()
