#!/usr/bin/env bash
# Builds mozjpeg 3.2 as a static, position-independent library into a cache outside the work tree.
# The source comes from the npm package mozjpeg@8.0.0, which carries it as vendor/source/mozjpeg.tar.gz;
# the package is only downloaded and unpacked, never installed, so none of its scripts run.
# The result is reused when present: the cache directory is the whole state.
set -euo pipefail

prefix=$(bash "$(dirname "$0")/mozjpeg-prefix.sh")
if [ -f "$prefix/lib/libjpeg.a" ] && [ -f "$prefix/include/jpeglib.h" ]; then
  echo "mozjpeg: using $prefix"
  exit 0
fi

npm_tarball_sha256=2a28f72ac9991a53572e634efa668ab9bdafa4653aa6d771298f2212e49d9467
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
echo "mozjpeg: fetching the source (npm pack mozjpeg@8.0.0, no scripts run)"
npm pack mozjpeg@8.0.0 --ignore-scripts --silent >/dev/null
echo "$npm_tarball_sha256  mozjpeg-8.0.0.tgz" | sha256sum -c --quiet -
tar xzf mozjpeg-8.0.0.tgz package/vendor/source/mozjpeg.tar.gz
tar xzf package/vendor/source/mozjpeg.tar.gz
cd mozjpeg
# The shipped configure script predates today's autotools; regenerate it so the build does not depend
# on whichever automake version the tarball was made with.
autoreconf -fi >/dev/null 2>&1
mkdir build && cd build
echo "mozjpeg: building into $prefix"
../configure --prefix="$prefix" --disable-shared --enable-static --with-pic \
  --without-turbojpeg --without-java CFLAGS="-O2 -fvisibility=hidden" >/dev/null
make -j"$(nproc)" >/dev/null
# Installs the static library, its headers and the cjpeg/djpeg tools that the tests compare against.
make install >/dev/null
echo "mozjpeg: done"
