#!/usr/bin/env bash
# Installs every system and Python package that building and testing ruvo
# needs; with --bench, also what the benchmarks need. Idempotent: when
# everything is present it only checks and returns.
set -euo pipefail
cd "$(dirname "$0")/.."
BENCH=0
if [ "${1:-}" = "--bench" ]; then BENCH=1; fi

APT_PACKAGES=(
  build-essential pkg-config
  libxapian-dev libre2-dev libtbb-dev libssl-dev zlib1g-dev uuid-dev libicu-dev
  libgtest-dev libgmock-dev libbenchmark-dev ninja-build ccache
  # the checked tree and the libFuzzer targets build with clang and its
  # runtime; the sanitizers' reports name functions with llvm-symbolizer
  clang-16 libclang-rt-16-dev llvm-16
)
if ((BENCH)); then
  APT_PACKAGES+=(libsimdjson-dev libsqlite3-dev libabsl-dev)
fi

missing=()
for pkg in "${APT_PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$pkg")
  fi
done
if ((${#missing[@]})); then
  echo "install-deps: installing ${missing[*]}"
  SUDO=""
  if [ "$(id -u)" != 0 ]; then SUDO=sudo; fi
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

PYTHON=${PYTHON:-python3}
# Pinned requirements that are already satisfied make pip return at once.
"$PYTHON" -m pip install -q --disable-pip-version-check --root-user-action=ignore \
  -r requirements-dev.txt
if ((BENCH)); then
  "$PYTHON" -m pip install -q --disable-pip-version-check --root-user-action=ignore \
    -r bench/requirements.txt
fi
