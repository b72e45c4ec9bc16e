#!/bin/sh
# The one mozjpeg release the package links, and the SHA-256 of the source tarball it carries. A
# build records both in its prefix; a build whose record differs is never reused.
#   tools/mozjpeg/pinned.sh           prints the record a build of the pinned source carries
#   tools/mozjpeg/pinned.sh PREFIX    exits 0 when PREFIX holds a complete build of the pinned source
version=3.2
sha256=8aecc1ecad447a73ae01b9a546e99142345e5a92838d84af425f2b19202e7b73
record="mozjpeg $version sha256 $sha256"
stamp_name=minkpix-mozjpeg.stamp

if [ $# -eq 0 ]; then
  echo "$record"
  exit 0
fi
prefix=$1
[ -f "$prefix/lib/libjpeg.a" ] && [ -f "$prefix/include/jpeglib.h" ] && [ -f "$prefix/$stamp_name" ] &&
  [ "$(cat "$prefix/$stamp_name")" = "$record" ]
