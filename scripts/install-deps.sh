#!/usr/bin/env bash
# Installs everything the build, the tests and the tools need on a Debian 12 machine.
# Idempotent: packages already present are left alone and apt-get update runs at most once.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config
  libasio-dev libwebsocketpp-dev nlohmann-json3-dev
  libcurl4-openssl-dev libpng-dev zlib1g-dev libwebp-dev
  libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev
  librsvg2-bin webp-pixbuf-loader
  clang libclang-rt-14-dev lld
  chromium
)

# node and npm build the emoji table from pinned npm packages; any installation that provides both
# commands will do (Debian's packages when there is none).
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  PACKAGES+=(nodejs npm)
fi

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  echo "installing: ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The browser tests drive Debian's Chromium with the pinned playwright-core (never a downloaded
# browser).
BROWSER_DIR="$(dirname "$0")/../tests/browser"
if [ ! -d "$BROWSER_DIR/node_modules/playwright-core" ]; then
  (cd "$BROWSER_DIR" && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
fi
