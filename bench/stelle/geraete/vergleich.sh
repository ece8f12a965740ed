#!/usr/bin/env bash
# The pages' queries at a million devices, an earlier commit against this
# tree in the same session: the earlier commit's stelle_geraete is built
# from `git archive` with the bench preset, then both programs run
# geraete.sh in turn, --laeufe times each (earlier first).
#
#   bench/stelle/geraete/vergleich.sh COMMIT [build/bench] [--laeufe 2] [--kerne 0] [--geraete N] [--runden R]
#
# --kerne pins the measured runs (program and PostgreSQL) to those cores
# (taskset -c); the build runs wherever the script runs.
set -euo pipefail
wurzel=$(cd "$(dirname "$0")/../../.." && pwd)
[ $# -ge 1 ] || { echo "Aufruf: $0 COMMIT [build/bench] [--laeufe N] [--geraete N] [--runden R]" >&2; exit 2; }
commit=$(git -C "$wurzel" rev-parse --short "$1")
shift
build=$wurzel/build/bench
if [ $# -gt 0 ] && [ "${1#--}" = "$1" ]; then build=$1; shift; fi
laeufe=2
kerne=
weiter=()
while [ $# -gt 0 ]; do
  case $1 in
    --laeufe) laeufe=$2; shift 2 ;;
    --kerne) kerne=$2; shift 2 ;;
    *) weiter+=("$1"); shift ;;
  esac
done
[ -x "$build/bench/stelle/geraete/stelle_geraete" ] || {
  echo "Fehler: $build/bench/stelle/geraete/stelle_geraete fehlt (cmake --build --preset bench --target stelle_geraete)" >&2
  exit 1
}

alt=$(mktemp -d /tmp/stelle-geraete-vorher.XXXXXX)
trap 'rm -rf "$alt"' EXIT
git -C "$wurzel" archive "$commit" | tar -x -C "$alt"
(cd "$alt" && cmake --preset bench >/dev/null && cmake --build --preset bench -j 3 --target stelle_geraete >/dev/null)

for lauf in $(seq 1 "$laeufe"); do
  for seite in vorher nachher; do
    if [ $seite = vorher ]; then b=$alt/build/bench; name=$commit; else b=$build; name="dieser Stand"; fi
    echo "== Lauf $lauf, $name"
    pin=()
    [ -n "$kerne" ] && pin=(taskset -c "$kerne")
    "${pin[@]}" bash "$wurzel/bench/stelle/geraete/geraete.sh" "$b" "${weiter[@]}"
    echo
  done
done
