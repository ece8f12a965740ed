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
# A planted data folder with a file link and a folder link inside, both
# leading out of it (Wine shows the file link as a plain file).
mkdir -p "$z/gepflanzt/trovik/unten" "$z/gepflanzt/draussen"
echo bleibt > "$z/gepflanzt/draussen/wichtig.txt"
echo bleibt > "$z/gepflanzt/datei.txt"
echo weg > "$z/gepflanzt/trovik/unten/zaehler.json"
ln -s ../../draussen "$z/gepflanzt/trovik/unten/ordnerverweis"
ln -s ../datei.txt "$z/gepflanzt/trovik/dateiverweis"
# A planted data folder with second names (hard links) of files outside it,
# one of them read-only: the removal must leave the outside names, their
# contents and their attributes as they were.
mkdir -p "$z/hart/trovik" "$z/hart/draussen"
echo bleibt > "$z/hart/draussen/wichtig.txt"
echo bleibt > "$z/hart/draussen/schreibgeschuetzt.txt"
chmod a-w "$z/hart/draussen/schreibgeschuetzt.txt"
ln "$z/hart/draussen/wichtig.txt" "$z/hart/trovik/zweitname.txt"
ln "$z/hart/draussen/schreibgeschuetzt.txt" "$z/hart/trovik/schreibgeschuetzt.txt"
# A deep planted data folder, made here because Wine makes one only very
# slowly; a file every hundred levels. Wine's Linux side would allow about
# 1,950 levels ("d", paths end near 4,096 bytes), but each of Wine's file
# calls there costs time that grows with the square of the depth (about
# 0.1 s per open at 900 levels), so the test stays at 300.
/usr/bin/env python3 - "$z/tief/trovik" <<'EOF_PY'
import os, sys
pfad = os.path.abspath(sys.argv[1])
os.makedirs(pfad)
os.chdir(pfad)
ebenen = min(300, (4000 - len(pfad)) // 2)
for i in range(ebenen):
    os.mkdir("d")
    os.chdir("d")
    if i % 100 == 0:
        open("x", "w").write("x")
EOF_PY
