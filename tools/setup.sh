#!/usr/bin/env bash
# Installs what the project needs and is not there yet: Debian packages, then mozjpeg (built from the
# source the package carries into a cache outside the work tree). Safe to run again; it skips what is present.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

packages=(
  r-base-dev r-cran-testthat r-cran-roxygen2 r-cran-png
  r-cran-cli r-cran-future r-cran-future.apply r-cran-progressr r-cran-knitr r-cran-markdown
  r-cran-parallelly
  libdeflate-dev libspng-dev libzopfli-dev libgtest-dev cmake g++ make pkg-config
  nasm autoconf automake libtool
  pngcheck optipng zopfli pngquant libimage-exiftool-perl python3-skimage qpdf devscripts
  jpegoptim jpeginfo imagemagick libjpeg-turbo-progs libsqlite3-dev libxxhash-dev ccache
  clang libclang-rt-14-dev valgrind
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  sudo_cmd=""
  [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

bash "$here/build-mozjpeg.sh"
