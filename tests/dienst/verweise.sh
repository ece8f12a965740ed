#!/bin/sh
# Links for the Windows tests, made on the Linux side (Wine cannot create
# them): a link at the data folder's place, and a link inside a folder.
set -eu
z=$1
rm -rf "$z"
mkdir -p "$z/oben/ziel" "$z/innen/draussen" "$z/innen/trovik"
echo bleibt > "$z/oben/ziel/wichtig.txt"
ln -s ziel "$z/oben/trovik"
echo bleibt > "$z/innen/draussen/wichtig.txt"
echo weg > "$z/innen/trovik/konfig.json"
ln -s ../draussen "$z/innen/trovik/verweis"
