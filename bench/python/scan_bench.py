"""Node scan with a filter on an Int64 column: ruvo's query against DuckDB's
same query, side by side in one process.

One table of 1M rows (id_i = i, k_i = (i * 2654435761) mod 1000000,
scattered so that no stored group can be skipped) in both. ruvo runs
MATCH (t:T) WHERE t.k < c RETURN t.id, t.k through ruvo.Connection, DuckDB
SELECT id, k FROM t WHERE k < c; c = 10000 keeps 1% of the rows, c = 500000
keeps 50%. Rounds interleave the two sides; each side's figure is its median
process CPU time (see side_by_side.py). The ratio is DuckDB's time over
ruvo's (> 1: ruvo ahead); rows/s counts the rows scanned; the memory is
that of a child process loading the table and running the query once: its
peak, its size before loading ("empty") and with the table loaded. bench/cpp/scan_bench.cc times the plan
alone, without the connection.

    pip install -r bench/requirements.txt
    PYTHONPATH=build/bench/src/python python bench/python/scan_bench.py
"""

import tempfile

from side_by_side import SideBySide, arguments, load_note

ROWS = 1_000_000
ROWS_SQL = f"SELECT i AS id, (i * 2654435761) % 1000000 AS k FROM range({ROWS}) r(i)"
SCHEMA = "id INT64, k INT64, PRIMARY KEY(id)"

WORKLOADS = {"1% kept": 10000, "50% kept": 500000}


def main():
    args = arguments(__doc__)
    with tempfile.TemporaryDirectory() as folder:
        both = SideBySide(folder, ROWS_SQL, SCHEMA)
        print(f"scan + filter over {ROWS} rows, CPU-time medians of {args.rounds} interleaved "
              f"rounds; {load_note()}")
        print(f"{'':<28}{'ruvo MiB':^23}{'':<20}{'duckdb MiB':^23}")
        print(f"{'workload':<10}{'ruvo ms':>9}{'Mrows/s':>9}{'peak':>9}{'empty':>7}{'loaded':>7}"
              f"{'duckdb ms':>11}{'Mrows/s':>9}{'peak':>9}{'empty':>7}{'loaded':>7}{'ratio':>7}")
        for name, bound in WORKLOADS.items():
            ours_q = f"MATCH (t:T) WHERE t.k < {bound} RETURN t.id, t.k"
            theirs_q = f"SELECT id, k FROM t WHERE k < {bound}"
            kept = both.ruvo.execute(
                f"MATCH (t:T) WHERE t.k < {bound} RETURN count(*)").get_all()[0][0]
            assert kept == both.duck.sql(f"SELECT count(*) FROM t WHERE k < {bound}").fetchall()[0][0]
            ours, theirs = both.time(args.rounds, ours_q, theirs_q)
            peaks = {} if args.no_memory else both.peaks(ours_q, theirs_q)

            def memory(side):
                if side not in peaks:
                    return f"{'-':>22}"
                peak, base, loaded = peaks[side]
                return f"{peak:8.0f} {base:6.0f} {loaded:6.0f}"

            print(f"{name:<10}{ours * 1e3:9.2f}{ROWS / ours / 1e6:9.1f}{memory('ruvo')}"
                  f"{theirs * 1e3:11.2f}{ROWS / theirs / 1e6:9.1f}{memory('duckdb')}"
                  f"{theirs / ours:7.2f}")
        both.close()


if __name__ == "__main__":
    main()
