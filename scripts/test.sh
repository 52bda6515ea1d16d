#!/usr/bin/env bash
# Sets up, builds and runs every test: once in a normal build, once under
# AddressSanitizer and UndefinedBehaviorSanitizer; a Release build is
# compiled too. Warnings are errors in all three.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh"
jobs=$(nproc)
"$top/scripts/build.sh" "$top/build" -DTV_WERROR=ON -DTV_BENCH=ON   # the benchmarks are built, not run
(cd "$top/build" && ctest --output-on-failure -j "$jobs")
"$top/scripts/build.sh" "$top/build-asan" -DTV_WERROR=ON -DTV_SANITIZE=ON
(cd "$top/build-asan" && ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j "$jobs")
"$top/scripts/build.sh" "$top/build-release" -DCMAKE_BUILD_TYPE=Release -DTV_WERROR=ON -DTV_BENCH=ON
