#!/usr/bin/env bash
# Installs every dependency, builds, and runs all tests: the C++ units (also
# under AddressSanitizer and UndefinedBehaviorSanitizer), the Python API, the
# differential test against sqlite3, the isolation test against a model of
# read committed, and a few seconds of each libFuzzer target.
set -euo pipefail
cd "$(dirname "$0")/.."
PYTHON=${PYTHON:-python3}
JOBS=${JOBS:-$(nproc)}

bash scripts/install-deps.sh

echo "== component order of the includes"
"$PYTHON" scripts/check_includes.py

echo "== build (release)"
# The release tree serves the Python module and the tests of the binding
# layer; every other C++ test runs in the checked tree below, so that no test
# is compiled twice. The checked tree carries the debug information a
# failure needs; this one is built without it, a tenth faster.
TARGETS="ruvo ruvo_python_tests ruvo_python_dialect_tests ruvo_python_runner_tests" \
  bash scripts/build.sh build/release -DRUVO_BUILD_TESTS=ON -DRUVO_BUILD_PYTHON=ON \
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -DNDEBUG"
echo "== build (sanitizers; the fuzz targets build in the same tree)"
source scripts/checked_tree.sh
bash scripts/build.sh "$CHECKED_TREE" "${CHECKED_OPTIONS[@]}"

status=0
echo "== C++ tests of the binding layer"
ctest --test-dir build/release --output-on-failure -j "$JOBS" -L python || status=1
echo "== C++ unit tests under sanitizers"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  LSAN_OPTIONS=suppressions="$PWD/scripts/lsan.supp" \
  ctest --test-dir "$CHECKED_TREE" --output-on-failure -j "$JOBS" || status=1
echo "== Python tests"
PYTHONPATH="$PWD/build/release/src/python" "$PYTHON" -m pytest -q tests/python || status=1
echo "== differential test against sqlite3 (fixed seeds, two processes, about two minutes)"
PYTHONPATH="$PWD/build/release/src/python" "$PYTHON" -m pytest -q -rx tests/differential || status=1
echo "== isolation against a model of read committed (fixed seeds, about a minute)"
PYTHONPATH="$PWD/build/release/src/python" "$PYTHON" -m pytest -q tests/isolation || status=1
echo "== fuzz targets (a short run of each, so that they keep building)"
JOBS="$JOBS" bash scripts/fuzz.sh "${FUZZ_SECONDS:-5}" || status=1
exit $status
