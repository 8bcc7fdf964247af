#!/usr/bin/env bash
# Sets up, builds (AddressSanitizer + UndefinedBehaviorSanitizer, warnings as
# errors) and runs every test.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/setup.sh --tests

build=${VELMAR_TEST_BUILD_DIR:-$root/build/test}
jobs=$(nproc)
# Let ccache hit across clones in different folders.
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1 CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-3G}

cmake -S . -B "$build" -G Ninja \
  -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" \
  -DVELMAR_SANITIZE=ON -DVELMAR_WERROR=ON -DVELMAR_BUILD_TESTS=ON \
  -DVELMAR_TEST_PROGRAM_OPTIONS=-O0
cmake --build "$build" -j "$jobs"

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:halt_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export QT_QPA_PLATFORM=offscreen
# The tests run with a home of their own, removed at the end, so that a test
# that forgets its temporary home cannot write into the caller's. The setup
# and the build above keep the caller's home (npm's and the compiler's caches).
run_home=$(mktemp -d "${TMPDIR:-/tmp}/velmar-test-home.XXXXXX")
# The program keeps its tmux and Codex sockets in fixed folders under /tmp,
# which tests that run it make: those the run made go again when it ends,
# once empty. A caller's own stay as they are.
made_socket_folders=()
for folder in "/tmp/velmarix-$(id -u)" "/tmp/velmarix-background-$(id -u)"; do
  [ -e "$folder" ] || made_socket_folders+=("$folder")
done
end_run() {
  rm -rf "$run_home"
  for folder in "${made_socket_folders[@]}"; do rmdir "$folder" 2>/dev/null || true; done
}
trap end_run EXIT
mkdir -p "$run_home/config" "$run_home/data" "$run_home/cache" "$run_home/state"
# Without a session's runtime folder Qt makes one in the temporary folder
# and leaves it: the run gets one of its own (0700, as a session's is),
# removed with the home. A caller's own stays as it is.
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
  mkdir -m 0700 "$run_home/runtime"
  export XDG_RUNTIME_DIR="$run_home/runtime"
fi
# The tests' temporary homes and folders lie in the run's home too, so that
# what a test leaves in one (a test ended by a signal or a time-out) goes with
# the run. A caller's own folder stays as it is.
if [ -z "${VELMAR_TEST_TMP:-}" ]; then
  mkdir "$run_home/tmp"
  export VELMAR_TEST_TMP="$run_home/tmp"
fi
cd "$build"
HOME="$run_home" XDG_CONFIG_HOME="$run_home/config" XDG_DATA_HOME="$run_home/data" \
  XDG_CACHE_HOME="$run_home/cache" XDG_STATE_HOME="$run_home/state" \
  ctest --output-on-failure --timeout 300 -j "$jobs" "$@"
