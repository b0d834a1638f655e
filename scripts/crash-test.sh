#!/usr/bin/env bash
# The long form of the crash test: a child committing transactions is
# killed with SIGKILL 200 times (or $1 times); each reopen is checked
# against the acknowledged commits.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build/rel}"
ninja -C "$build" -j4 ruvo_transaction_tests
RUVO_CRASH_KILLS="${1:-200}" "$build/src/transaction/ruvo_transaction_tests" \
  --gtest_filter='CrashTest.*'
