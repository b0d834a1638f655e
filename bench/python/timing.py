"""Wall-clock timing shared by the Python benchmarks."""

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


def interleaved(rounds, calls):
    """{name: (median seconds, last result)} of the calls of a dict run in
    turn, one after another, `rounds` times (so that a busy spell of the
    machine falls on every side alike)."""
    seconds = {name: [] for name in calls}
    results = {}
    for _ in range(rounds):
        for name, call in calls.items():
            s, results[name] = timed(call)
            seconds[name].append(s)
    return {name: (statistics.median(seconds[name]), results[name]) for name in calls}


def best_of(repeats, call):
    """(fastest seconds, last result) of `repeats` calls."""
    best = float("inf")
    result = None
    for _ in range(repeats):
        seconds, result = timed(call)
        best = min(best, seconds)
    return best, result


def google_benchmark_best_ms(binary, repeats, env):
    """The best of `repeats` runs of each benchmark of a Google Benchmark
    binary, in ms, keyed by run name (runs that report an error are left out)."""
    out = subprocess.run(
        [binary, "--benchmark_format=json", "--benchmark_min_time=0.1",
         f"--benchmark_repetitions={repeats}"],
        env={**os.environ, **env}, check=True, capture_output=True, text=True)
    scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}
    best = {}
    for b in json.loads(out.stdout)["benchmarks"]:
        if b.get("run_type") != "iteration" or b.get("error_occurred"):
            continue
        name = b["run_name"]
        best[name] = min(best.get(name, float("inf")), b["real_time"] * scale[b["time_unit"]])
    return best
