#!/bin/sh
# Builds mozjpeg 3.2 from the source this package carries (tools/mozjpeg/mozjpeg-3.2.tar.gz, the
# upstream release tarball as the npm package mozjpeg@8.0.0 ships it in vendor/source/mozjpeg.tar.gz)
# as a static, position-independent library without debug information, and installs it into the
# prefix given as the only argument. No network: the tarball is checked against its hash first
# (pinned.sh holds it), and the build records the version and hash in the prefix.
# Used by ./configure when no build is found, and by `make setup` for the developers' cache.
set -e

prefix=$1
if [ -z "$prefix" ]; then
  echo "usage: tools/mozjpeg/build.sh PREFIX" >&2
  exit 2
fi
here=$(cd "$(dirname "$0")" && pwd)
tarball="$here/mozjpeg-3.2.tar.gz"
expected=$(sh "$here/pinned.sh" | cut -d' ' -f4)

if command -v sha256sum >/dev/null 2>&1; then
  actual=$(sha256sum "$tarball" | cut -d' ' -f1)
else
  actual=$(shasum -a 256 "$tarball" | cut -d' ' -f1)
fi
if [ "$actual" != "$expected" ]; then
  echo "mozjpeg: $tarball does not have the expected SHA-256 ($expected)" >&2
  exit 1
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/minkpix-mozjpeg.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM
(cd "$work" && gzip -dc "$tarball" | tar xf -)
mkdir "$work/mozjpeg/build"
cd "$work/mozjpeg/build"
# The release's own configure script; CFLAGS without -g, so no debug information is linked into the
# package's library.
echo "mozjpeg: building from the bundled source into $prefix (this takes a few minutes)"
../configure --prefix="$prefix" --disable-shared --enable-static --with-pic \
  --without-turbojpeg --without-java CFLAGS="-O2 -fvisibility=hidden" >build.log 2>&1 ||
  { tail -20 build.log >&2; exit 1; }
${MAKE:-make} >>build.log 2>&1 || { tail -20 build.log >&2; exit 1; }
${MAKE:-make} install >>build.log 2>&1 || { tail -20 build.log >&2; exit 1; }
# The record that lets configure and the developers' set-up reuse this build (see pinned.sh).
sh "$here/pinned.sh" >"$prefix/minkpix-mozjpeg.stamp"
echo "mozjpeg: done"
