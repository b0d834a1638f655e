"""Planning latency: ruvo's plan_statement against DuckDB's PREPARE.

ruvo is measured by the C++ benchmark bench/cpp/planner_bench.cc: time per
plan of an already bound statement (parsing and binding excluded), for
typical queries over Person, City, KNOWS and LIVES_IN and for a comma pattern
of ten node parts tied by equalities. DuckDB is timed here preparing
equivalent SQL over tables of the same shape through its Python client
(PREPARE: parse, bind, plan and optimize, plus the client's call overhead,
so it does more than ruvo's step; there is no ratio goal). Each
side reports its median CPU time of --repeats runs, in microseconds per statement; the
ratio is DuckDB's time over ruvo's (> 1: ruvo ahead).

    pip install -r bench/requirements.txt
    python bench/python/planner_bench.py --ruvo-bench build/bench/bench/planner_bench
"""

import argparse
import os

import duckdb

from timing import median_of, google_benchmark_median_ms

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
DEFAULT_RUVO_BENCH = os.path.join(REPO, "build", "bench", "bench", "planner_bench")

SCHEMA = [
    "CREATE TABLE person(id BIGINT PRIMARY KEY, name VARCHAR, age BIGINT)",
    "CREATE TABLE city(id BIGINT PRIMARY KEY, name VARCHAR, population BIGINT)",
    "CREATE TABLE knows(src BIGINT, dst BIGINT, since BIGINT)",
    "CREATE TABLE lives_in(src BIGINT, dst BIGINT)",
]


def comma_pattern_sql(parts):
    tables = ", ".join(f"person p{i}" for i in range(parts))
    joins = " AND ".join(f"p{i - 1}.id = p{i}.age" for i in range(1, parts))
    return f"SELECT p{parts - 1}.name FROM {tables} WHERE {joins} AND p0.age > 30"


# The names of the C++ benchmark's workloads and their SQL.
WORKLOADS = {
    "scan_return": "SELECT a.name FROM person a",
    "extend_where_order_limit":
        "SELECT b.name FROM person a JOIN knows k ON k.src = a.id JOIN person b ON b.id = k.dst "
        "WHERE a.age > 1 ORDER BY b.name LIMIT 10",
    "cross_product": "SELECT a.*, b.* FROM person a, city b",
    "hash_join": "SELECT a.*, b.* FROM person a JOIN city b ON a.id = b.id",
    "with_count_where":
        "SELECT a.id FROM (SELECT a.id, count(*) AS c FROM person a GROUP BY a.id) a WHERE c > 1",
    "unwind_join":
        "SELECT n.* FROM (SELECT unnest([1, 2]) AS x) u JOIN person n ON n.age = u.x",
    "var_length":
        "WITH RECURSIVE r(src, dst, depth) AS (SELECT src, dst, 1 FROM knows UNION ALL "
        "SELECT r.src, k.dst, r.depth + 1 FROM r JOIN knows k ON k.src = r.dst WHERE r.depth < 3) "
        "SELECT b.* FROM r JOIN person b ON b.id = r.dst",
    "optional_match":
        "SELECT a.*, b.* FROM person a LEFT JOIN knows k ON k.src = a.id "
        "LEFT JOIN person b ON b.id = k.dst",
    "delete": "DELETE FROM person WHERE id = 1",
    "set": "UPDATE person SET age = 1",
    "return_only": "SELECT 1",
    "comma_10": comma_pattern_sql(10),
}


def duckdb_prepare_us(con, sql, calls, repeats):
    statement = "PREPARE q AS " + sql

    def run():
        for _ in range(calls):
            con.execute(statement)

    seconds, _ = median_of(repeats, run)
    return seconds / calls * 1e6


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--ruvo-bench", default=DEFAULT_RUVO_BENCH)
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("--calls", type=int, default=300)
    args = parser.parse_args()

    ruvo = {}
    if os.path.exists(args.ruvo_bench):
        best = google_benchmark_median_ms(args.ruvo_bench, args.repeats, {})
        ruvo = {name.split("/")[1]: ms * 1e3 for name, ms in best.items()}
    else:
        print(f"({args.ruvo_bench} not built: DuckDB figures only)")

    con = duckdb.connect(":memory:")
    for ddl in SCHEMA:
        con.execute(ddl)
    print(f"{'statement':<26}{'ruvo plan us':>14}{'duckdb prepare us':>20}{'ratio':>9}")
    for name, sql in WORKLOADS.items():
        theirs = duckdb_prepare_us(con, sql, args.calls, args.repeats)
        ours = ruvo.get(name)
        ours_text = f"{ours:14.2f}" if ours is not None else f"{'-':>14}"
        ratio = f"{theirs / ours:9.1f}" if ours else f"{'-':>9}"
        print(f"{name:<26}{ours_text}{theirs:20.2f}{ratio}")


if __name__ == "__main__":
    main()
