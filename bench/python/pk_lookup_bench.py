"""Primary-key lookups from Python: ruvo's Connection.execute running
MATCH (n:T {id: $k}) RETURN n.x beside Python's sqlite3 running
SELECT x FROM t WHERE id=? with a bound parameter, on the same 100k rows
and the same 10k keys. Rounds are interleaved (each side once per round);
each side reports its median process CPU time per round; the ratio is
sqlite3's time / ruvo's (> 1: ruvo ahead). The answers are checked to agree.

The parameter travels as a value, so every lookup after the first runs on
the connection's kept plan (a key-index scan taking the key): the hit rate
printed is the connection's own count of statements that ran on a kept
plan over all statements of the ruvo side.

    PYTHONPATH=<build>/src/python python bench/python/pk_lookup_bench.py
"""

import argparse
import os
import random
import sqlite3
import statistics
import sys
import tempfile

import ruvo
from timing import cpu_timed

def load_ruvo(connection, rows):
    connection.query("CREATE NODE TABLE T(id INT64, x INT64, PRIMARY KEY(id))")
    batch = 1000
    for start in range(0, rows, batch):
        connection.execute("UNWIND range($a, $b) AS i CREATE (:T {id: i, x: i * 2})",
                           {"a": start, "b": min(start + batch, rows) - 1})


def load_sqlite(connection, rows):
    connection.execute("CREATE TABLE t(id INTEGER PRIMARY KEY, x INTEGER)")
    connection.executemany("INSERT INTO t VALUES (?, ?)", ((i, i * 2) for i in range(rows)))
    connection.commit()


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--rows", type=int, default=100_000)
    parser.add_argument("--lookups", type=int, default=10_000)
    parser.add_argument("--rounds", type=int, default=5)
    args = parser.parse_args()

    rng = random.Random(7)
    keys = [rng.randrange(args.rows) for _ in range(args.lookups)]

    with tempfile.TemporaryDirectory() as folder:
        db = ruvo.Database(os.path.join(folder, "ruvo"))
        connection = ruvo.Connection(db)
        try:
            load_ruvo(connection, args.rows)
        except RuntimeError as error:
            print(f"pk lookups: ruvo cannot load the table yet ({error}); "
                  "nothing to compare until the schema and write statements run")
            db.close()
            return 0
        lite = sqlite3.connect(os.path.join(folder, "lite.db"))
        load_sqlite(lite, args.rows)

        def ruvo_side():
            return [connection.execute("MATCH (n:T {id: $k}) RETURN n.x", {"k": k}).get_all()[0][0]
                    for k in keys]

        def sqlite_side():
            return [lite.execute("SELECT x FROM t WHERE id=?", (k,)).fetchone()[0] for k in keys]

        planned_before, reused_before = connection._plan_counts()
        seconds = {"ruvo": [], "sqlite3": []}
        answers = {}
        for _ in range(args.rounds):
            for name, side in (("ruvo", ruvo_side), ("sqlite3", sqlite_side)):
                s, answers[name] = cpu_timed(side)
                seconds[name].append(s)
        assert answers["ruvo"] == answers["sqlite3"] == [2 * k for k in keys]
        ruvo_s = statistics.median(seconds["ruvo"])
        lite_s = statistics.median(seconds["sqlite3"])
        planned, reused = connection._plan_counts()
        planned -= planned_before
        reused -= reused_before
        hit_rate = reused / (planned + reused)
        print(f"pk lookups: {args.lookups} over {args.rows} rows, median CPU of {args.rounds} "
              f"rounds")
        print(f"  ruvo    {ruvo_s * 1e6 / args.lookups:9.1f} us/lookup")
        print(f"  sqlite3 {lite_s * 1e6 / args.lookups:9.1f} us/lookup")
        print(f"  ratio (sqlite3 / ruvo) {lite_s / ruvo_s:.3f}")
        print(f"  plan-cache hit rate {hit_rate:.1%}")
        lite.close()
        db.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
