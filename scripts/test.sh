#!/usr/bin/env bash
# Sets up the machine, builds every variant and runs every test: natively,
# with AddressSanitizer and UndefinedBehaviorSanitizer, the tests of the
# threaded modules with ThreadSanitizer, and the Windows build under Wine.
# Fails when anything fails.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

jobs=$(nproc)
# The tsan preset builds only the tests of the threaded modules.
for preset in native asan tsan windows; do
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

echo "== tsan: testen"
# A retry must not hide a race that showed once: every report goes to a
# file of its own, and any report fails the run. Without address-space
# randomisation, because ThreadSanitizer's fixed memory layout fails on
# kernels that randomise more bits than it expects ("unexpected memory
# mapping").
berichte=$PWD/build/tsan/berichte
rm -rf "$berichte"
mkdir -p "$berichte"
TSAN_OPTIONS="log_path=$berichte/tsan" setarch "$(uname -m)" -R \
  ctest --preset tsan -j "$jobs" --repeat until-pass:3 || status=1
if compgen -G "$berichte/tsan.*" >/dev/null; then
  echo "ThreadSanitizer hat gemeldet:"
  cat "$berichte"/tsan.*
  status=1
fi

# The product needs no DLL beyond Windows' own.
fremd=$(x86_64-w64-mingw32-objdump -p build/windows/src/agent/main/trovik.exe | awk '/DLL Name/ {print $3}' |
  grep -viE '^(kernel32|advapi32|msvcrt|ntdll|user32|ws2_32|crypt32|winhttp|bcrypt|shell32|ole32|secur32|iphlpapi|shlwapi|userenv|api-ms-win-.*)\.dll$' || true)
if [ -n "$fremd" ]; then
  echo "trovik.exe importiert fremde DLLs: $fremd"
  status=1
fi

exit $status
