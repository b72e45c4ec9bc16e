#!/usr/bin/env bash
# The package on a bare machine: a minimal Debian bookworm (made by mmdebstrap from the apt sources
# this machine uses, cached between runs) holding only r-base-dev and the package's R imports.
# The built tarball is installed there by an unprivileged user without network, the demo runs on the
# bundled samples, and its outputs must be byte-identical to those of the normal build's demo.
# Run as root.   tools/bare-test.sh TARBALL EXPECTED-DEMO-OUTPUT-FOLDER
set -euo pipefail
tarball=$(realpath "$1")
expected=$(realpath "$2")
here=$(cd "$(dirname "$0")" && pwd)
cache=${XDG_CACHE_HOME:-$HOME/.cache}/minkpix
root=$cache/bare-bookworm
packages="r-base-dev,r-cran-cli,r-cran-parallelly"
record="bookworm $packages"

if [ ! -f "$root/.minkpix-bare" ] || [ "$(cat "$root/.minkpix-bare")" != "$record" ]; then
  echo "bare-test: making the minimal Debian in $root (once; a few minutes)"
  rm -rf "$root" && mkdir -p "$cache"
  # The machine's own Debian sources, binary packages only.
  sources=$(mktemp --suffix=.sources)
  trap 'rm -f "$sources"' EXIT
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    sed 's/^Types:.*/Types: deb/' /etc/apt/sources.list.d/debian.sources >"$sources"
  else
    grep -h '^deb ' /etc/apt/sources.list | sed -n 1p | awk '{print "Types: deb\nURIs: " $2 "\nSuites: bookworm\nComponents: main\n"}' >"$sources"
  fi
  mmdebstrap --quiet --variant=apt --include="$packages" \
    --customize-hook='chroot "$1" useradd --create-home --uid 4242 builder' \
    bookworm "$root" "$sources"
  echo "$record" >"$root/.minkpix-bare"
fi

# A fresh home for each run: the tarball, the demo and an empty library.
home=$root/home/builder
rm -rf "$home/run" && mkdir -p "$home/run/lib"
cp "$tarball" "$home/run/"
cp "$here/demo.R" "$home/run/"
chroot "$root" chown -R builder:builder /home/builder/run

# No network (a new network namespace), /proc for R, and the user 'builder' inside the chroot.
inside() {
  unshare --net --mount --fork sh -c 'mount -t proc proc "$1/proc" && shift && exec chroot "$@"' \
    sh "$root" "$root" runuser -u builder -- env -i HOME=/home/builder LANG=C.UTF-8 \
    PATH=/usr/local/bin:/usr/bin:/bin MAKEFLAGS=-j"$(nproc)" "$@"
}
# Wall time depends on what else the machine runs; processor time (of both cores) does not.
TIMEFORMAT='bare-test: installed on the bare machine in %0R s (processor: %0U s user, %0S s system)'
time inside sh -c 'cd /home/builder/run && R CMD INSTALL --no-multiarch --library=lib minkpix_*.tar.gz >install.log 2>&1' ||
  { tail -40 "$home/run/install.log"; exit 1; }
inside sh -c 'cd /home/builder/run && MINKPIX_DEMO_OUT=/home/builder/run/demo R_LIBS=lib Rscript demo.R'

if diff -r "$expected" "$home/run/demo" >/dev/null; then
  echo "bare-test: the demo's $(find "$expected" -type f | wc -l) outputs are byte-identical to the normal build's"
else
  diff -r "$expected" "$home/run/demo" | head
  echo "bare-test: the demo's outputs on the bare machine differ from the normal build's" >&2
  exit 1
fi
