#!/bin/sh
# Runs a command (the Windows tests) with one wine server kept up from start to end. Left to itself,
# the server quits a few seconds after its last program ends, and a program started in that moment
# finds it gone ("wine client error: recvmsg: Connection reset by peer"): many short test programs
# in a row, as ctest runs them, meet that now and then.
set -eu
export WINEPREFIX="${WINEPREFIX:-${XDG_CACHE_HOME:-$HOME/.cache}/minkpix/wine}"
export WINEDEBUG=-all
server=$(command -v wineserver || echo /usr/lib/wine/wineserver)
mkdir -p "$WINEPREFIX"
"$server" -p
trap '"$server" -k 2>/dev/null || true' EXIT
# Wine's own services start with the first program and live as long as the server. Started here,
# with nothing of the command's attached to them: started by a test, they would inherit its output
# and keep ctest waiting for it to close.
"$(dirname "$0")/wine-run.sh" wineboot </dev/null >/dev/null 2>&1
"$@"
