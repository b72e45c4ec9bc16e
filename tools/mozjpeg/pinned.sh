#!/bin/sh
# The one mozjpeg release the package carries (src/vendor/mozjpeg, imported by tools/vendor/import.sh
# from the tarball beside this script), and that tarball's SHA-256: prints "mozjpeg VERSION sha256 HASH".
version=3.2
sha256=8aecc1ecad447a73ae01b9a546e99142345e5a92838d84af425f2b19202e7b73
echo "mozjpeg $version sha256 $sha256"
