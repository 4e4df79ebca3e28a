#!/usr/bin/env bash
# Builds the libFuzzer targets with clang, AddressSanitizer and UBSan, and
# runs each for a bounded time from its seed corpus. A crash, leak, hang or
# memory blow-up fails the run and leaves the reproducer in
# build-fuzz/artifacts/<target>/.
#   FUZZ_SECONDS  time per target (default 30)
#   FUZZ_TARGETS  the targets to run (default: all that were built)
#   FUZZ_SEED     the mutation seed (default 1, so a run is repeatable; 0
#                 lets libFuzzer pick one)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
zarvel_install_deps

jobs=$(nproc)
seconds=${FUZZ_SECONDS:-30}
seed=${FUZZ_SEED:-1}
mkdir -p build-fuzz
log=build-fuzz/build.log
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZARVEL_FUZZ=ON > "$log" 2>&1 ||
  { tail -30 "$log"; exit 1; }
cmake --build build-fuzz -j"$jobs" --target fuzzers >> "$log" 2>&1 || { tail -40 "$log"; exit 1; }

targets=${FUZZ_TARGETS:-$(cd tests/fuzz/corpus && ls)}
failed=0
for target in $targets; do
  work=build-fuzz/corpus/$target
  artifacts=build-fuzz/artifacts/$target
  rm -rf "$work"; mkdir -p "$work" "$artifacts"
  cp tests/fuzz/corpus/$target/* "$work"/ 2>/dev/null || true
  if ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:verify_asan_link_order=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
     build-fuzz/bin/$target "$work" -seed="$seed" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -close_fd_mask=1 \
       -artifact_prefix="$artifacts/" -print_final_stats=1 > "build-fuzz/$target.log" 2>&1; then
    echo "fuzz $target: ok ($(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' build-fuzz/$target.log | grep -o '[0-9]*$') runs)"
  else
    echo "fuzz $target: FAILED; reproducer in $artifacts/"
    tail -40 "build-fuzz/$target.log"
    failed=1
  fi
done
exit $failed
