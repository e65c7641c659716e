#!/usr/bin/env bash
# Configures and builds metadata in a build directory, and fails when CMake, a
# compiler or the linker printed a warning, so that none goes by unseen. What
# the build printed is kept in BUILD_DIR/build.log. Only what is compiled is
# seen: a build with nothing left to do prints nothing.
#   scripts/build.sh BUILD_DIR [CMAKE_ARGUMENT...]
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir="$1"; shift
mkdir -p "$build_dir"
log="$build_dir/build.log"
if ! { cmake -S . -B "$build_dir" "$@" && cmake --build "$build_dir" -j"$(nproc)"; } 2>&1 | tee "$log"; then
  exit 1
fi
if grep -E 'warning:|CMake Warning|CMake Deprecation Warning' "$log" >"$build_dir/warnings.log"; then
  echo "The build in $build_dir printed warnings:" >&2
  cat "$build_dir/warnings.log" >&2
  exit 1
fi
