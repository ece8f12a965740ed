#!/bin/sh
# install and uninstall run by an ordinary user: the options are read first,
# then both end with the administrator error and exit code 1, and nothing
# on the machine has changed.
set -eu
trovik=$1
if [ "$(id -u)" != 0 ]; then
  echo "läuft schon ohne root; die Rechte werden hier von root aus abgegeben"
  exit 0
fi
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cp "$trovik" "$tmp/trovik"
chmod 755 "$tmp" "$tmp/trovik"
zustand() { ls -la --time-style=full-iso /var/lib/trovik /usr/local/bin/trovik 2>&1 || true; }
vorher=$(zustand)
fehler=0
pruefe() {
  erwartet=$1
  shift
  set +e
  setpriv --reuid=65534 --regid=65534 --clear-groups "$tmp/trovik" "$@" \
    >"$tmp/aus" 2>"$tmp/fehl" </dev/null
  rc=$?
  set -e
  if [ "$rc" != 1 ] || [ "$(tail -n 1 "$tmp/fehl")" != "Fehler: $erwartet" ] || [ -s "$tmp/aus" ]; then
    echo "trovik $*: Ende $rc, Ausgabe:"; cat "$tmp/aus"; echo "Fehlerausgabe:"; cat "$tmp/fehl"
    fehler=1
  fi
}
admin='als Administrator ausführen (Eingabeaufforderung „Als Administrator ausführen“)'
pruefe "$admin" install --url https://127.0.0.1:1 --schluessel k
pruefe "$admin" install
pruefe "$admin" uninstall
pruefe "$admin" uninstall --egal
pruefe "flag provided but not defined: -nope" install --nope
if [ "$(zustand)" != "$vorher" ]; then
  echo "der Zustand hat sich geändert"
  fehler=1
fi
exit $fehler
