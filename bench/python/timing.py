"""Wall-clock timing shared by the Python benchmarks."""

import time


def timed(call):
    """(seconds, result) of one call."""
    start = time.perf_counter()
    result = call()
    return time.perf_counter() - start, result


def best_of(repeats, call):
    """(fastest seconds, last result) of `repeats` calls."""
    best = float("inf")
    result = None
    for _ in range(repeats):
        seconds, result = timed(call)
        best = min(best, seconds)
    return best, result
