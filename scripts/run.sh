#!/usr/bin/env bash
# The plug-in at work without a key pad or a Discord account: installs what is missing, builds the
# plug-in and the simulator, and starts it. Open the address it prints: a key pad in the browser,
# a simulated Discord beside it. Ctrl-C ends everything it started.
#
#   scripts/run.sh                  the simulated Discord (people talk, write, come and go)
#   scripts/run.sh --calm           the same, where nothing happens unless asked from the panel
#   scripts/run.sh --real-discord   the Discord client on this desktop and Discord's web API
#                                   (needs the application's credentials, see the README)
#
# Any other option goes to the simulator (build/tools/simulator/keyloom-simulator --help).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

if [ ! -f build/CMakeCache.txt ]; then
  launcher=()
  if command -v ccache >/dev/null 2>&1; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache); fi
  cmake -S . -B build -G Ninja -Wno-dev "${launcher[@]}" >/dev/null
fi

echo "building the plug-in and the simulator (the first build takes several minutes)..."
log=build/run-build.log
if ! cmake --build build --target keyloom-simulator >"$log" 2>&1; then
  tail -n 40 "$log"
  echo "the build failed; the whole output is in $log" >&2
  exit 1
fi

# exec: Ctrl-C reaches the simulator itself, which ends the plug-in and the simulated Discord.
exec build/tools/simulator/keyloom-simulator "$@"
