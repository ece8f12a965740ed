#!/bin/sh
# Trusts the test agent office's certificate authority in this Wine prefix:
# the authority goes into the prefix's LocalMachine "Root" store (its
# registry key), nothing outside the prefix changes. The certificates lie in
# <build>/stellenattrappe/zert beside the prefix, where the office finds them.
set -eu
praefix=$1
quelle=$(cd "$(dirname "$0")/../../tools/stellenattrappe" && pwd)
ordner=$(dirname "$praefix")/stellenattrappe
"$quelle/zertifikate.sh" "$ordner"
der=$ordner/zert/ca.der

# The store keeps each certificate under its SHA-1 thumbprint as a list of
# properties: id 32 (the encoded certificate), a reserved 1, the length.
fingerabdruck=$(openssl x509 -inform DER -in "$der" -noout -fingerprint -sha1 | sed 's/.*=//; s/://g')
laenge=$(wc -c < "$der")
le32() { printf '%08x' "$1" | sed 's/\(..\)\(..\)\(..\)\(..\)/\4\3\2\1/'; }
blob=$(le32 32)$(le32 1)$(le32 "$laenge")$(od -An -v -tx1 "$der" | tr -d ' \n')

WINEPREFIX=$praefix WINEDEBUG=-all /usr/lib/wine/wine64 reg add \
  "HKLM\\Software\\Microsoft\\SystemCertificates\\Root\\Certificates\\$fingerabdruck" \
  /v Blob /t REG_BINARY /d "$blob" /f >/dev/null 2>&1 </dev/null
echo "Test-CA der Stellenattrappe im Wine-Präfix: $fingerabdruck"
