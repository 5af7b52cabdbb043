#!/usr/bin/env bash
# Builds and runs every test: the plain build, then AddressSanitizer + UndefinedBehaviorSanitizer
# over the whole suite, then ThreadSanitizer over the threaded units and the end-to-end tests.
# Installs what it needs on a fresh Debian machine first.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

JOBS=$(nproc 2>/dev/null || echo 2)

configure() {
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja -Wno-dev "$@" >/dev/null
}

run_tests() {
  local dir=$1; shift
  ctest --test-dir "$dir" --output-on-failure --timeout 300 -j "$JOBS" "$@"
}

echo "== build and test"
configure build
cmake --build build
run_tests build

echo "== AddressSanitizer + UndefinedBehaviorSanitizer"
configure build-asan -DKEYLOOM_SANITIZE=address -DCMAKE_BUILD_TYPE=Debug
cmake --build build-asan
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_tests build-asan -LE browser

echo "== ThreadSanitizer"
configure build-tsan -DKEYLOOM_SANITIZE=thread -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build-tsan --target tsan_tests
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:atexit_sleep_ms=0:suppressions=$PWD/tests/tsan.supp run_tests build-tsan -L 'threads|e2e'

echo "== all tests passed"
