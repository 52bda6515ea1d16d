#!/usr/bin/env bash
# Sets up, builds and runs every test: once in a normal build, once under
# AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh"
jobs=$(nproc)
"$top/scripts/build.sh" "$top/build" -DTV_BENCH=ON   # the benchmarks are built, not run
(cd "$top/build" && ctest --output-on-failure -j "$jobs")
"$top/scripts/build.sh" "$top/build-asan" -DTV_SANITIZE=ON
(cd "$top/build-asan" && ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j "$jobs")
