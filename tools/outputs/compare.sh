#!/bin/sh
# The outputs of two builds for the same images, byte for byte: LINUX_PROGRAM and WINDOWS_PROGRAM
# (run under wine) each write theirs, then every pair is compared. Usage: compare.sh linux-exe
# windows-exe scratch-dir
set -eu
linux=$1 windows=$2 scratch=$3
root=$(cd "$(dirname "$0")/../.." && pwd)
images="$root/tests/images/png/real/debianbase_logo-text_palette1_trns_606x256.png
$root/tests/images/png/real/goimage_gray-gradient_adam7_grey4_1x16.png
$root/tests/images/jpeg/mpl_grace_hopper_photo.jpg
$root/tests/images/jpeg/goimage_video-001_cmyk_adobe.jpg
$root/tests/images/jpeg/goimage_video-001_progressive_444.jpg"
for png in $(ls -S "$root"/tests/images/png/real/*.png | sed -n '20p;40p;60p'); do images="$images
$png"; done
rm -rf "$scratch" && mkdir -p "$scratch/linux" "$scratch/windows"
"$linux" "$scratch/linux" $images
"$root/tools/windows/wine-run.sh" "$windows" "$scratch/windows" $images
count=0
for file in "$scratch"/linux/*; do
    cmp "$file" "$scratch/windows/$(basename "$file")"
    count=$((count + 1))
done
[ "$count" -eq "$(ls "$scratch/windows" | wc -l)" ]
echo "compare: $count outputs byte-identical between the two builds"
