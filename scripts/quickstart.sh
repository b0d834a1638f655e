#!/usr/bin/env bash
# Installs every dependency, builds and installs the `ruvo` module, and runs
# the quick example.
set -euo pipefail
cd "$(dirname "$0")/.."
PYTHON=${PYTHON:-python3}
bash scripts/install-deps.sh
"$PYTHON" -m pip install -q --disable-pip-version-check --root-user-action=ignore \
  --no-build-isolation .
"$PYTHON" examples/quickstart.py
