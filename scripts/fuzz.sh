#!/usr/bin/env bash
# Builds the libFuzzer targets of tests/fuzz in the checked tree (clang,
# address and undefined-behaviour sanitizers on; see checked_tree.sh),
# writes their seed corpora, and runs each for a bounded time.
# scripts/test.sh runs each for a few seconds.
#
#   scripts/fuzz.sh [seconds per target, default 60] [target...]
#
# Each target's corpus grows in build/fuzz/corpus/<target>; inputs that fail
# land in build/fuzz/findings/<target>. The summary prints each target's
# executions and whether it found anything.
set -euo pipefail
cd "$(dirname "$0")/.."
SECONDS_PER_TARGET=${1:-60}
shift || true
source scripts/checked_tree.sh
BUILD=build/fuzz
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for f in tests/fuzz/*_fuzz.cc tests/fuzz/engine/*_fuzz.cc; do targets+=("$(basename "$f" .cc)"); done
fi
TARGETS="${targets[*]}" bash scripts/build.sh "$CHECKED_TREE" "${CHECKED_OPTIONS[@]}"
python3 tests/fuzz/make_corpus.py "$BUILD/seeds"

summary=()
status=0
for t in "${targets[@]}"; do
  corpus="$BUILD/corpus/$t"
  findings="$BUILD/findings/$t"
  mkdir -p "$corpus" "$findings"
  log="$BUILD/$t.log"
  echo "== $t (${SECONDS_PER_TARGET} s)"
  if ASAN_OPTIONS=allocator_may_return_null=0:detect_leaks=1 \
    LSAN_OPTIONS=suppressions="$PWD/scripts/lsan.supp" \
    "$CHECKED_TREE/tests/fuzz/$t" "$corpus" "$BUILD/seeds/$t" -max_total_time="$SECONDS_PER_TARGET" \
      -rss_limit_mb=2048 -malloc_limit_mb=2048 -timeout=10 -artifact_prefix="$findings/" \
      -print_final_stats=1 >"$log" 2>&1; then
    result="no finding"
  else
    result="FINDING (see $log and $findings)"
    status=1
  fi
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo "?")
  summary+=("$t: $runs executions, $result")
done
echo "== summary"
printf '%s\n' "${summary[@]}"
exit $status
