#!/usr/bin/env bash
# Builds the wheel and installs it as users do: into a fresh virtual
# environment beside another pyarrow release of the series the module links,
# into a virtual environment over the interpreter's own pyarrow
# (--system-site-packages), and with --user beside that pyarrow; the README's
# example must run in each. Needs the package index and a few minutes, so the
# regular test run skips it.
set -euo pipefail
cd "$(dirname "$0")/.."
PYTHON=${PYTHON:-python3}
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-4}
RUVO_PACKAGING_TEST=1 "$PYTHON" -m pytest -q tests/python/test_packaging.py "$@"
