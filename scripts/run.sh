#!/usr/bin/env bash
# Sets up, builds (Release) and starts the application.
# VELMAR_JOBS limits the build's parallel jobs (default: one per core).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
jobs=${VELMAR_JOBS:-$(nproc)}
if ! [[ "$jobs" =~ ^[1-9][0-9]*$ ]]; then
  echo "run: VELMAR_JOBS must be a positive whole number, not '$jobs'" >&2
  exit 2
fi
bash scripts/setup.sh
build=${VELMAR_BUILD_DIR:-$root/build/release}
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMAR_BUILD_TESTS=OFF
cmake --build "$build" -j "$jobs"
exec "$build/Velmarix/velmarix" "$@"
