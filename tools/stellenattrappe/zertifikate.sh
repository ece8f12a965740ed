#!/bin/sh
# Makes the certificates of the test agent office in <folder>/zert, once:
#   ca.pem / ca.der       the test authority that the tests trust
#   server.pem            127.0.0.1, ::1, localhost, stellenattrappe.test (by the test authority)
#                         (127.0.0.1 also as a DNS name: Wine matches host names only)
#   anderer-host.pem      anderer.example only (by the test authority)
#   unbekannt.pem         127.0.0.1 and localhost, by an authority nobody trusts
#   abgelaufen.pem        like server.pem, but valid only in January 2020
# Safe to run from several processes at once: the set is made in a folder
# of its own and renamed into place; the first one wins.
set -eu
ziel=$1/zert
stand=3  # raise when the set changes; an older set is made anew
[ "$(cat "$ziel/fertig" 2>/dev/null)" = "$stand" ] && exit 0
rm -rf "$ziel"
mkdir -p "$1"
tmp=$(mktemp -d "$1/zert.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
cd "$tmp"

ca() { # name, subject
  openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 30 -subj "/CN=$2" \
    -keyout "$1.key" -out "$1.pem" \
    -addext "basicConstraints=critical,CA:TRUE" \
    -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
}
blatt() { # name, ca, subjectAltName
  openssl req -new -newkey rsa:2048 -nodes -subj "/CN=trovik Stellenattrappe" \
    -keyout "$1.key" -out "$1.csr" 2>/dev/null
  printf 'basicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\nsubjectAltName=%s\n' "$3" > "$1.ext"
  openssl x509 -req -in "$1.csr" -CA "$2.pem" -CAkey "$2.key" -CAcreateserial \
    -days 30 -sha256 -extfile "$1.ext" -out "$1.pem" 2>/dev/null
  rm -f "$1.csr" "$1.ext"
}

ca ca "trovik Test-CA"
ca fremde-ca "Unbekannte Test-CA"
blatt server ca "IP:127.0.0.1,IP:::1,DNS:127.0.0.1,DNS:localhost,DNS:stellenattrappe.test"
blatt anderer-host ca "DNS:anderer.example"
blatt unbekannt fremde-ca "IP:127.0.0.1,DNS:127.0.0.1,DNS:localhost"
# An expired certificate needs dates of its own: "openssl ca" sets them.
openssl req -new -newkey rsa:2048 -nodes -subj "/CN=trovik Stellenattrappe" \
  -keyout abgelaufen.key -out abgelaufen.csr 2>/dev/null
printf 'basicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\nsubjectAltName=%s\n' \
  "IP:127.0.0.1,IP:::1,DNS:127.0.0.1,DNS:localhost" > abgelaufen.ext
mkdir alt && : > alt/index.txt && echo 01 > alt/serial
printf '[ca]\ndefault_ca=alt\n[alt]\ndatabase=alt/index.txt\nnew_certs_dir=alt\nserial=alt/serial\ndefault_md=sha256\npolicy=frei\nunique_subject=no\n[frei]\ncommonName=supplied\n' > alt.cnf
openssl ca -batch -config alt.cnf -cert ca.pem -keyfile ca.key -in abgelaufen.csr \
  -out abgelaufen.pem -startdate 20200101000000Z -enddate 20200201000000Z \
  -extfile abgelaufen.ext -notext 2>/dev/null
rm -rf alt alt.cnf abgelaufen.csr abgelaufen.ext

openssl x509 -in ca.pem -outform DER -out ca.der
rm -f fremde-ca.key ./*.srl
echo "$stand" > fertig

cd ..
if mv -T "$tmp" "$ziel" 2>/dev/null; then
  trap - EXIT
fi
[ "$(cat "$ziel/fertig")" = "$stand" ]
