"""Differential run of ruvo against sqlite3 over generated graphs, queries
and writes.

    python3 tests/differential/run.py --seconds N --seed S [--jobs J] [--metamorphic M]

runs seeds S, S+1, ... for about N seconds; --seeds A,B,C runs the listed
seeds; each seed also runs M checks of the engine against itself
(metamorphic.py, 30 by default), whose cases carry the tag oracle_<name>.
Each seed runs in a child process, so that a crash or a hang of the
engine is reported with the statement that caused it. Exits 1 when a case
fails whose shape is not in the table of known failures (known.py)."""

import argparse
import collections
import json
import os
import pathlib
import subprocess
import sys
import time

HERE = pathlib.Path(__file__).resolve().parent
SEED_TIMEOUT = 120


def worker(seed, n_queries, n_metamorphic):
    sys.path.insert(0, str(HERE))
    from harness import run_seed

    def report(event):
        print(json.dumps(event), flush=True)
    run_seed(seed, report, n_queries=n_queries, n_metamorphic=n_metamorphic)
    print(json.dumps({"done": seed}), flush=True)


class Seed:
    """A child process running one seed."""

    def __init__(self, seed, n_queries, n_metamorphic):
        self.seed = seed
        self.started = time.monotonic()
        self.proc = subprocess.Popen(
            [sys.executable, __file__, "--worker", str(seed), "--queries", str(n_queries),
             "--metamorphic", str(n_metamorphic)],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)

    def finish(self):
        """The case records of the seed, a crash or hang as a failing case."""
        try:
            out, err = self.proc.communicate(timeout=max(1, SEED_TIMEOUT - (time.monotonic() - self.started)))
            ending = None
        except subprocess.TimeoutExpired:
            self.proc.kill()
            out, err = self.proc.communicate()
            ending = f"no answer after {SEED_TIMEOUT} s"
        cases, last, done = [], None, False
        for line in out.splitlines():
            event = json.loads(line)
            if "start" in event:
                last = event["start"]
            elif "done" in event:
                done = True
            else:
                cases.append(event)
        if not done:
            ending = ending or f"the process ended with {self.proc.returncode}: {err.strip()[-400:]}"
            from known import known_reason
            tags = {"crash"}
            cases.append({"seed": self.seed, "kind": "crash", "tags": sorted(tags), "cypher": last or "",
                          "sql": "", "detail": ending, "known": known_reason(tags)})
        return cases


def run_seeds(seeds, jobs=2, n_queries=60, deadline=None, n_metamorphic=0):
    """Runs the seeds (an iterable, possibly endless) on `jobs` processes
    until they or the deadline (a time.monotonic value) run out."""
    sys.path.insert(0, str(HERE))
    seeds = iter(seeds)
    running, cases = [], []
    while True:
        while len(running) < jobs and (deadline is None or time.monotonic() < deadline):
            seed = next(seeds, None)
            if seed is None:
                break
            running.append(Seed(seed, n_queries, n_metamorphic))
        if not running:
            return cases
        first = running.pop(0)
        cases += first.finish()


def summary(cases, out=None):
    """Prints each failure, the coverage per tag and the failures per shape
    (to standard output by default); returns the unexpected failures."""
    out = out or sys.stdout
    from known import KNOWN
    unexpected = [c for c in cases if c["detail"] and not c["known"]]
    known = [c for c in cases if c["detail"] and c["known"]]
    for c in unexpected:
        print(f"FAIL seed {c['seed']} [{', '.join(c['tags'])}]\n  statement: {c['cypher']}\n"
              f"  sql: {c['sql']}\n  {c['detail']}", file=out)
    coverage, failing = collections.Counter(), collections.Counter()
    for c in cases:
        coverage.update(c["tags"])
        if c["detail"]:
            failing.update(c["tags"])
    print("coverage (cases per shape tag; failing in brackets):", file=out)
    for tag in sorted(coverage):
        print(f"  {tag:26} {coverage[tag]:6}  [{failing[tag]}]", file=out)
    reasons = collections.Counter(c["known"] for c in known)
    for reason, count in sorted(reasons.items()):
        print(f"known failure x{count}: {reason}", file=out)
    quiet = set(KNOWN.values()) - set(reasons)
    for reason in sorted(quiet):
        print(f"known failure not seen in this run: {reason}", file=out)
    print(f"{len(cases)} cases, {len(known)} known failures, {len(unexpected)} unexpected failures",
          file=out)
    return unexpected


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--seconds", type=float, default=60)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--seeds", default="")
    parser.add_argument("--jobs", type=int, default=min(2, os.cpu_count() or 1))
    parser.add_argument("--queries", type=int, default=60)
    parser.add_argument("--metamorphic", type=int, default=30,
                        help="checks of the engine against itself per seed")
    parser.add_argument("--worker", type=int, default=None)
    parser.add_argument("--json", default="", help="also write every case record to this file")
    args = parser.parse_args()
    if args.worker is not None:
        worker(args.worker, args.queries, args.metamorphic)
        return 0
    if args.seeds:
        seeds, deadline = [int(s) for s in args.seeds.split(",")], None
    else:
        seeds = iter(lambda counter=[args.seed - 1]: counter.__setitem__(0, counter[0] + 1) or counter[0],
                     None)
        deadline = time.monotonic() + args.seconds
    cases = run_seeds(seeds, args.jobs, args.queries, deadline, args.metamorphic)
    if args.json:
        pathlib.Path(args.json).write_text(json.dumps(cases, indent=1))
    return 1 if summary(cases) else 0


if __name__ == "__main__":
    sys.exit(main())
