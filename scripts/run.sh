#!/usr/bin/env bash
# Builds the plug-in folder and runs the plug-in against the fake host, printing every command
# the host receives and every event it sends. Installs what it needs on a fresh Debian machine.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh >/dev/null
cmake -S . -B build -G Ninja -Wno-dev >/dev/null
cmake --build build --target KeyloomDiscord keyloom-fake-host >/dev/null

exec build/tools/fakehost/keyloom-fake-host --plugin build/com.tavrin.discord.keyloomPlugin \
  --script "${1:-tools/fakehost/demo.json}"
