#!/bin/sh
# A data folder with a link inside, for the removal test under Wine, made on
# the Linux side (Wine cannot make links): ProgramData/trovik/verweis leads
# to a folder outside whose content must survive.
set -eu
z=$1
rm -rf "$z"
mkdir -p "$z/ProgramData/trovik" "$z/draussen"
echo bleibt > "$z/draussen/wichtig.txt"
echo '{"token":"geheim"}' > "$z/ProgramData/trovik/konfig.json"
ln -s ../../draussen "$z/ProgramData/trovik/verweis"
