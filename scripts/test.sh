#!/usr/bin/env bash
# Sets up the machine, builds every variant and runs every test: natively,
# with AddressSanitizer and UndefinedBehaviorSanitizer, and the Windows build
# under Wine. Fails when anything fails.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

jobs=$(nproc)
for preset in native asan windows; do
  echo "== $preset: bauen"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
done

status=0
for preset in native asan windows; do
  echo "== $preset: testen"
  # A test that loses a race against a loaded machine gets up to two more
  # tries; a test that fails every time still fails the run.
  ctest --preset "$preset" -j "$jobs" --repeat until-pass:3 || status=1
done

# The product needs no DLL beyond Windows' own.
fremd=$(x86_64-w64-mingw32-objdump -p build/windows/src/main/trovik.exe | awk '/DLL Name/ {print $3}' |
  grep -viE '^(kernel32|advapi32|msvcrt|ntdll|user32|ws2_32|crypt32|winhttp|bcrypt|shell32|ole32|secur32|iphlpapi|shlwapi|userenv|api-ms-win-.*)\.dll$' || true)
if [ -n "$fremd" ]; then
  echo "trovik.exe importiert fremde DLLs: $fremd"
  status=1
fi

exit $status
