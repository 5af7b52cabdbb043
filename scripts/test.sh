#!/usr/bin/env bash
# Builds and runs every test: the plain build, then AddressSanitizer + UndefinedBehaviorSanitizer
# over the whole suite, then ThreadSanitizer over the threaded units and the end-to-end tests, then
# the fuzz targets for a few seconds each (KEYLOOM_FUZZ_SECONDS per target, 10 by default). Each
# tree after the first builds while the suite before it runs.
# Installs what it needs on a fresh Debian machine first.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

JOBS=$(nproc 2>/dev/null || echo 2)

# A compiler cache, where the machine has one, makes rebuilding after a change cheap.
launcher=()
if command -v ccache >/dev/null 2>&1; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache); fi

configure() {
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja -Wno-dev "${launcher[@]}" "$@" >/dev/null
}

run_tests() {
  local dir=$1; shift
  ctest --test-dir "$dir" --output-on-failure --timeout 300 -j "$JOBS" "$@"
}

# The tests spend most of their time waiting on their peers (a third to a half of the two cores
# busy), so the next tree builds while a suite runs: at the lowest priority, so that the tests get
# the CPU whenever they ask for it, with its output in a log of its own.
background_pid=
background_dir=
build_behind() {
  local dir=$1; shift
  background_dir=$dir
  echo "(building $dir behind the tests; its log: $dir/build.log)"
  nice -n 19 ninja -C "$dir" "$@" >"$dir/build.log" 2>&1 &
  background_pid=$!
}
wait_for_build() {
  local pid=$background_pid
  background_pid=
  if ! wait "$pid"; then
    tail -n 60 "$background_dir/build.log"
    echo "the build of $background_dir failed; its whole output is in $background_dir/build.log" >&2
    exit 1
  fi
}
# A failing suite ends the script; the build behind it ends with it.
trap '[ -n "$background_pid" ] && kill "$background_pid" 2>/dev/null; true' EXIT

echo "== build and test"
configure build
cmake --build build

# clang: it builds this tree in about half the time g++ takes with these sanitizers (g++ still builds
# every other tree). -g1 (line tables only): the sanitizers' reports keep their file names and
# lines, and the compiler spends an eighth less time than with full debug information.
configure build-asan -DCMAKE_CXX_COMPILER=clang++ -DKEYLOOM_SANITIZE=address -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_CXX_FLAGS_DEBUG="-g1"
build_behind build-asan
run_tests build

echo "== AddressSanitizer + UndefinedBehaviorSanitizer"
wait_for_build
# -O1 with line tables: a third less compile time than -O2 -g, fast enough for the races to show.
configure build-tsan -DKEYLOOM_SANITIZE=thread -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG"
build_behind build-tsan tsan_tests
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_tests build-asan -LE browser

echo "== ThreadSanitizer"
wait_for_build
# Only the fuzz targets and the library code they link are built in this tree, at -O1 with line
# tables only: about a third less compile time than -O2 -g, and stack traces keep their lines.
configure build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DKEYLOOM_FUZZ=ON -DKEYLOOM_BUILD_TESTS=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -gline-tables-only -DNDEBUG"
build_behind build-fuzz keyloom_fuzz
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:atexit_sleep_ms=0:suppressions=$PWD/tests/tsan.supp run_tests build-tsan -L 'threads|e2e'

echo "== fuzz targets (clang, libFuzzer, ASan + UBSan): regression inputs, then a short run each"
wait_for_build
fuzz/run.sh build-fuzz "${KEYLOOM_FUZZ_SECONDS:-10}"

echo "== all tests passed"
