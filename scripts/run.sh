#!/usr/bin/env bash
# Sets up, builds and starts the module: run.sh [PROGRAM-FILE-NAME]
# The installation is the one AUSER / AFILES name; without them the product
# installation under install/ (the payroll application with its sample
# company 01) is built afresh into build/install, with the suite's launcher
# TVMAXC.EXE, and used.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh"
"$top/scripts/build.sh" "$top/build"
if [ -z "${AUSER:-}" ] && [ -d "$top/install" ]; then
  rm -rf "$top/build/install"
  "$top/build/tools/tvadm" build "$top/install" "$top/build/install"
  # The suite's launcher: the module hands its module menu and the main
  # system to it, which says in one line that they are not installed here.
  cp "$top/build/TVMAXC.EXE" "$top/build/install/"
  export AUSER="$top/build/install/" AFILES="$top/build/install/" APROGS="$top/build/install/"
fi
exec "$top/build/TVPR0502.EXE" "${1:-TVPR1502.OVR}"
