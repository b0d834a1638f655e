"""Model-based isolation run: random interleavings of two or three
connections on one database, each statement's answer checked against a
model of read committed (model.py), the database reopened and read back
after every case.

    python3 tests/isolation/run.py --seconds N [--seed S] [--steps K]

runs seeds S, S+1, ... for about N seconds (--seeds A,B,C runs the listed
ones) and prints each mismatch with the statements before it. --fault
plants a fault in the model (dirty_read, lost_insert): the run must then
find mismatches. Exits 1 when a case fails (0 under --fault when one
does)."""

import argparse
import itertools
import pathlib
import sys
import tempfile
import time

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

from model import FAULTS, Mismatch, run_case  # noqa: E402


def run_seeds(seeds, steps, fault=None, deadline=None, out=print):
    """Runs the seeds until they or the deadline run out; returns (cases,
    statements, roads, failures)."""
    cases = statements = 0
    roads, failures = set(), []
    for seed in seeds:
        if deadline is not None and time.monotonic() >= deadline:
            break
        with tempfile.TemporaryDirectory() as folder:
            try:
                taken, ran = run_case(seed, str(pathlib.Path(folder) / "db"), steps, fault)
                roads |= taken
                statements += ran
            except Mismatch as m:
                failures.append((seed, str(m)))
                out(str(m))
        cases += 1
    return cases, statements, roads, failures


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--seconds", type=float, default=60)
    parser.add_argument("--seed", type=int, default=int(time.time()) % 1000000 * 1000)
    parser.add_argument("--seeds", type=str, default=None)
    parser.add_argument("--steps", type=int, default=80)
    parser.add_argument("--fault", choices=FAULTS, default=None)
    args = parser.parse_args()
    if args.seeds:
        seeds, deadline = [int(s) for s in args.seeds.split(",")], None
    else:
        seeds = itertools.count(args.seed)
        deadline = time.monotonic() + args.seconds
    cases, statements, roads, failures = run_seeds(seeds, args.steps, args.fault, deadline)
    print(f"{cases} cases, {statements} statements, {len(failures)} failing"
          f" (first seed {args.seed if not args.seeds else args.seeds})")
    print("roads: " + ", ".join(sorted(roads)))
    if args.fault:
        sys.exit(0 if failures else 1)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
