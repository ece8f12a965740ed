#!/usr/bin/env bash
# Sets up the machine, builds trovik.exe and runs it under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake --preset windows >/dev/null
cmake --build --preset windows --target trovik
export WINEPREFIX="$PWD/build/demo-wine" WINEDEBUG=-all
mkdir -p "$WINEPREFIX"
wineserver -p >/dev/null 2>&1 </dev/null
trap 'wineserver -k 2>/dev/null || true' EXIT
/usr/lib/wine/wine64 build/windows/src/main/trovik.exe version
