#!/usr/bin/env bash
# Configures and builds metadata in a build directory with every warning an
# error: the compiler refuses a file that warns and the linker a link that
# warns (CMAKE_COMPILE_WARNING_AS_ERROR), on every build, until the cause is
# gone. CMake's own warnings fail the configuration, which runs whole each time;
# what it printed is kept in BUILD_DIR/configure.log.
#   scripts/build.sh BUILD_DIR [CMAKE_ARGUMENT...]
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir="$1"; shift
mkdir -p "$build_dir"
log="$build_dir/configure.log"
cmake -S . -B "$build_dir" -Werror=dev -Werror=deprecated -DCMAKE_COMPILE_WARNING_AS_ERROR=ON "$@" 2>&1 | tee "$log"
# A module's message(WARNING) is no error to CMake.
if grep -E '^CMake (Warning|Deprecation Warning)' "$log" >&2; then
  echo "The configuration of $build_dir printed warnings (see $log)." >&2
  exit 1
fi
cmake --build "$build_dir" -j"$(nproc)"
