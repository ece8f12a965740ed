#!/bin/sh
# Builds trovik.msi with wixl and sets afterwards, with msibuild, what wixl's
# dialect cannot say (one SQL statement per line of the .sql file).
#   baue-msi.sh <wxs> <sql> <version> <trovik.exe> <trovikmsi.dll> <strip> <out.msi>
# wixl takes the files by paths relative to the folder it runs in; they are
# gathered in a folder beside the output, the DLL without its symbols. With
# a signing certificate given (scripts/signiere.sh) the program and the DLL
# are signed before they go into the package, and then the package.
set -eu
wxs=$1 sql=$2 version=$3 programm=$4 aktionen=$5 strip=$6 aus=$7
werk=$aus.d
rm -rf "$werk"
mkdir -p "$werk"
cp "$programm" "$werk/trovik.exe"
"$strip" --strip-all -o "$werk/trovikmsi.dll" "$aktionen"
cp "$wxs" "$werk/trovik.wxs"
signiere=$(dirname "$0")/../../../scripts/signiere.sh
sh "$signiere" "$werk/trovik.exe" "$werk/trovikmsi.dll"
(cd "$werk" && wixl -a x64 -D Version="$version" -D Programm=trovik.exe -D Aktionen=trovikmsi.dll \
  -o trovik.msi trovik.wxs)
while IFS= read -r abfrage; do
  [ -n "$abfrage" ] || continue
  msibuild "$werk/trovik.msi" -q "$abfrage"
done < "$sql"
sh "$signiere" "$werk/trovik.msi"
mv -f "$werk/trovik.msi" "$aus"
rm -rf "$werk"
