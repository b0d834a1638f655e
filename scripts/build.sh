#!/usr/bin/env bash
# build.sh <dir> [cmake options...]: configures and builds a tree. The tree is
# configured when it is new and configured afresh whenever the options differ
# from those it was configured with; otherwise it is only built. TARGETS, when
# set, names the targets to build instead of all of them; JOBS, when set,
# bounds the parallel compile jobs.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=$1; shift
options=(-G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
         -DPython_EXECUTABLE="$(command -v "${PYTHON:-python3}")" "$@")
stamp="$dir/.ruvo-configure-options"
wanted=$(printf '%s\n' "${options[@]}")
if [ ! -f "$dir/build.ninja" ] || [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$wanted" ]; then
  fresh=()
  [ -f "$dir/CMakeCache.txt" ] && fresh=(--fresh)
  cmake "${fresh[@]}" -S . -B "$dir" "${options[@]}" >/dev/null
  printf '%s\n' "$wanted" > "$stamp"
fi
cmake --build "$dir" ${JOBS:+-j "$JOBS"} ${TARGETS:+--target $TARGETS}
