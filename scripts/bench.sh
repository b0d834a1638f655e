#!/usr/bin/env bash
# Builds and runs every benchmark: the C++ micro-benchmarks under bench/cpp and
# the Python comparisons against peer packages under bench/python.
set -euo pipefail
cd "$(dirname "$0")/.."
PYTHON=${PYTHON:-python3}
bash scripts/install-deps.sh --bench
bash scripts/build.sh build/bench -DCMAKE_BUILD_TYPE=Release -DRUVO_BUILD_TESTS=OFF \
  -DRUVO_BUILD_PYTHON=ON -DRUVO_BUILD_BENCH=ON
shopt -s nullglob
for bin in build/bench/bench/*_bench; do
  # fts_bench reads the corpus bench/python/fts_bench.py writes; that script
  # runs it below, beside Xapian.
  [[ $(basename "$bin") == fts_bench ]] && continue
  echo "== $(basename "$bin")"
  "$bin" "$@"
done
for script in bench/python/*_bench.py; do
  echo "== $(basename "$script")"
  PYTHONPATH="$PWD/build/bench/src/python" "$PYTHON" "$script"
done
