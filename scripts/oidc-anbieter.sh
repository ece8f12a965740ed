#!/usr/bin/env bash
# Installs the OpenID provider of the sign-in test (npm oidc-provider, at the
# versions its lock file pins) into a build folder:
#   scripts/oidc-anbieter.sh QUELLE ZIEL
# QUELLE holds package.json and package-lock.json. Does nothing when ZIEL
# already has exactly that lock file installed.
set -euo pipefail
quelle=$1
ziel=$2
mkdir -p "$ziel"
if [ -d "$ziel/node_modules/oidc-provider" ] && cmp -s "$quelle/package-lock.json" "$ziel/package-lock.json"; then
  exit 0
fi
cp "$quelle/package.json" "$quelle/package-lock.json" "$ziel/"
cd "$ziel"
npm ci --no-audit --no-fund --loglevel=error
