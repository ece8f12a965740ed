#!/bin/sh
# Signs files (trovik.exe, trovik.msi) with Authenticode through osslsigncode.
#
#   TROVIK_SIGNATUR_ZERTIFIKAT      PKCS#12 file (.pfx) with the code-signing
#                                   certificate, its key and chain
#   TROVIK_SIGNATUR_PASSWORT_DATEI  file whose first line is the password, or
#   TROVIK_SIGNATUR_PASSWORT        the password itself
#   TROVIK_SIGNATUR_ZEITSTEMPEL     optional: address of an RFC 3161 time-stamp
#                                   server, so that signatures outlive the
#                                   certificate
#
#   scripts/signiere.sh DATEI...
#
# Without TROVIK_SIGNATUR_ZERTIFIKAT it signs nothing, says so and succeeds.
# The password reaches osslsigncode through a file readable only by this
# user, never on a command line. Each file is replaced only by a complete
# signed copy.
set -eu

if [ -z "${TROVIK_SIGNATUR_ZERTIFIKAT:-}" ]; then
  echo "signiere.sh: TROVIK_SIGNATUR_ZERTIFIKAT nicht gesetzt, nichts signiert"
  exit 0
fi
if [ ! -r "$TROVIK_SIGNATUR_ZERTIFIKAT" ]; then
  echo "signiere.sh: Zertifikat $TROVIK_SIGNATUR_ZERTIFIKAT nicht lesbar" >&2
  exit 1
fi

umask 077
arbeit=$(mktemp -d)
trap 'rm -rf "$arbeit"' EXIT INT TERM
passwort=$arbeit/passwort
if [ -n "${TROVIK_SIGNATUR_PASSWORT_DATEI:-}" ]; then
  head -n 1 "$TROVIK_SIGNATUR_PASSWORT_DATEI" | tr -d '\r\n' > "$passwort"
else
  printf '%s' "${TROVIK_SIGNATUR_PASSWORT:-}" > "$passwort"
fi

for datei in "$@"; do
  signiert=$arbeit/signiert
  rm -f "$signiert"
  set -- sign -pkcs12 "$TROVIK_SIGNATUR_ZERTIFIKAT" -readpass "$passwort" -h sha256 \
    -n "Trovik" -in "$datei" -out "$signiert"
  if [ -n "${TROVIK_SIGNATUR_ZEITSTEMPEL:-}" ]; then
    set -- "$@" -ts "$TROVIK_SIGNATUR_ZEITSTEMPEL"
  fi
  osslsigncode "$@" >/dev/null
  # The signed copy lies complete beside the file before it replaces it.
  cp "$signiert" "$datei.signiert"
  mv -f "$datei.signiert" "$datei"
  echo "signiert: $datei"
done
