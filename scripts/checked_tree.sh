# Sourced by test.sh and fuzz.sh: the checked tree. Clang builds the engine
# once with the address and undefined-behaviour sanitizers and the fuzzers'
# coverage, and both the C++ tests and the libFuzzer targets link it.
CLANG=${CLANG:-clang++-16}
CHECKED_TREE=build/sanitize
CHECKED_OPTIONS=(-DCMAKE_CXX_COMPILER="$CLANG" -DRUVO_BUILD_TESTS=ON -DRUVO_BUILD_PYTHON=OFF
                 -DRUVO_SANITIZE=ON -DRUVO_BUILD_FUZZ=ON)
if ! command -v "$CLANG" >/dev/null; then
  echo "$CLANG not found (Debian: apt-get install clang-16 libclang-rt-16-dev llvm-16)" >&2
  exit 1
fi
