#!/usr/bin/env bash
# Installs the Debian packages the project needs and are not there yet. Every library the package links
# but zlib is carried in src/vendor and built with the package. Safe to run again; it skips what is present.
set -euo pipefail

packages=(
  r-base-dev r-cran-testthat r-cran-roxygen2 r-cran-png
  r-cran-cli r-cran-future r-cran-future.apply r-cran-progressr r-cran-knitr r-cran-markdown
  r-cran-parallelly
  zlib1g-dev libgtest-dev cmake g++ make mmdebstrap
  pngcheck optipng zopfli pngquant libimage-exiftool-perl python3-skimage qpdf devscripts
  jpegoptim jpeginfo imagemagick libjpeg-turbo-progs ccache
  clang libclang-rt-14-dev valgrind
  g++-mingw-w64-x86-64-posix libz-mingw-w64-dev wine64 libc++-dev libc++abi-dev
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
