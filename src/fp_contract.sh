#!/bin/sh
# Prints -ffp-contract=off when the compiler takes it without a warning, nothing otherwise. A compiler
# that contracts a*b+c into one fused instruction rounds differently, so on the platforms whose
# compilers do that by default (arm64, say) float results, and with them output bytes, would change;
# every build of the package's code and of the carried libraries turns it off where it can. Asked by
# ./configure for R's compilers and by cmake/vendor.cmake for CMake's.
#   sh src/fp_contract.sh c|c++ COMPILER [FLAG...]
set -u
language=$1
shift
work=$(mktemp -d "${TMPDIR:-/tmp}/minkpix-fp.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT INT TERM
case $language in
  c) source=$work/probe.c ;;
  c++) source=$work/probe.cpp ;;
  *) echo "fp_contract.sh: the language is c or c++, not $language" >&2; exit 2 ;;
esac
printf 'int f(void) { return 0; }\n' >"$source"
if "$@" -ffp-contract=off -Werror -c "$source" -o "$work/probe.o" >/dev/null 2>&1; then
  echo "-ffp-contract=off"
fi
