#!/usr/bin/env bash
# build.sh <dir> [cmake options...]: configures (once) and builds a tree.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=$1; shift
if [ ! -f "$dir/build.ninja" ]; then
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DPython_EXECUTABLE="$(command -v "${PYTHON:-python3}")" "$@" >/dev/null
fi
cmake --build "$dir"
