#!/usr/bin/env bash
# The pages' queries over a million devices on both engines: SQLite in a
# temporary folder, PostgreSQL in a throwaway cluster
# (tests/stelle/speicher/postgres.sh).
#
#   bench/stelle/geraete/geraete.sh [build/bench] [--geraete N] [--runden R]
set -euo pipefail
wurzel=$(cd "$(dirname "$0")/../../.." && pwd)
build=${1:-$wurzel/build/bench}
[ $# -gt 0 ] && shift
programm=$build/bench/stelle/geraete/stelle_geraete
[ -x "$programm" ] || { echo "Fehler: $programm fehlt (cmake --build --preset bench --target stelle_geraete)" >&2; exit 1; }

ordner=$(mktemp -d /tmp/stelle-geraete.XXXXXX)
trap 'bash "$wurzel/tests/stelle/speicher/postgres.sh" stopp "$ordner/pg"; rm -rf "$ordner"' EXIT

"$programm" --datenbank "$ordner/stelle.db" "$@"
echo
bash "$wurzel/tests/stelle/speicher/postgres.sh" start "$ordner/pg"
"$programm" --datenbank "$(cat "$ordner/pg/uri")" "$@"
