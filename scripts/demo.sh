#!/usr/bin/env bash
# The demo: the whole road of a DNS query, from the wire to the report that
# the agent office receives.
#
#   bash scripts/demo.sh          the Linux build: DNS capture with libpcap
#   bash scripts/demo.sh --wine   trovik.exe under Wine (no DNS capture there)
#
# It sets the machine up (scripts/setup.sh), builds trovik, starts the test
# agent office on loopback over HTTPS with the demo list
# (tests/daten/ki-liste.json) and a job for it, under Wine plants a few AI
# programs of that list and Edge and Chrome with machine policies in the
# demo prefix (so that the program search and the browser check find
# something), gives the agent a fresh data
# folder with konfig.json (address and enrolment key), runs `trovik run` in
# this console, sends DNS queries for AI services and for other names to
# 127.0.0.1 port 53, waits for the first report (30 to 90 seconds after the
# start, as in the product), shows `trovik status` and the report the office
# received, and stops everything. Everything lies below build/demo
# (build/demo-wine); nothing is sent anywhere but to loopback.
#
# The agent trusts only the system's certificate authorities. The office's
# test authority reaches it without any change to the program:
# - Linux: the agent runs in a mount namespace of its own, in which the
#   system's CA bundle is replaced by a copy with the test authority added
#   (a bind mount seen by that process alone; the host's /etc/ssl stays as
#   it is). Needs root, as the capture does.
# - Wine: the authority goes into the demo prefix's machine Root store
#   (cmake/wine-start.d/agentenstelle.sh), as for the Windows tests.
#
# TROVIK_DEMO_BAU=<folder> builds in an already configured build folder
# instead of the preset's.
set -euo pipefail
cd "$(dirname "$0")/.."
wurzel=$PWD

wine=0
case "${1:-}" in
  --wine) wine=1 ;;
  "") ;;
  *) echo "Aufruf: bash scripts/demo.sh [--wine]" >&2; exit 2 ;;
esac

sudo=""
[ "$(id -u)" -eq 0 ] || sudo=sudo

abschnitt() { printf '\n\033[1m== %s\033[0m\n' "$*"; }

abschnitt "Einrichten"
bash scripts/setup.sh

if [ "$wine" -eq 1 ]; then
  basis=$wurzel/build/demo-wine
  bau=${TROVIK_DEMO_BAU:-build/windows}
  [ -n "${TROVIK_DEMO_BAU:-}" ] || cmake --preset windows >/dev/null
  programm=$bau/src/main/trovik.exe
else
  basis=$wurzel/build/demo
  bau=${TROVIK_DEMO_BAU:-build/native}
  [ -n "${TROVIK_DEMO_BAU:-}" ] || cmake --preset native >/dev/null
  programm=$bau/src/main/trovik
fi
abschnitt "Bauen: $programm"
cmake --build "$bau" --target trovik
programm=$(realpath "$programm")

stelle=$basis/agentenstelle
daten=$basis/daten
hilfe=(python3 "$wurzel/scripts/demo-hilfe.py")
agent=""

aufraeumen() {
  set +e
  if [ -n "$agent" ] && $sudo kill -0 "$agent" 2>/dev/null; then
    $sudo kill -INT "$agent" 2>/dev/null
    wait "$agent" 2>/dev/null
  fi
  python3 tools/agentenstelle/agentenstelle.py stopp --ordner "$stelle" >/dev/null 2>&1
  if [ "$wine" -eq 1 ]; then
    /usr/lib/wine/wineserver -k 2>/dev/null
  fi
}
trap aufraeumen EXIT

if [ "$wine" -eq 1 ]; then
  export WINEPREFIX=$basis/praefix WINEDEBUG=-all
  abschnitt "Wine-Präfix: $WINEPREFIX"
  /usr/lib/wine/wineserver -k 2>/dev/null || true
  rm -rf "$WINEPREFIX"
  mkdir -p "$WINEPREFIX"
  # The server's streams go nowhere, so that no pipe waits for services.exe.
  /usr/lib/wine/wineserver -p >/dev/null 2>&1 </dev/null
  /usr/lib/wine/wine64 wineboot -i >/dev/null 2>&1 </dev/null
  # Makes the certificates in $stelle/zert and trusts the test authority in
  # this prefix.
  sh cmake/wine-start.d/agentenstelle.sh "$WINEPREFIX"

  # The program search and the browser check run under Wine as on Windows;
  # a fresh prefix just holds nothing for them to find.
  abschnitt "Im Wine-Präfix angelegt: KI-Programme, Edge und Chrome mit Richtlinien"
  "${hilfe[@]}" pflanze --praefix "$WINEPREFIX" --liste tests/daten/ki-liste.json --wine /usr/lib/wine/wine64
fi

abschnitt "Agentenstelle (Test) mit der KI-Liste tests/daten/ki-liste.json"
mkdir -p "$stelle"
python3 tools/agentenstelle/agentenstelle.py start --ordner "$stelle" --liste tests/daten/ki-liste.json >/dev/null
info=$stelle/info.json
wert() { python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))[sys.argv[2]])' "$info" "$1"; }
adresse="https://127.0.0.1:$(wert https)"
echo "Adresse: $adresse"
"${hilfe[@]}" auftrag --info "$info" --liste tests/daten/ki-liste.json

abschnitt "Datenordner $daten mit konfig.json"
$sudo rm -rf "$daten"
mkdir -p "$daten"
chmod 700 "$daten"
printf '{\n  "url": "%s",\n  "schluessel": "demo-anmeldeschluessel"\n}' "$adresse" >"$daten/konfig.json"
cat "$daten/konfig.json"
echo

if [ "$wine" -eq 1 ]; then
  daten_arg="Z:${daten//\//\\}"
  abschnitt "trovik.exe run --daten $daten_arg (Wine)"
  /usr/lib/wine/wine64 "$programm" run --daten "$daten_arg" &
  agent=$!
  status_befehl=(/usr/lib/wine/wine64 "$programm" status --daten "$daten_arg")
else
  buendel=$basis/ca-buendel.pem
  cat /etc/ssl/certs/ca-certificates.crt "$(wert ca)" >"$buendel"
  abschnitt "trovik run --daten $daten"
  echo "(die Test-CA der Agentenstelle gilt nur im Mount-Namensraum dieses Prozesses)"
  $sudo unshare --mount --propagation private -- sh -c \
    'mount --bind "$1" /etc/ssl/certs/ca-certificates.crt && exec "$2" run --daten "$3"' \
    demo "$buendel" "$programm" "$daten" &
  agent=$!
  status_befehl=($sudo "$programm" status --daten "$daten")
fi

# The first step enrols, polls the job, loads the list, starts the capture
# and runs the program search and the browser check; under Wine the capture
# fails at once, which the status shows.
for _ in $(seq 1 300); do
  if $sudo grep -qE 'DNS-Erfassung( läuft|: )' "$daten/agent.log" 2>/dev/null; then break; fi
  $sudo kill -0 "$agent" 2>/dev/null || { echo "trovik ist beendet" >&2; exit 1; }
  sleep 0.1
done

if [ "$wine" -eq 1 ]; then
  abschnitt "DNS-Anfragen an 127.0.0.1:53 (unter Wine gibt es keine DNS-Erfassung: sie werden nicht gezählt)"
else
  abschnitt "DNS-Anfragen an 127.0.0.1:53 (niemand antwortet; trovik liest sie vom Draht)"
fi
"${hilfe[@]}" anfragen

# Natively the report must have read every counted query sent (and may have
# read more: the capture sees every query of the machine); under Wine any
# report will do.
zaehlung=(--alle)
[ "$wine" -eq 1 ] && zaehlung=(--gelesen 0)
abschnitt "Warten auf die erste Meldung (30 bis 90 Sekunden nach dem Start)"
"${hilfe[@]}" warte --info "$info" "${zaehlung[@]}" --frist 180

abschnitt "trovik status"
"${status_befehl[@]}"

abschnitt "Die Meldung bei der Agentenstelle, pro Dienst und Woche"
"${hilfe[@]}" zeige --info "$info"

abschnitt "Beenden"
$sudo kill -INT "$agent"
wait "$agent" || true
agent=""
echo "trovik beendet; Agentenstelle wird gestoppt."
