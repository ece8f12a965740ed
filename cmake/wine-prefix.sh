#!/bin/sh
# Makes the Wine prefix of one test run and keeps its server up, or stops it.
#   wine-prefix.sh start <prefix>   fresh prefix, persistent server
#   wine-prefix.sh stopp <prefix>   ends exactly this prefix's server
set -eu
was=$1
export WINEPREFIX=$2
export WINEDEBUG=-all
case "$was" in
  start)
    WINEPREFIX="$WINEPREFIX" /usr/lib/wine/wineserver -k 2>/dev/null || true
    rm -rf "$WINEPREFIX"
    mkdir -p "$WINEPREFIX"
    # The server's standard streams go nowhere, so that a test whose output
    # is piped never waits for services.exe to close them.
    /usr/lib/wine/wineserver -p >/dev/null 2>&1 </dev/null
    /usr/lib/wine/wine64 wineboot -i >/dev/null 2>&1 </dev/null
    # Hooks of later modules (a test CA, for example) run here.
    for haken in "$(dirname "$0")"/wine-start.d/*.sh; do
      [ -e "$haken" ] && sh "$haken" "$WINEPREFIX"
    done
    echo "Wine-Präfix bereit: $WINEPREFIX"
    ;;
  stopp)
    /usr/lib/wine/wineserver -k 2>/dev/null || true
    ;;
esac
