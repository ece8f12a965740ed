#!/bin/sh
# trovik run in a console against the test agent office, ended by an
# interrupt: under Wine SIGINT reaches the program as CTRL_C_EVENT, natively
# it is SIGINT itself. The run must end with exit code 0 after it logged
# "beendet" and saved the counters of its job.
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

if [ -n "$lader" ]; then
  daten="Z:$ordner"
  "$lader" "$programm" run --daten "$daten" </dev/null >"$ordner/aus.txt" 2>"$ordner/fehl.txt" &
else
  "$programm" run --daten "$ordner" </dev/null >"$ordner/aus.txt" 2>"$ordner/fehl.txt" &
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
kill -INT $pid
wait $pid
rc=$?
cat "$ordner/agent.log"
[ $rc -eq 0 ] || { echo "exit code $rc, expected 0"; cat "$ordner/fehl.txt"; exit 1; }
tail -n 1 "$ordner/agent.log" | grep -Eq '^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} beendet$' ||
  { echo "\"beendet\" is not the last log line"; exit 1; }
[ -s "$ordner/zustand.json" ] || { echo "the counters were not saved"; exit 1; }
grep -q '"auftrag":"A1"' "$ordner/zustand.json" || { echo "zustand.json lacks the job"; exit 1; }
echo "the interrupt ended the run with exit code 0"
