#!/bin/sh
# Ctrl+C in the console: Wine delivers SIGINT to the process as CTRL_C_EVENT.
#   konsole.sh <wine loader> <probe exe> <work folder>
set -u
wine=$1
probe=$2
ordner=$3
rm -rf "$ordner"
mkdir -p "$ordner"
marker="$ordner/marker.txt"

"$wine" "$probe" konsole wartet "Z:$marker" </dev/null >/dev/null 2>&1 &
pid=$!
i=0
until grep -q bereit "$marker" 2>/dev/null; do
  i=$((i + 1))
  if [ $i -gt 600 ]; then echo "the run never started"; kill -KILL $pid; exit 1; fi
  sleep 0.1
done
kill -INT $pid
wait $pid
rc=$?
cat "$marker"
[ $rc -eq 0 ] || { echo "exit code $rc, expected 0"; exit 1; }
grep -q abgebrochen "$marker" || { echo "the context was not cancelled"; exit 1; }
grep -q '^ende$' "$marker" || { echo "the console runner did not return"; exit 1; }
echo "Ctrl+C ended the run with exit code 0"
