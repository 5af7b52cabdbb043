#!/usr/bin/env bash
# Runs the fuzz targets of a fuzz build tree: first every regression input of a target on its own
# (each once crashed, exhausted or stalled the plug-in), then the fuzzer from the target's corpus.
#
#   fuzz/run.sh <build dir> <seconds per target> [target ...]
#
# New inputs the fuzzer finds go to <build dir>/fuzz-work/<target>/ (an absolute path: some
# targets change their working directory), never into the checked-in corpus; a crash, leak or time-out leaves its input there as crash-*, leak-* or timeout-* and
# makes the script fail. Without targets, all of them run, one after the other.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD

BUILD=${1:?usage: fuzz/run.sh <build dir> <seconds per target> [target ...]}
BUILD=$(cd "$BUILD" && pwd)
SECONDS_PER_TARGET=${2:?usage: fuzz/run.sh <build dir> <seconds per target> [target ...]}
shift 2
TARGETS=("$@")
if [ ${#TARGETS[@]} -eq 0 ]; then
  TARGETS=(host_message rpc_frame voice_state action_settings svg base64 picture)
fi

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

for target in "${TARGETS[@]}"; do
  binary="$BUILD/fuzz/fuzz_$target"
  work="$BUILD/fuzz-work/$target"
  mkdir -p "$work"
  regressions=()
  for folder in "fuzz/regressions/$target" $( [ "$target" = rpc_frame ] && echo fuzz/regressions/credential_mask ); do
    [ -d "$folder" ] && while IFS= read -r -d '' file; do regressions+=("$file"); done \
      < <(find "$folder" -type f ! -name '*.py' -print0 | sort -z)
  done
  if [ ${#regressions[@]} -gt 0 ]; then
    echo "== $target: ${#regressions[@]} regression inputs"
    if ! (cd "$work" && "$binary" -rss_limit_mb=2048 -timeout=20 -artifact_prefix="$work/" "${regressions[@]/#/$ROOT/}" >regressions.log 2>&1); then
      tail -n 80 "$work/regressions.log" >&2
      echo "== $target: a regression input fails" >&2
      exit 1
    fi
  fi
  echo "== $target: ${SECONDS_PER_TARGET} s from the corpus"
  if ! (cd "$work" && "$binary" -max_total_time="$SECONDS_PER_TARGET" -max_len=65536 -rss_limit_mb=2048 \
          -timeout=20 -print_final_stats=1 -artifact_prefix="$work/" "$work" "$ROOT/fuzz/corpus/$target" >run.log 2>&1); then
    tail -n 80 "$work/run.log" >&2
    echo "== $target: finding kept in $work" >&2
    exit 1
  fi
  grep -E '^Done|^stat::(number_of_executed_units|peak_rss_mb)' "$work/run.log" | tr '\n' ' '
  echo
done
echo "== fuzz targets passed"
