#!/usr/bin/env bash
# Sets up, builds and starts the module: run.sh [PROGRAM-FILE-NAME]
# The installation is the one AUSER / AFILES name; without them the test
# installation under tests/install is built into build/install and used.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh"
"$top/scripts/build.sh" "$top/build"
if [ -z "${AUSER:-}" ] && [ -d "$top/tests/install" ]; then
  rm -rf "$top/build/install"
  "$top/build/tools/tvadm" build "$top/tests/install" "$top/build/install"
  export AUSER="$top/build/install/" AFILES="$top/build/install/"
fi
exec "$top/build/TVPR0502.EXE" "${1:-TVPR1502.OVR}"
