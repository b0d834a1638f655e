"""ruvo.search.rrf_fuse against a plain Python reciprocal-rank fusion: 10 lists
of 10k (id, score) tuples over 50k distinct ids, k = 60, the best 20 kept.

Both take the same Python lists; the results are checked equal. Best of
several runs; the ratio is Python time / ruvo time (> 1: ruvo faster).

    PYTHONPATH=<build>/src/python python bench/python/rrf_bench.py
"""

import argparse
import random

import ruvo
from timing import median_of


def python_rrf(sets, k=60, limit=20):
    scores = {}
    for ranked in sets:
        for position, (item_id, _) in enumerate(ranked):
            scores[item_id] = scores.get(item_id, 0.0) + 1.0 / ((position + k) + 1.0)
    best = sorted(scores.items(), key=lambda e: -e[1])[:limit]
    return [{"id": i, "score": s} for i, s in best]


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--lists", type=int, default=10)
    parser.add_argument("--items", type=int, default=10_000)
    parser.add_argument("--ids", type=int, default=50_000)
    parser.add_argument("--repeats", type=int, default=5)
    args = parser.parse_args()

    rng = random.Random(7)
    sets = [[(i, 1.0 - p / args.items) for p, i in enumerate(rng.sample(range(args.ids),
                                                                      args.items))]
            for _ in range(args.lists)]
    print(f"{args.lists} lists of {args.items} items, median CPU time of {args.repeats} runs")
    ours_t, ours = median_of(args.repeats, lambda: ruvo.search.rrf_fuse(sets, k=60, limit=20))
    theirs_t, theirs = median_of(args.repeats, lambda: python_rrf(sets))
    assert [e["score"] for e in ours] == [e["score"] for e in theirs]
    print(f"{'':16}{'ms':>10}{'vs ruvo':>10}")
    print(f"{'ruvo':16}{ours_t * 1e3:>10.2f}{1.0:>9.2f}x")
    print(f"{'plain Python':16}{theirs_t * 1e3:>10.2f}{theirs_t / ours_t:>9.2f}x")


if __name__ == "__main__":
    main()
