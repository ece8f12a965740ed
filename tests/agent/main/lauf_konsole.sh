#!/bin/sh
# trovik run in a console against the test agent office, ended by an
# interrupt: under Wine SIGINT reaches the program as CTRL_C_EVENT, natively
# it is SIGINT itself. The run must end with exit code 0 after it logged
# "beendet" and saved the counters of its job. While it counts, a second run
# on the same folder (spelled differently) must end at once with the error
# and leave the first one running: natively, where the capture runs, the
# first one goes on counting queries.
#   lauf_konsole.sh <loader or ""> <trovik> <work folder> <office info.json> <https|http>
set -u
lader=$1
programm=$2
ordner=$3
info=$4
schema=$5
rm -rf "$ordner"
mkdir -p "$ordner"

# A session of our own at the office, with an active job on its built-in list.
basis=$(python3 - "$info" "$schema" <<'PY'
import json, sys, urllib.request
info = json.load(open(sys.argv[1]))
steuerung = "http://127.0.0.1:%d" % info["steuerung"]
def post(pfad, koerper):
    anfrage = urllib.request.Request(steuerung + pfad, data=json.dumps(koerper).encode(), method="POST")
    return json.load(urllib.request.urlopen(anfrage))
sid = post("/sitzung", {})["id"]
post("/sitzung/%s/antwort" % sid,
     {"pfad": "/agent/auftrag", "json": {"auftrag": "A1", "liste": "fp-test-1"}, "bleibt": True})
print("%s://127.0.0.1:%d/s/%s" % (sys.argv[2], info[sys.argv[2]], sid))
PY
) || { echo "no test agent office"; exit 1; }
erlaubt=""
[ "$schema" = http ] && erlaubt=',"http_erlaubt":true'
printf '{"url":"%s"%s,"token":"tok"}' "$basis" "$erlaubt" > "$ordner/konfig.json"

trovik() {
  if [ -n "$lader" ]; then "$lader" "$programm" "$@"; else "$programm" "$@"; fi
}
if [ -n "$lader" ]; then
  daten="Z:$ordner"
  # Another letter case, backslashes and a trailing one: the same folder.
  zweiter="z:$(printf '%s' "$ordner" | tr 'a-z/' 'A-Z\\')\\"
else
  daten="$ordner"
  zweiter="$ordner/../$(basename "$ordner")/."
fi
# Started directly, not through the function: $! must be the program's own
# process for the interrupt.
if [ -n "$lader" ]; then
  "$lader" "$programm" run --daten "$daten" </dev/null >"$ordner/aus.txt" 2>"$ordner/fehl.txt" &
else
  "$programm" run --daten "$daten" </dev/null >"$ordner/aus.txt" 2>"$ordner/fehl.txt" &
fi
pid=$!

# The job's list arrives: the agent counts.
i=0
until [ -e "$ordner/liste.json" ]; do
  i=$((i + 1))
  if [ $i -gt 1200 ] || ! kill -0 $pid 2>/dev/null; then
    echo "the agent never got its list"; cat "$ordner/agent.log" 2>/dev/null; kill -KILL $pid 2>/dev/null; exit 1
  fi
  sleep 0.1
done

# The second agent on the same folder.
trovik run --daten "$zweiter" </dev/null >"$ordner/aus2.txt" 2>"$ordner/fehl2.txt"
rc2=$?
printf 'Fehler: im Datenordner %s läuft schon ein Agent (als Dienst oder in einer Konsole); nur einer darf ihn nutzen\n' \
  "$zweiter" >"$ordner/fehl2.erwartet"
[ $rc2 -eq 1 ] || { echo "second run: exit code $rc2, expected 1"; cat "$ordner/fehl2.txt"; kill -KILL $pid; exit 1; }
cmp -s "$ordner/fehl2.txt" "$ordner/fehl2.erwartet" ||
  { echo "second run: unexpected error output:"; cat "$ordner/fehl2.txt"; kill -KILL $pid; exit 1; }
[ -s "$ordner/aus2.txt" ] && { echo "second run wrote to the standard output"; kill -KILL $pid; exit 1; }
kill -0 $pid 2>/dev/null || { echo "the first run ended when the second one tried"; exit 1; }
echo "a second run on $zweiter ended with: $(cat "$ordner/fehl2.txt")"

if [ -z "$lader" ]; then
  # Natively the capture runs where libpcap may read ("any" device, as root):
  # the first agent must go on counting. Queries for the list's domain until
  # status.json (rewritten every 30 s) shows them read.
  python3 - "$ordner/status.json" <<'PY' || { kill -KILL $pid; exit 1; }
import json, socket, struct, sys, time
def anfrage(name):
    frage = b"".join(bytes([len(t)]) + t.encode() for t in name.split(".")) + b"\0"
    return struct.pack(">HHHHHH", 0x1234, 0x0100, 1, 0, 0, 0) + frage + struct.pack(">HH", 1, 1)
with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
    for _ in range(240):
        s.sendto(anfrage("ki.example"), ("127.0.0.1", 53))
        try:
            stand = json.load(open(sys.argv[1]))
        except (OSError, ValueError):
            stand = {}
        if stand.get("erfassung_fehler"):
            print("no capture here (%s): counting after the second run is not shown" % stand["erfassung_fehler"])
            sys.exit(0)
        if stand.get("dns_erfassung") and stand.get("anfragen_gelesen", 0) > 0:
            print("the first agent went on counting: %d queries read" % stand["anfragen_gelesen"])
            sys.exit(0)
        time.sleep(0.5)
print("the first agent counted nothing within two minutes")
sys.exit(1)
PY
fi

kill -INT $pid
wait $pid
rc=$?
cat "$ordner/agent.log"
[ $rc -eq 0 ] || { echo "exit code $rc, expected 0"; cat "$ordner/fehl.txt"; exit 1; }
tail -n 1 "$ordner/agent.log" | grep -Eq '^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} beendet$' ||
  { echo "\"beendet\" is not the last log line"; exit 1; }
[ -s "$ordner/zustand.json" ] || { echo "the counters were not saved"; exit 1; }
grep -q '"auftrag":"A1"' "$ordner/zustand.json" || { echo "zustand.json lacks the job"; exit 1; }
[ "$(grep -c ' gestartet, Erfassung: ' "$ordner/agent.log")" -eq 1 ] ||
  { echo "agent.log holds more than the first run's start"; exit 1; }
echo "the interrupt ended the run with exit code 0"
