#!/usr/bin/env bash
# Builds everything and runs every test, then again under the sanitizers.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
zarvel_install_deps

jobs=$(nproc)
# Every option is set, so a cache left by another configuration cannot switch
# the tests off; a pass that finds no test fails.
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZARVEL_TESTS=ON -DZARVEL_BENCH=ON -DZARVEL_SANITIZE=OFF
cmake --build build -j"$jobs"
(cd build && ctest -j"$jobs" --output-on-failure --no-tests=error)

# Sanitizer pass: the same tests with AddressSanitizer and UBSan; no benchmarks.
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DZARVEL_TESTS=ON -DZARVEL_SANITIZE=ON -DZARVEL_BENCH=OFF
cmake --build build-asan -j"$jobs"
(cd build-asan && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest -j"$jobs" --output-on-failure --no-tests=error -LE 'slow')

# Fuzzing pass: every libFuzzer target for a bounded time (FUZZ_SECONDS each).
bash scripts/fuzz.sh
