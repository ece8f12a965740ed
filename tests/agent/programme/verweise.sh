#!/bin/sh
# Makes (or removes) the tree with directory links that the Windows test
# executable searches under Wine. A Windows program cannot make such a link
# in Wine, so it is made here from the Linux side, inside the prefix's C:.
#   verweise.sh anlegen <prefix>    verweise.sh entfernen <prefix>
set -eu
ort="$2/drive_c/trovik-verweis"
case "$1" in
  anlegen)
    rm -rf "$ort"
    mkdir -p "$ort/ziel/tief" "$ort/baum/echt"
    : > "$ort/ziel/drinnen.exe"
    : > "$ort/ziel/tief/tiefer.exe"
    : > "$ort/baum/echt/echt.exe"
    ln -s ../ziel "$ort/baum/verweis"
    ln -s ../baum "$ort/baum/kreis"
    ;;
  entfernen)
    rm -rf "$ort"  # removes the links, never what they point to
    ;;
esac
