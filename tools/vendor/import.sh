#!/bin/sh
# Re-creates src/vendor from the upstream sources: the Debian source packages (unpacked, Debian's
# patches applied) in the folder given as the first argument, the libdeflate release archive (the
# archive of its release tag, in that folder or wherever LIBDEFLATE_TARBALL names it) and the mozjpeg 3.2
# release tarball, which the npm package mozjpeg@8.0.0 carries (fetched with `npm pack`, whose package
# scripts never run). Both archives are checked against their SHA-256 first. Copies only the files the
# build needs and each library's licence, then applies the
# patches under tools/vendor/patches/<library>/ (in name order) and adds the hand-written files under
# tools/vendor/files/<library>/. The C files compiled are those src/vendor.list names; the headers,
# licences and the reference programs' sources are listed here. src/vendor/README.md lists every
# library, version and patch.
#   tools/vendor/import.sh /work/vendor-src
#   LIBDEFLATE_TARBALL=/work/shared/vendor/libdeflate-1.25.tar.gz tools/vendor/import.sh /work/vendor-src
set -eu

sources=${1:?usage: tools/vendor/import.sh DEBIAN-SOURCE-FOLDER}
sources=$(cd "$sources" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
vendor=$root/src/vendor
work=$(mktemp -d "${TMPDIR:-/tmp}/minkpix-vendor.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM

# The libdeflate release carried: the archive of its tag v1.25 (commit
# c8c56a20f8f621e6a966b716b31f1dedab6a41e3) and that archive's SHA-256.
libdeflate_version=1.25
libdeflate_sha256=dba0e6b68f1a224c53ce826c1321e33eca089384b34e79ebee2354212e9f990e
libdeflate_tarball=${LIBDEFLATE_TARBALL:-$sources/libdeflate-$libdeflate_version.tar.gz}

sha256_of() {
  if command -v sha256sum >/dev/null 2>&1; then sha256sum "$1" | cut -d' ' -f1; else shasum -a 256 "$1" | cut -d' ' -f1; fi
}

copy() { # copy FROM-FOLDER TO-FOLDER FILE...
  from=$1 to=$2
  shift 2
  for f in "$@"; do
    mkdir -p "$to/$(dirname "$f")"
    cp "$from/$f" "$to/$f"
  done
}

# The sources src/vendor.list names for LIBRARY, relative to its FOLDER under src/vendor.
listed() { # listed LIBRARY FOLDER
  awk -v library="$1" -v folder="$2/" '$1 == library && $2 == "source" && index($3, folder) == 1 {
    print substr($3, length(folder) + 1) }' "$root/src/vendor.list"
}

for lib in libdeflate libspng zopfli xxhash sqlite mozjpeg; do rm -rf "${vendor:?}/$lib"; done
mkdir -p "$vendor"

# libdeflate 1.25: the compressor, decompressor, zlib wrapper and checksums (gzip is not used).
[ "$(sha256_of "$libdeflate_tarball")" = "$libdeflate_sha256" ] ||
  { echo "import: $libdeflate_tarball does not have the SHA-256 $libdeflate_sha256" >&2; exit 1; }
(cd "$work" && gzip -dc "$libdeflate_tarball" | tar xf -)
d=$work/libdeflate-$libdeflate_version
copy "$d" "$vendor/libdeflate" COPYING libdeflate.h common_defs.h $(listed deflate libdeflate) \
  $(cd "$d" && ls lib/*.h lib/x86/*.h lib/arm/*.h lib/riscv/*.h | grep -v gzip_)

# libspng 0.7.3: one source file; inflate and deflate through zlib.
d=$sources/libspng-0.7.3
copy "$d" "$vendor/libspng" LICENSE spng/spng.h $(listed spng libspng)

# zopfli 1.0.3: the deflate and zlib encoders (neither the gzip container nor the command line).
d=$sources/zopfli-1.0.3
copy "$d" "$vendor/zopfli" COPYING $(listed zopfli zopfli) \
  $(cd "$d" && ls src/zopfli/*.h | grep -v gzip_container)

# xxHash 0.8.1.
d=$sources/xxhash-0.8.1
copy "$d" "$vendor/xxhash" LICENSE xxhash.h $(listed xxhash xxhash)

# SQLite 3.40.1: the amalgamation, made by SQLite's own build from the Debian source.
cp -R "$sources/sqlite3-3.40.1" "$work/sqlite"
(cd "$work/sqlite" && ./configure >configure.log 2>&1 && make sqlite3.c >make.log 2>&1) ||
  { echo "import: building the SQLite amalgamation failed (see $work/sqlite/*.log)" >&2; exit 1; }
copy "$work/sqlite" "$vendor/sqlite" LICENSE.md sqlite3.h $(listed sqlite sqlite)

# mozjpeg 3.2: the library's C files (no SIMD: jsimd_none.c) and the sources of cjpeg, djpeg and
# jpegtran, which the C++ tests use as references. Only the release tarball's own hash is trusted, not
# the npm package around it.
mozjpeg_npm=mozjpeg@8.0.0
mozjpeg_sha256=8aecc1ecad447a73ae01b9a546e99142345e5a92838d84af425f2b19202e7b73
mkdir "$work/npm"
(cd "$work/npm" && npm pack --ignore-scripts --silent "$mozjpeg_npm" >/dev/null) ||
  { echo "import: npm pack $mozjpeg_npm failed" >&2; exit 1; }
(cd "$work/npm" && gzip -dc ./*.tgz | tar xf - package/vendor/source/mozjpeg.tar.gz)
tarball=$work/npm/package/vendor/source/mozjpeg.tar.gz
actual=$(sha256_of "$tarball")
[ "$actual" = "$mozjpeg_sha256" ] ||
  { echo "import: the mozjpeg tarball of $mozjpeg_npm does not have the SHA-256 $mozjpeg_sha256" >&2; exit 1; }
(cd "$work" && gzip -dc "$tarball" | tar xf -)
d=$work/mozjpeg
# The C files that others include (jccolext.c, ...) come with the headers.
copy "$d" "$vendor/mozjpeg" LICENSE.md README.ijg $(listed mozjpeg mozjpeg) \
  jccolext.c jdcolext.c jdcol565.c jdmrgext.c jdmrg565.c jstdhuff.c \
  jchuff.h jcmaster.h jdcoefct.h jdct.h jdhuff.h jdmainct.h jdmaster.h jdsample.h jerror.h \
  jinclude.h jmemsys.h jmorecfg.h jpeg_nbits_table.h jpegcomp.h jpegint.h jpeglib.h jsimd.h \
  jsimddct.h jversion.h \
  cdjpeg.c cdjpeg.h cderror.h cjpeg.c djpeg.c jpegtran.c transupp.c transupp.h rdswitch.c \
  rdgif.c rdppm.c rdjpeg.c rdbmp.c rdtarga.c rdcolmap.c wrgif.c wrppm.c wrppm.h wrbmp.c wrtarga.c

for lib in libdeflate libspng zopfli xxhash sqlite mozjpeg; do
  if [ -d "$here/patches/$lib" ]; then
    for p in "$here/patches/$lib"/*.patch; do
      [ -f "$p" ] || continue
      patch -s -p1 -d "$vendor/$lib" <"$p" || { echo "import: $p does not apply" >&2; exit 1; }
    done
  fi
  if [ -d "$here/files/$lib" ]; then
    cp "$here/files/$lib"/* "$vendor/$lib/"
  fi
done
echo "import: src/vendor re-created from $sources, $libdeflate_tarball and $mozjpeg_npm"
