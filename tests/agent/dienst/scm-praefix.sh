#!/bin/sh
# A Wine prefix of its own for the service-manager tests, with no
# auto-start services. Wine starts those one after another for a long while
# after each server start, and while one of them starts, Wine's service
# manager can hand another service's start request to that process (the
# probe then never hears of its start and the manager gives up with 1053).
#   scm-praefix.sh start <prefix>   fresh prefix, auto-start turned to demand start, server up
#   scm-praefix.sh stopp <prefix>   ends exactly this prefix's server
set -eu
was=$1
export WINEPREFIX=$2
export WINEDEBUG=-all
wine=/usr/lib/wine/wine64
case "$was" in
  start)
    /usr/lib/wine/wineserver -k 2>/dev/null || true
    rm -rf "$WINEPREFIX"
    mkdir -p "$WINEPREFIX"
    /usr/lib/wine/wineserver -p >/dev/null 2>&1 </dev/null
    $wine wineboot -i >/dev/null 2>&1 </dev/null
    $wine reg query 'HKLM\System\CurrentControlSet\Services' /s /v Start 2>/dev/null </dev/null |
      tr -d '\r' |
      awk '/^HKEY/ { k = $1 } /Start/ && ($3 == "0x0" || $3 == "0x1" || $3 == "0x2") { print k }' |
      while read -r schluessel; do
        $wine reg add "$schluessel" /v Start /t REG_DWORD /d 3 /f >/dev/null 2>&1 </dev/null
      done
    # The registry reaches the prefix's files when the server ends; the next
    # server starts without auto-start services.
    /usr/lib/wine/wineserver -k
    /usr/lib/wine/wineserver -w 2>/dev/null || true
    /usr/lib/wine/wineserver -p >/dev/null 2>&1 </dev/null
    # services.exe inherits the standard streams of the first program; that
    # must not be a test whose output ctest reads through a pipe.
    $wine wineboot >/dev/null 2>&1 </dev/null
    echo "Dienst-Präfix bereit: $WINEPREFIX"
    ;;
  stopp)
    /usr/lib/wine/wineserver -k 2>/dev/null || true
    ;;
esac
