#!/usr/bin/env bash
# Runs every fuzz target built in BUILD_DIR for SECONDS each, one after another.
#   fuzz/run.sh BUILD_DIR SECONDS          long run: keeps and grows each target's corpus in
#                                          BUILD_DIR/corpus/<target> across runs
#   fuzz/run.sh --smoke BUILD_DIR SECONDS  short check for `make test`: replays the kept reproducers,
#                                          then fuzzes from the seeds alone into a throw-away corpus,
#                                          with libFuzzer's random choices fixed (FUZZ_SEED, 1 unless
#                                          set), so that a test run walks the same inputs every time
# FUZZ_TARGETS limits the run to some targets; FUZZ_JOBS > 1 runs that many fuzzing processes each.
# Seeds: the reproducers in fuzz/regressions/<target> and the small files of the test images.
# Crashes are written to BUILD_DIR/artifacts/<target>/; any finding makes the script fail.
set -euo pipefail
smoke=0
if [ "${1:-}" = "--smoke" ]; then smoke=1; shift; fi
build=$(cd "${1:?build directory}" && pwd)
seconds=${2:?seconds per target}
here=$(cd "$(dirname "$0")" && pwd)
corpus_root=${MINKPIX_CORPUS:-$here/../tests/images}
jobs=${FUZZ_JOBS:-1}

# Seed files per target: the shared corpus's small files of the right kind (large ones would only make
# every mutation slow), copied so that the fuzzer never writes next to the originals.
seed_globs() {
  case $1 in
    png_pipeline_fuzzer|lossy_step_fuzzer)
      echo "$corpus_root/png/suite/*.png $corpus_root/png/broken/* $corpus_root/png/real/*.png" ;;
    jpeg_reencode_fuzzer) echo "$corpus_root/jpeg/*" ;;
  esac
}

make_seeds() {
  local target=$1 dir=$2
  # The lossy step quantises every input up to ten times: only small files keep it quick.
  local max_size=65536
  [ "$target" = lossy_step_fuzzer ] && max_size=8192
  rm -rf "$dir" && mkdir -p "$dir"
  local f
  for f in $(seed_globs "$target"); do
    [ -f "$f" ] || continue
    [ "$(stat -c %s "$f")" -le $max_size ] && cp "$f" "$dir/"
  done
  return 0
}

status=0
for target in ${FUZZ_TARGETS:-png_pipeline_fuzzer jpeg_reencode_fuzzer lossy_step_fuzzer}; do
  binary=$build/$target
  # A target that was asked for and not built is a failure: a run that fuzzed nothing must not pass.
  [ -x "$binary" ] || { echo "fuzz: $target was not built in $build"; status=1; continue; }
  regressions=$here/regressions/${target%_fuzzer}
  seeds=$build/seeds/$target
  artifacts=$build/artifacts/$target
  [ $smoke -eq 1 ] && artifacts=$build/smoke/artifacts/$target && rm -rf "$artifacts"
  mkdir -p "$artifacts" "$regressions"
  make_seeds "$target" "$seeds"

  # Every kept reproducer must now pass.
  shopt -s nullglob
  kept=("$regressions"/*)
  shopt -u nullglob
  if [ ${#kept[@]} -gt 0 ]; then
    echo "fuzz: $target: replaying ${#kept[@]} reproducers"
    "$binary" -runs=1 -timeout=60 -rss_limit_mb=2560 "${kept[@]}" >"$build/$target.replay.log" 2>&1 ||
      { tail -n 40 "$build/$target.replay.log"; status=1; continue; }
  fi

  if [ $smoke -eq 1 ]; then
    corpus=$build/smoke/corpus/$target
    rm -rf "$corpus"
  else
    corpus=$build/corpus/$target
  fi
  mkdir -p "$corpus"
  log=$build/$target.log
  [ $smoke -eq 1 ] && log=$build/smoke/$target.log
  echo "fuzz: $target for ${seconds}s (log $log)"
  flags=()
  # A smoke run is a regression check, not a search: a finding there must be one the code under test
  # brought, not the luck of the draw. Finding new inputs is the long run's work (a new seed each run).
  [ $smoke -eq 1 ] && flags=(-seed="${FUZZ_SEED:-1}")
  # Parallel jobs write their logs (fuzz-N.log) into the working directory: the build directory.
  [ "$jobs" -gt 1 ] && flags+=(-jobs="$jobs" -workers="$jobs")
  # FUZZ_KEEP_GOING=1 (long runs): fuzz in a child process that is restarted after a crash, so that
  # one finding does not end the run; every crash still lands in the artifacts directory.
  [ "${FUZZ_KEEP_GOING:-0}" = 1 ] && flags+=(-fork=1 -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1)
  if (cd "$build" && "$binary" "$corpus" "$seeds" "$regressions" -max_total_time="$seconds" -timeout=60 \
      -rss_limit_mb=2560 -max_len=65536 -print_final_stats=1 "${flags[@]}" \
      -artifact_prefix="$artifacts/") >"$log" 2>&1; then
    grep -E "^stat::number_of_executed_units|^stat::peak_rss_mb" "$log" | tr '\n' ' ' | sed "s/^/fuzz: $target: /"
    { grep -E "^#[0-9]+: cov" "$log" || true; } | tail -n 1 | sed "s/^/fuzz: $target: /"
    echo
    if [ -n "$(ls -A "$artifacts")" ]; then
      echo "fuzz: $target: findings in $artifacts:"; ls "$artifacts"; status=1
    fi
  else
    echo "fuzz: $target FOUND A PROBLEM; the end of its log:"
    tail -n 60 "$log"
    status=1
  fi
done
exit $status
