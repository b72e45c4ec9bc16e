#!/bin/sh
# Runs a cross-compiled Windows program under wine, in a wine prefix of the project's own (WINEPREFIX,
# else one in the user's cache), quietly. The first run creates the prefix (a few seconds). The prefix
# never lives inside the work tree: its drive links (z: is /) would lead R CMD build's copy of the
# tree round in circles.
set -eu
export WINEPREFIX="${WINEPREFIX:-${XDG_CACHE_HOME:-$HOME/.cache}/minkpix/wine}"
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
mkdir -p "$WINEPREFIX"
exec "$wine" "$@"
