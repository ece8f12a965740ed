#!/usr/bin/env bash
# A throwaway PostgreSQL server for the tests, reachable only through a Unix
# socket (no TCP port).
#
#   postgres.sh start DIR    makes a new cluster, starts it and writes the
#                            connection URI of its database "postgres" to DIR/uri
#   postgres.sh stopp DIR    stops it and removes its data (also when it is
#                            not running)
#   postgres.sh halt DIR     stops it and keeps its data
#   postgres.sh weiter DIR   starts a halted cluster again
#
# PostgreSQL refuses to run as root, so as root the server runs as the user
# postgres; as any other user it runs as that user. Its data and socket sit
# in a folder of their own below /tmp (named in DIR/ort): the user postgres
# may not be able to reach the build folder, whose parents this script
# leaves alone, and a socket's path must stay below about 100 bytes.
set -euo pipefail

aktion=${1:?aktion fehlt}
dir=${2:?Ordner fehlt}
bin=/usr/lib/postgresql/15/bin

als_server() {
  if [ "$(id -u)" -eq 0 ]; then
    runuser -u postgres -- "$@"
  else
    "$@"
  fi
}

starte() {
  # Durability is not what the tests check here: no fsync.
  local ort
  ort=$(cat "$dir/ort")
  als_server "$bin/pg_ctl" -D "$ort/daten" -l "$ort/server.log" -w -t 60 \
    -o "-c listen_addresses='' -c unix_socket_directories='$ort' -c fsync=off -c synchronous_commit=off -c full_page_writes=off -c max_connections=200" \
    start >/dev/null
}

halte() {
  [ -f "$dir/ort" ] || return 0
  local ort
  ort=$(cat "$dir/ort")
  if [ -f "$ort/daten/postmaster.pid" ]; then
    als_server "$bin/pg_ctl" -D "$ort/daten" -m fast -w stop >/dev/null ||
      als_server "$bin/pg_ctl" -D "$ort/daten" -m immediate -w stop >/dev/null || true
  fi
}

entferne() {
  halte
  if [ -f "$dir/ort" ]; then
    rm -rf "$(cat "$dir/ort")"
  fi
  rm -rf "$dir"
}

case "$aktion" in
  start)
    entferne
    mkdir -p "$dir"
    ort=$(mktemp -d /tmp/trovik-pg.XXXXXX)
    echo "$ort" >"$dir/ort"
    if [ "$(id -u)" -eq 0 ]; then
      chown postgres: "$ort"
    fi
    als_server "$bin/initdb" -D "$ort/daten" -U postgres -A trust -E UTF8 --no-sync >"$ort/initdb.log"
    starte
    printf 'postgresql:///postgres?host=%s&user=postgres\n' "$ort" >"$dir/uri"
    ;;
  weiter)
    starte
    ;;
  halt)
    halte
    ;;
  stopp)
    entferne
    ;;
  *)
    echo "Fehler: unbekannte Aktion $aktion (start, halt, weiter, stopp)" >&2
    exit 2
    ;;
esac
