#!/bin/sh
# Runs a cross-compiled Windows program under wine, in a wine prefix of the build's own (WINEPREFIX,
# else build/wine), quietly. The first run creates the prefix (a few seconds).
set -eu
here=$(cd "$(dirname "$0")/../.." && pwd)
export WINEPREFIX="${WINEPREFIX:-$here/build/wine}"
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
mkdir -p "$WINEPREFIX"
exec "$wine" "$@"
