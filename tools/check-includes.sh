#!/bin/sh
# Fails when a file reaches past a subsystem's public header. Under src/, a quoted include either
# names a header beside the including file within its own subsystem folder (src/<subsystem>/...), or a
# public header under src/include; public headers include public headers only. The JPEG library's
# headers belong to src/jpeg alone, the system's headers for files to src/common. Run by the build.
set -eu
src=$(cd "$(dirname "$0")/../src" && pwd)
status=0
# The carried libraries under src/vendor keep their own include layout.
for file in $(find "$src" -path "$src/vendor" -prune -o -type f \( -name '*.h' -o -name '*.cpp' -o -name '*.c' \) -print | sort); do
    dir=$(dirname "$file")
    rel=${file#"$src"/}
    subsystem=${rel%%/*}
    for name in $(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file"); do
        if [ "$subsystem" != include ] && [ -e "$dir/$name" ]; then
            case $(realpath -m "$dir/$name") in
                "$src/$subsystem"/*) ;;
                *) echo "$rel: \"$name\" is another subsystem's internal header"; status=1 ;;
            esac
        elif [ ! -e "$src/include/$name" ]; then
            echo "$rel: \"$name\" is no public header (under src/include) and not beside it in its subsystem"
            status=1
        fi
    done
    # The operating system's file calls live in src/common alone (files_posix.cpp, files_windows.cpp).
    if [ "$subsystem" != common ] && grep -Eq '^[[:space:]]*#[[:space:]]*include[[:space:]]*<(sys/[a-z]*|fcntl|unistd|io|windows)\.h>' "$file"; then
        echo "$rel: includes a system header for files, which only src/common uses"
        status=1
    fi
    if [ "$subsystem" != jpeg ] && grep -Eq '^[[:space:]]*#[[:space:]]*include[[:space:]]*<(jpeglib|jerror|jconfig|jmorecfg|turbojpeg)\.h>' "$file"; then
        echo "$rel: includes the JPEG library, which only src/jpeg uses"
        status=1
    fi
done
exit $status
