"""Timing shared by the Python benchmarks. Comparisons report CPU-time
medians: process CPU time for the Python side (every thread of the process
counted), Google Benchmark's cpu_time for the C++ side."""

import argparse
import json
import os
import statistics
import subprocess
import time


def timed(call):
    """(seconds, result) of one call."""
    start = time.perf_counter()
    result = call()
    return time.perf_counter() - start, result


def interleaved(rounds, calls, cpu=False):
    """{name: (median seconds, last result)} of the calls of a dict run in
    turn, one after another, `rounds` times (so that a busy spell of the
    machine falls on every side alike). Each round starts one side further
    on, so that no side always runs first, after another side's run has
    filled the caches with its own data. With `cpu`, seconds are the process
    CPU time of each call rather than wall time."""
    clock = cpu_timed if cpu else timed
    seconds = {name: [] for name in calls}
    results = {}
    for r in range(rounds):
        for name in rotated(list(calls), r):
            s, results[name] = clock(calls[name])
            seconds[name].append(s)
    return {name: (statistics.median(seconds[name]), results[name]) for name in calls}


def rotated(names, r):
    """The names, starting at the r-th (modulo their count)."""
    k = r % len(names)
    return names[k:] + names[:k]


def cpu_timed(call):
    """(CPU seconds of the process, result) of one call."""
    start = time.process_time()
    result = call()
    return time.process_time() - start, result


def median_of(repeats, call):
    """(median CPU seconds, last result) of `repeats` calls."""
    seconds = []
    result = None
    for _ in range(repeats):
        s, result = cpu_timed(call)
        seconds.append(s)
    return statistics.median(seconds), result


class RuvoServer:
    """A C++ benchmark binary in its --serve mode (bench::serve): one work
    name a line, answered with the process CPU time of one run and the rows
    it produced."""

    def __init__(self, binary):
        self.process = subprocess.Popen([binary, "--serve"], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, text=True)

    def run(self, work):
        """(CPU ms, rows) of one run of `work`."""
        self.process.stdin.write(work + "\n")
        self.process.stdin.flush()
        ms, rows = self.process.stdout.readline().split()
        return float(ms), int(rows)

    def close(self):
        self.process.stdin.close()
        self.process.wait()


def google_benchmark_runs(binary, repeats, env=None):
    """Every repetition of every benchmark of a Google Benchmark binary, as
    its JSON record (runs that report an error are left out)."""
    out = subprocess.run(
        [binary, "--benchmark_format=json", "--benchmark_min_time=0.1",
         f"--benchmark_repetitions={repeats}"],
        env={**os.environ, **(env or {})}, check=True, capture_output=True, text=True)
    return [b for b in json.loads(out.stdout)["benchmarks"]
            if b.get("run_type") == "iteration" and not b.get("error_occurred")]


def cpu_ms(run):
    """The CPU time of one benchmark record, in ms."""
    scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}
    return run["cpu_time"] * scale[run["time_unit"]]


def google_benchmark_median_ms(binary, repeats, env):
    """The median CPU time of `repeats` runs of each benchmark of a Google
    Benchmark binary, in ms, keyed by run name."""
    runs = {}
    for b in google_benchmark_runs(binary, repeats, env):
        runs.setdefault(b["run_name"], []).append(cpu_ms(b))
    return {name: statistics.median(times) for name, times in runs.items()}


def bench_arguments(doc, default_binary):
    """The command line shared by the scripts that compare a C++ benchmark
    binary with a Python peer: --ruvo-bench and --repeats."""
    parser = argparse.ArgumentParser(description=doc.splitlines()[0])
    parser.add_argument("--ruvo-bench", default=default_binary)
    parser.add_argument("--repeats", type=int, default=5)
    return parser.parse_args()


def ruvo_median_ms(args, env=None):
    """google_benchmark_median_ms of the binary the arguments name, or an
    empty map (and a line saying so) when it is not built."""
    if os.path.exists(args.ruvo_bench):
        return google_benchmark_median_ms(args.ruvo_bench, args.repeats, env or {})
    print(f"({args.ruvo_bench} not built: peer figures only)")
    return {}
