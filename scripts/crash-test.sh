#!/usr/bin/env bash
# The long form of the crash tests: a child committing transactions is
# killed with SIGKILL 200 times (or $1 times); each reopen is checked
# against the acknowledged commits. Then a child writing a table with a
# full-text and a vector index is killed 40 times (or $2 times); after each
# reopen every index search equals the same condition over the rows.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build/rel}"
ninja -C "$build" -j4 ruvo_transaction_tests
RUVO_CRASH_KILLS="${1:-200}" "$build/src/transaction/ruvo_transaction_tests" \
  --gtest_filter='CrashTest.*'
ninja -C "$build" -j4 ruvo
RUVO_INDEX_CRASH_KILLS="${2:-40}" PYTHONPATH="$build/src/python" \
  python3 -m pytest -q -s "$root/tests/python/test_index_crash.py"
