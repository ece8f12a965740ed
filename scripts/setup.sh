#!/usr/bin/env bash
# Installs everything trovik needs to build and test, from Debian's packages.
# Safe to run again; does nothing when all packages are there.
set -euo pipefail

pakete=(
  cmake ninja-build g++ pkg-config python3 openssl ca-certificates
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libcurl4-openssl-dev zlib1g-dev libpcap-dev
  g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev libz-mingw-w64-dev wine64
  clang-14 libclang-rt-14-dev llvm-14 iproute2 util-linux
  wixl msitools osslsigncode
  libboost-dev libssl-dev libsqlite3-dev sqlite3 libpqxx-dev postgresql libsodium-dev
  chromium chromium-driver python3-selenium
  nginx-light
  dpkg-dev fakeroot lintian debootstrap debian-archive-keyring
)

fehlend=()
for p in "${pakete[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || fehlend+=("$p")
done
if [ ${#fehlend[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${fehlend[@]}"
fi
