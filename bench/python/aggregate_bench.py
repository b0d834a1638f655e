"""GROUP BY aggregation: ruvo's queries against DuckDB's same queries, side
by side in one process, at several table sizes.

One table of n rows in both: x_i = i mod 1000, the group columns g10,
g1k with g_i = (i * 2654435761) mod groups for 10 and 1k groups, and sparse
values s_i = ((i * 2654435761) mod 1000003) * 1000000007 (about a million
values, spread far apart). ruvo runs MATCH (t:T) RETURN t.g, count(*),
avg(t.x) (and sum) through ruvo.Connection, DuckDB SELECT g, count(*),
avg(x) FROM t GROUP BY g; and COUNT(DISTINCT g1k) and COUNT(DISTINCT s) on
both. Rounds interleave the two sides; each side's
figure is its median time (wall or process CPU, see side_by_side.py), the
ratio DuckDB's time over ruvo's (> 1: ruvo ahead). Both answers are checked
to agree first. bench/cpp/aggregate_bench.cc times the Aggregate operator
alone.

    pip install -r bench/requirements.txt
    PYTHONPATH=build/bench/src/python taskset -c 4,5 python bench/python/aggregate_bench.py
"""

import tempfile

from side_by_side import SideBySide, arguments, load_note, print_sizes, size_list

SIZES = (200_000, 1_000_000, 2_000_000)
GROUPS = {"g10": 10, "g1k": 1000}
SCHEMA = ("id INT64, x INT64, " + ", ".join(f"{g} INT64" for g in GROUPS)
          + ", s INT64, PRIMARY KEY(id)")

# name: (ruvo query, DuckDB query)
WORKLOADS = {
    f"count+avg, {n} groups": (f"MATCH (t:T) RETURN t.{g}, count(*), avg(t.x)",
                               f"SELECT {g}, count(*), avg(x) FROM t GROUP BY {g}")
    for g, n in GROUPS.items()
}
WORKLOADS["count+sum, 1000 groups"] = ("MATCH (t:T) RETURN t.g1k, count(*), sum(t.x)",
                                       "SELECT g1k, count(*), sum(x) FROM t GROUP BY g1k")
WORKLOADS["count(DISTINCT), 1000 values"] = ("MATCH (t:T) RETURN count(DISTINCT t.g1k)",
                                             "SELECT count(DISTINCT g1k) FROM t")
WORKLOADS["count(DISTINCT), sparse values"] = ("MATCH (t:T) RETURN count(DISTINCT t.s)",
                                               "SELECT count(DISTINCT s) FROM t")


def rows_sql(n):
    return ("SELECT i AS id, i % 1000 AS x, "
            + ", ".join(f"(i * 2654435761) % {k} AS {g}" for g, k in GROUPS.items())
            + ", (i * 2654435761) % 1000003 * 1000000007 AS s"
            + f" FROM range({n}) r(i)")


def same_answers(both, ours, theirs):
    """Both sides give the same rows (in any order; averages to 1e-9)."""
    def rows(result):
        return sorted(tuple(round(float(v), 9) for v in row) for row in result)
    return rows(both.ruvo.execute(ours).get_all()) == rows(both.duck.sql(theirs).fetchall())


def main():
    args = arguments(__doc__, SIZES)
    sizes = size_list(args)
    figures = {}
    for n in sizes:
        with tempfile.TemporaryDirectory() as folder:
            both = SideBySide(folder, rows_sql(n), SCHEMA)
            for name, (ours_q, theirs_q) in WORKLOADS.items():
                assert same_answers(both, ours_q, theirs_q), name
                figures.setdefault(name, {})[n] = both.clocks(args.rounds, ours_q, theirs_q)
                if args.memory:
                    peaks = both.peaks(ours_q, theirs_q)
                    print(f"{n:>9} {name:<30} peak MiB ruvo {peaks['ruvo'][0]:.0f}, "
                          f"duckdb {peaks['duckdb'][0]:.0f}")
            both.close()
    print_sizes(f"aggregation, medians of {args.rounds} interleaved rounds; {load_note()}",
                sizes, figures, args.clock)


if __name__ == "__main__":
    main()
