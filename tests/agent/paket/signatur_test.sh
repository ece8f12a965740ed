#!/bin/sh
# scripts/signiere.sh with a code-signing certificate made here: without the
# variables it changes nothing; with them trovik.exe and trovik.msi verify
# against the test authority (password from a file and from the
# environment); a copy changed after signing, and an unsigned file, do not.
#   signatur_test.sh <signiere.sh> <trovik.exe> <trovik.msi> <work folder>
set -eu
signiere=$1 exe=$2 msi=$3 ordner=$4
rm -rf "$ordner"
mkdir -p "$ordner"
cd "$ordner"
fehler=0
falsch() { echo "FEHLER: $*"; fehler=1; }

# A test authority and a code-signing certificate issued by it.
openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 \
  -subj "/CN=Trovik Test-CA" -addext "basicConstraints=critical,CA:true" \
  -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
openssl req -newkey rsa:2048 -nodes -keyout code.key -out code.csr -subj "/CN=Trovik Test-Signatur" 2>/dev/null
printf 'basicConstraints=CA:false\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n' > code.ext
openssl x509 -req -in code.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out code.pem -days 2 \
  -extfile code.ext 2>/dev/null
printf 'pass wort mit leerzeichen\n' > passwort.txt
openssl pkcs12 -export -in code.pem -inkey code.key -certfile ca.pem -out code.pfx \
  -passout file:passwort.txt

cp "$exe" trovik.exe
cp "$msi" trovik.msi

# Nothing given: nothing signed, the files unchanged, success.
env -u TROVIK_SIGNATUR_ZERTIFIKAT sh "$signiere" trovik.exe trovik.msi || falsch "ohne Zertifikat nicht erfolgreich"
cmp -s trovik.exe "$exe" || falsch "trovik.exe ohne Zertifikat verändert"
cmp -s trovik.msi "$msi" || falsch "trovik.msi ohne Zertifikat verändert"
osslsigncode verify -CAfile ca.pem -in trovik.exe >/dev/null 2>&1 && falsch "unsigniertes trovik.exe geprüft"

# A wrong password signs nothing and fails.
TROVIK_SIGNATUR_ZERTIFIKAT=code.pfx TROVIK_SIGNATUR_PASSWORT=falsch sh "$signiere" trovik.exe \
  >/dev/null 2>&1 && falsch "falsches Passwort nicht abgelehnt"
cmp -s trovik.exe "$exe" || falsch "trovik.exe mit falschem Passwort verändert"

TROVIK_SIGNATUR_ZERTIFIKAT=code.pfx TROVIK_SIGNATUR_PASSWORT_DATEI=passwort.txt \
  sh "$signiere" trovik.exe || falsch "trovik.exe nicht signiert"
TROVIK_SIGNATUR_ZERTIFIKAT=code.pfx TROVIK_SIGNATUR_PASSWORT="pass wort mit leerzeichen" \
  sh "$signiere" trovik.msi || falsch "trovik.msi nicht signiert"
for datei in trovik.exe trovik.msi; do
  osslsigncode verify -CAfile ca.pem -in "$datei" >pruefung.txt 2>&1 ||
    { cat pruefung.txt; falsch "$datei: Signatur nicht gültig"; }
done

# Changed after signing: a byte in the program's code, a property in the
# package's database.
cp trovik.exe verändert.exe
groesse=$(wc -c < verändert.exe)
stelle=$((groesse / 2))
byte=$(dd if=verändert.exe bs=1 skip=$stelle count=1 2>/dev/null | od -An -tu1 | tr -d ' ')
printf "$(printf '\\%03o' $(((byte + 1) % 256)))" |
  dd of=verändert.exe bs=1 seek=$stelle conv=notrunc 2>/dev/null
cp trovik.msi verändert.msi
msibuild verändert.msi -q "UPDATE \`Property\` SET \`Value\` = 'anders' WHERE \`Property\` = 'ARPCOMMENTS'"
for datei in verändert.exe verändert.msi; do
  osslsigncode verify -CAfile ca.pem -in "$datei" >/dev/null 2>&1 && falsch "$datei: Veränderung nicht erkannt"
done

[ "$fehler" -eq 0 ] && echo "Signaturen wie erwartet"
exit "$fehler"
