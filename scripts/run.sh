#!/usr/bin/env bash
# Sets up, builds (Release) and starts the application.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/setup.sh
build=${VELMAR_BUILD_DIR:-$root/build/release}
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMAR_BUILD_TESTS=OFF
cmake --build "$build" -j "$(nproc)"
exec "$build/Velmarix/velmarix" "$@"
