#!/bin/sh
# Writes the engine fingerprint, a checksum of every source that decides the bytes of an output (the
# engine, the quantiser, the lossy step, the JPEG code, the drivers' choice of path, the carried
# compressing libraries and the carried mozjpeg), as a C++ header. The cache files its
# entries under it, so that a build whose engine changed never finds what another build wrote, and
# nobody has to remember to change a number.
#
#   sh tools/fingerprint.sh <package root> <header to write>
#
# POSIX sh, find, sort, tr, wc and cksum only: it runs in R's build on every platform and in CMake's.
# Carriage returns are left out, so a checkout with Windows line ends gives the same fingerprint.
# The header is rewritten only when the fingerprint changed, so that an unchanged tree rebuilds
# nothing.
set -e
root=$1
header=$2
if [ -z "$root" ] || [ -z "$header" ]; then
  echo "usage: fingerprint.sh <package root> <header>" >&2
  exit 2
fi

sum=$(
  cd "$root"
  for place in src/pressling src/tintcut src/lossy src/jpeg src/drivers \
               src/vendor/libdeflate src/vendor/zopfli src/vendor/mozjpeg \
               src/include/pressling src/include/tintcut src/include/lossy src/include/jpeg src/include/drivers; do
    if [ -e "$place" ]; then
      find "$place" -type f ! -name '*.o' ! -name '*.so' ! -name '*.dll' ! -name '*.a' ! -name '*.d' \
        ! -name 'engine_fingerprint.h'
    fi
  done | LC_ALL=C sort | while IFS= read -r file; do
    printf '%s\n' "$file"
    tr -d '\r' < "$file"
  done | cksum | sed -e 's/^\([0-9]*\) \([0-9]*\).*/\1-\2/'
)

line="#define MINKPIX_ENGINE_FINGERPRINT \"$sum\""
if [ -f "$header" ] && grep -qxF "$line" "$header"; then
  exit 0
fi
mkdir -p "$(dirname "$header")"
{
  echo "// Written by tools/fingerprint.sh from the sources that decide the bytes of an output; not kept in git."
  echo "#pragma once"
  echo "$line"
} > "$header.tmp"
mv "$header.tmp" "$header"
