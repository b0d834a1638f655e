"""Timing shared by the Python benchmarks. Comparisons report CPU-time
medians: process CPU time for the Python side (every thread of the process
counted), Google Benchmark's cpu_time for the C++ side."""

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


def google_benchmark_median_ms(binary, repeats, env):
    """The median CPU time of `repeats` runs of each benchmark of a Google
    Benchmark binary, in ms, keyed by run name (runs that report an error are
    left out)."""
    out = subprocess.run(
        [binary, "--benchmark_format=json", "--benchmark_min_time=0.1",
         f"--benchmark_repetitions={repeats}"],
        env={**os.environ, **env}, check=True, capture_output=True, text=True)
    scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}
    runs = {}
    for b in json.loads(out.stdout)["benchmarks"]:
        if b.get("run_type") != "iteration" or b.get("error_occurred"):
            continue
        runs.setdefault(b["run_name"], []).append(b["cpu_time"] * scale[b["time_unit"]])
    return {name: statistics.median(times) for name, times in runs.items()}
