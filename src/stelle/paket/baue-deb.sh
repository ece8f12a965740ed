#!/bin/sh
# Builds trovik-stelle_<version>_amd64.deb from the built program: a staged
# tree below the build folder, packed by dpkg-deb with root as owner.
#
#   baue-deb.sh VERSION PROGRAMM QUELLE ZIELORDNER BETREUER
#
# PROGRAMM is the built trovik-stelle (stripped here), QUELLE the source
# tree. The runtime dependencies are what dpkg-shlibdeps finds for the
# program's libraries: Debian's packages, nothing bundled.
set -eu

version=$1
programm=$2
quelle=$3
ziel=$4
betreuer=$5
hier=$quelle/src/stelle/paket

arbeit=$ziel/trovik-stelle_$version.bau
baum=$arbeit/baum
rm -rf "$arbeit"
mkdir -p "$baum/DEBIAN" "$baum/usr/bin" "$baum/lib/systemd/system" "$baum/etc/default" \
    "$baum/usr/share/man/man1" "$baum/usr/share/doc/trovik-stelle"

install -m 0755 "$programm" "$baum/usr/bin/trovik-stelle"
strip --strip-unneeded --remove-section=.comment --remove-section=.note "$baum/usr/bin/trovik-stelle"

# The unit of the source tree, at the package's paths; its comment on
# installing by hand does not apply here.
sed -e '/^# systemd unit of the agent office/,/^\[Unit\]/{/^\[Unit\]/!d}' \
    -e 's|/usr/local/bin/trovik-stelle|/usr/bin/trovik-stelle|g' \
    -e 's|^Documentation=.*|Documentation=man:trovik-stelle(1)|' \
    -e 's|^ExecStart=\(.*\)$|EnvironmentFile=-/etc/default/trovik-stelle\nExecStart=\1 $TROVIK_STELLE_OPTIONEN|' \
    "$quelle/src/stelle/programm/trovik-stelle.service" >"$baum/lib/systemd/system/trovik-stelle.service"
chmod 0644 "$baum/lib/systemd/system/trovik-stelle.service"

install -m 0644 "$hier/trovik-stelle-sicherung.service" "$hier/trovik-stelle-sicherung.timer" \
    "$baum/lib/systemd/system/"
install -m 0644 "$hier/default" "$baum/etc/default/trovik-stelle"
gzip -9n <"$hier/trovik-stelle.1" >"$baum/usr/share/man/man1/trovik-stelle.1.gz"
install -m 0644 "$hier/copyright" "$baum/usr/share/doc/trovik-stelle/copyright"
mkdir -p "$baum/usr/share/lintian/overrides"
install -m 0644 "$hier/lintian-overrides" "$baum/usr/share/lintian/overrides/trovik-stelle"
gzip -9n <"$quelle/README.md" >"$baum/usr/share/doc/trovik-stelle/README.md.gz"
datum=$(date -u -R -d "@${SOURCE_DATE_EPOCH:-$(git -C "$quelle" log -1 --format=%ct 2>/dev/null || date +%s)}")
cat >"$arbeit/changelog" <<ENDE
trovik-stelle ($version) stable; urgency=medium

  * Build $version of the agent office.

 -- $betreuer  $datum
ENDE
gzip -9n <"$arbeit/changelog" >"$baum/usr/share/doc/trovik-stelle/changelog.gz"
chmod 0644 "$baum"/usr/share/man/man1/* "$baum"/usr/share/doc/trovik-stelle/*

for skript in postinst prerm postrm; do
    install -m 0755 "$hier/$skript" "$baum/DEBIAN/$skript"
done
echo /etc/default/trovik-stelle >"$baum/DEBIAN/conffiles"

# dpkg-shlibdeps wants a source package's control file beside it.
mkdir -p "$arbeit/debian"
printf 'Source: trovik-stelle\n\nPackage: trovik-stelle\nArchitecture: amd64\n' >"$arbeit/debian/control"
shlibs=$(cd "$arbeit" && dpkg-shlibdeps -O -e"$baum/usr/bin/trovik-stelle" 2>/dev/null | sed -n 's/^shlibs:Depends=//p')
[ -n "$shlibs" ] || { echo "dpkg-shlibdeps fand keine Abhängigkeiten" >&2; exit 1; }

groesse=$(du -k -s --exclude=DEBIAN "$baum" | cut -f1)
sed -e "s|@VERSION@|$version|" -e "s|@BETREUER@|$betreuer|" -e "s|@GROESSE@|$groesse|" \
    -e "s|@SHLIBS@|$shlibs|" "$hier/control.in" >"$baum/DEBIAN/control"
(cd "$baum" && find . -type f ! -path './DEBIAN/*' -printf '%P\0' | sort -z | xargs -0 md5sum) \
    >"$baum/DEBIAN/md5sums"
chmod 0644 "$baum/DEBIAN/control" "$baum/DEBIAN/md5sums" "$baum/DEBIAN/conffiles"

paket=$ziel/trovik-stelle_${version}_amd64.deb
dpkg-deb --root-owner-group -Zxz --build "$baum" "$paket" >/dev/null
rm -rf "$arbeit"
echo "$paket"
