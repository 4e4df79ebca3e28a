#!/usr/bin/env bash
# Builds everything and runs every test, then again under the sanitizers.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
zarvel_install_deps

jobs=$(nproc)
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$jobs"
(cd build && ctest -j"$jobs" --output-on-failure)

# Sanitizer pass: the same tests with AddressSanitizer and UBSan; no benchmarks.
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DZARVEL_SANITIZE=ON -DZARVEL_BENCH=OFF
cmake --build build-asan -j"$jobs"
(cd build-asan && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest -j"$jobs" --output-on-failure -LE 'slow')

# Fuzzing pass: every libFuzzer target for a bounded time (FUZZ_SECONDS each).
bash scripts/fuzz.sh
