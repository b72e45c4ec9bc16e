#!/usr/bin/env bash
# Builds mozjpeg 3.2 from the source the package carries into a cache outside the work tree, so that
# every work tree and the C++ build share one build. The result is reused when its record names the
# pinned version and source hash (tools/mozjpeg/pinned.sh); any other build there is built again.
set -euo pipefail

prefix=$(bash "$(dirname "$0")/mozjpeg-prefix.sh")
if sh "$(dirname "$0")/mozjpeg/pinned.sh" "$prefix"; then
  echo "mozjpeg: using $prefix"
  exit 0
fi
MAKE="make -j$(nproc)" sh "$(dirname "$0")/mozjpeg/build.sh" "$prefix"
