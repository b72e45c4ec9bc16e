#!/bin/sh
# Fails when a file reaches past a subsystem's public header. Under src/, a quoted include either
# names a header beside the including file within its own subsystem folder (src/<subsystem>/...), or a
# public header under src/include; public headers include public headers only. Run by the build.
set -eu
src=$(cd "$(dirname "$0")/../src" && pwd)
status=0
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
done
exit $status
