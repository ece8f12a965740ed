#!/usr/bin/env bash
# The demo: the whole road of a DNS query, from the wire to the figures of
# the agent office, trovik-stelle, and its overview page.
#
#   bash scripts/demo.sh [--wine] [--bleiben]
#     --wine     trovik.exe under Wine instead of the Linux build (no DNS capture there)
#     --bleiben  keep the office running at the end, until Ctrl+C
#
# It sets the machine up (scripts/setup.sh), builds trovik and trovik-stelle,
# and makes a fresh office on SQLite below build/demo (build/demo-wine) as an
# administrator would: init, an enrolment key, the demo list
# (tests/daten/ki-liste.json) and a job, all through trovik-stelle's command
# line. The office runs on loopback (agents and pages over HTTPS). The demo
# gives the agent a fresh data folder with konfig.json (address and key),
# runs `trovik run` in this console (under Wine after planting a few AI
# programs and Edge and Chrome with machine policies in the demo prefix),
# sends DNS queries for AI services and for other names to 127.0.0.1 port
# 53, waits for the first report (30 to 90 seconds after the start, as in
# the product), shows `trovik status` and the office's figures, makes a demo
# login for the pages and saves a screenshot of the overview (headless
# Chromium) as build/demo/uebersicht.png. Nothing is sent anywhere but to
# loopback.
#
# One agent is one device, below the office's privacy threshold (5): its
# figures would all be withheld. The demo office's threshold is set to 1
# and the p % rule switched off (dominanz_p 0: a sum of one device is always
# dominated), and the demo says so; "1 of 1 device" stays withheld by the
# complement rule, so it shows queries, not device counts. After the first
# report it closes the week with `trovik-stelle woche abschliessen`, since
# nothing is handed out before a week is released.
#
# The agent trusts only the system's certificate authorities. The office's
# certificate reaches it without any change to the program:
# - Linux: the agent runs in a mount namespace of its own, in which the
#   system's CA bundle is replaced by a copy with the office's self-signed
#   certificate added (a bind mount seen by that process alone; the host's
#   /etc/ssl stays as it is). Needs root, as the capture does.
# - Wine: the office gets a certificate from the test authority of
#   tools/stellenattrappe, which goes into the demo prefix's machine Root
#   store (cmake/wine-start.d/stellenattrappe.sh), as for the Windows tests.
#
# TROVIK_DEMO_BAU=<folder> builds the agent in an already configured build
# folder instead of the preset's.
set -euo pipefail
cd "$(dirname "$0")/.."
wurzel=$PWD

wine=0
bleiben=0
for arg in "$@"; do
  case "$arg" in
    --wine) wine=1 ;;
    --bleiben) bleiben=1 ;;
    *) echo "Aufruf: bash scripts/demo.sh [--wine] [--bleiben]" >&2; exit 2 ;;
  esac
done

sudo=""
[ "$(id -u)" -eq 0 ] || sudo=sudo

abschnitt() { printf '\n\033[1m== %s\033[0m\n' "$*"; }

abschnitt "Einrichten"
bash scripts/setup.sh

cmake --preset native >/dev/null
if [ "$wine" -eq 1 ]; then
  basis=$wurzel/build/demo-wine
  bau=${TROVIK_DEMO_BAU:-build/windows}
  [ -n "${TROVIK_DEMO_BAU:-}" ] || cmake --preset windows >/dev/null
  programm=$bau/src/agent/main/trovik.exe
else
  basis=$wurzel/build/demo
  bau=${TROVIK_DEMO_BAU:-build/native}
  programm=$bau/src/agent/main/trovik
fi
abschnitt "Bauen: $programm und trovik-stelle"
cmake --build "$bau" --target trovik
cmake --build build/native --target trovik-stelle
programm=$(realpath "$programm")
stelle_programm=$wurzel/build/native/src/stelle/programm/trovik-stelle

stelle=$basis/stelle
daten=$basis/daten
hilfe=(python3 "$wurzel/scripts/demo-hilfe.py")
agent=""
server=""

aufraeumen() {
  set +e
  if [ -n "$agent" ] && $sudo kill -0 "$agent" 2>/dev/null; then
    $sudo kill -INT "$agent" 2>/dev/null
    wait "$agent" 2>/dev/null
  fi
  if [ -n "$server" ] && kill -0 "$server" 2>/dev/null; then
    kill -TERM "$server"
    wait "$server" 2>/dev/null
  fi
  if [ "$wine" -eq 1 ]; then
    /usr/lib/wine/wineserver -k 2>/dev/null
  fi
}
trap aufraeumen EXIT

mkdir -p "$basis"
if [ "$wine" -eq 1 ]; then
  export WINEPREFIX=$basis/praefix WINEDEBUG=-all
  abschnitt "Wine-Präfix: $WINEPREFIX"
  /usr/lib/wine/wineserver -k 2>/dev/null || true
  rm -rf "$WINEPREFIX"
  mkdir -p "$WINEPREFIX"
  # The server's streams go nowhere, so that no pipe waits for services.exe.
  /usr/lib/wine/wineserver -p >/dev/null 2>&1 </dev/null
  /usr/lib/wine/wine64 wineboot -i >/dev/null 2>&1 </dev/null
  # Makes the test authority's certificates in $basis/stellenattrappe/zert and
  # trusts the authority in this prefix.
  sh cmake/wine-start.d/stellenattrappe.sh "$WINEPREFIX"
  zert=(--zertifikat "$basis/stellenattrappe/zert/server.pem" --schluessel "$basis/stellenattrappe/zert/server.key")

  # The program search and the browser check run under Wine as on Windows;
  # a fresh prefix just holds nothing for them to find.
  abschnitt "Im Wine-Präfix angelegt: KI-Programme, Edge und Chrome mit Richtlinien"
  "${hilfe[@]}" pflanze --praefix "$WINEPREFIX" --liste tests/daten/ki-liste.json --wine /usr/lib/wine/wine64
else
  zert=()
fi

st() { "$stelle_programm" "$@" --daten "$stelle"; }

abschnitt "Agentenstelle: trovik-stelle init --daten $stelle"
rm -rf "$stelle"
"$stelle_programm" init --daten "$stelle" "${zert[@]}"
python3 - "$stelle/stelle.json" <<'PY'
import json, sys
k = json.load(open(sys.argv[1]))
k["schwelle"] = 1
k["dominanz_p"] = 0
json.dump(k, open(sys.argv[1], "w"), indent=2)
PY
echo
echo "Nur in der Demo: Schwelle 1 statt 5 und die p-%-Regel aus (dominanz_p 0 statt 10)"
echo "in stelle.json. Ein einziger Agent liegt sonst unter der Datenschutz-Schwelle, und"
echo "jede Summe eines einzigen Geräts gälte als von ihm bestimmt: jede Zahl bliebe verborgen."
echo "Auch mit Schwelle 1 bleibt „1 von 1 Gerät“ verborgen (Ergänzungsregel: „alle“ einer"
echo "Gruppe sagt etwas über jedes Gerät). Die Demo zeigt daher die DNS-Anfragen, nicht die"
echo "Zahl der Geräte."

abschnitt "trovik-stelle schluessel neu --gruppe Demo"
ausgabe=$(st schluessel neu --gruppe Demo)
echo "$ausgabe"
schluessel=$(tail -n 1 <<<"$ausgabe")

abschnitt "trovik-stelle liste laden tests/daten/ki-liste.json"
ausgabe=$(st liste laden "$wurzel/tests/daten/ki-liste.json")
echo "$ausgabe"
fingerabdruck=$(tail -n 1 <<<"$ausgabe")

abschnitt "trovik-stelle auftrag starten --liste $fingerabdruck"
st auftrag starten --liste "$fingerabdruck"

abschnitt "trovik-stelle start (Agenten und Seiten auf 127.0.0.1, HTTPS)"
"$stelle_programm" start --daten "$stelle" --adresse 127.0.0.1:0 --seiten-adresse 127.0.0.1:0 \
  >"$basis/stelle.aus" 2>"$basis/stelle.log" &
server=$!
for _ in $(seq 1 100); do
  grep -q '^Seiten: ' "$basis/stelle.aus" 2>/dev/null && break
  kill -0 "$server" 2>/dev/null || { cat "$basis/stelle.log" >&2; exit 1; }
  sleep 0.1
done
cat "$basis/stelle.aus"
agenten_url=$(sed -n 's/^Agenten: //p' "$basis/stelle.aus")
seiten_url=$(sed -n 's/^Seiten: //p' "$basis/stelle.aus")
echo "(Protokoll der Agentenstelle: $basis/stelle.log)"

abschnitt "Datenordner $daten mit konfig.json"
$sudo rm -rf "$daten"
mkdir -p "$daten"
chmod 700 "$daten"
printf '{\n  "url": "%s",\n  "schluessel": "%s"\n}' "$agenten_url" "$schluessel" >"$daten/konfig.json"
sed 's/"schluessel": ".*"/"schluessel": "…"/' "$daten/konfig.json"
echo

if [ "$wine" -eq 1 ]; then
  daten_arg="Z:${daten//\//\\}"
  abschnitt "trovik.exe run --daten $daten_arg (Wine)"
  /usr/lib/wine/wine64 "$programm" run --daten "$daten_arg" &
  agent=$!
  status_befehl=(/usr/lib/wine/wine64 "$programm" status --daten "$daten_arg")
else
  buendel=$basis/ca-buendel.pem
  cat /etc/ssl/certs/ca-certificates.crt "$stelle/zertifikat.pem" >"$buendel"
  abschnitt "trovik run --daten $daten"
  echo "(das Zertifikat der Agentenstelle gilt nur im Mount-Namensraum dieses Prozesses)"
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

abschnitt "trovik-stelle geraete"
st geraete

if [ "$wine" -eq 1 ]; then
  abschnitt "DNS-Anfragen an 127.0.0.1:53 (unter Wine gibt es keine DNS-Erfassung: sie werden nicht gezählt)"
else
  abschnitt "DNS-Anfragen an 127.0.0.1:53 (niemand antwortet; trovik liest sie vom Draht)"
fi
"${hilfe[@]}" anfragen

# Natively the figures must hold every counted query sent; under Wine any
# report will do (its programs make the rows).
erwartet=9
[ "$wine" -eq 1 ] && erwartet=0
abschnitt "Warten auf die erste Meldung (30 bis 90 Sekunden nach dem Start)"
"${hilfe[@]}" warte --programm "$stelle_programm" --daten "$stelle" --frist 180

abschnitt "trovik status"
"${status_befehl[@]}"

abschnitt "trovik-stelle woche abschliessen (sonst gibt die Agentenstelle die Woche 3 Tage nach ihrem Ende frei)"
echo "Vor der Freigabe zeigt die Agentenstelle keine KI-Zahl, nur wie viele Geräte gemeldet haben."
st woche abschliessen
echo "Freigegebene Zahlen ändern sich nie mehr: spätere Meldungen für diese Woche ändern nichts."

abschnitt "Die freigegebenen Zahlen der Agentenstelle (trovik-stelle export), pro Dienst und Woche"
"${hilfe[@]}" zeige --programm "$stelle_programm" --daten "$stelle" --anfragen "$erwartet"

abschnitt "Anmeldung für die Seiten: trovik-stelle benutzer neu demo --rolle verwalter"
passwort=$(python3 -c 'import secrets; print("demo-" + secrets.token_urlsafe(12))')
st benutzer neu demo --rolle verwalter <<<"$passwort"

abschnitt "Bild der Übersicht (Chromium ohne Fenster)"
bild=$basis/uebersicht.png
if /usr/bin/python3 "$wurzel/scripts/demo-hilfe.py" bild --url "$seiten_url" --benutzer demo --datei "$bild" \
  <<<"$passwort"; then
  :
else
  echo "(kein Bild: Chromium oder Selenium fehlt)"
fi

abschnitt "Die Seiten der Agentenstelle"
echo "Adresse:  $seiten_url   (selbst signiertes Zertifikat; Fingerabdruck oben bei init)"
echo "Benutzer: demo"
echo "Passwort: $passwort"

abschnitt "Agent beenden"
$sudo kill -INT "$agent"
wait "$agent" || true
agent=""
echo "trovik beendet."

if [ "$bleiben" -eq 1 ]; then
  abschnitt "Die Agentenstelle läuft weiter, bis Strg+C"
  trap 'echo; echo "Agentenstelle wird beendet."; exit 0' INT
  wait "$server" || true
else
  echo "Agentenstelle wird beendet (mit --bleiben läuft sie weiter)."
fi
