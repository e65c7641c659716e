#!/usr/bin/env bash
# Installs what is missing, builds metadata and its tests, and runs every test.
#   scripts/test.sh                              plain build in build/
#   scripts/test.sh --sanitize=address,undefined the same tests under ASan and UBSan
#   scripts/test.sh --sanitize=thread            the same tests under TSan
# A sanitizer report fails the test that caused it; a warning of the build
# fails the build.
set -euo pipefail
cd "$(dirname "$0")/.."

sanitize=""
build_dir=build
for arg in "$@"; do
  case "$arg" in
    --sanitize=*) sanitize="${arg#*=}"; build_dir="build-${sanitize//,/-}" ;;
    *) echo "usage: $0 [--sanitize=address,undefined|--sanitize=thread]" >&2; exit 2 ;;
  esac
done

scripts/install-deps.sh --test
if [ -f tests/browser/package.json ]; then
  scripts/install-browser-deps.sh
fi

scripts/build.sh "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMETADATA_SANITIZE="$sanitize"

export ASAN_OPTIONS="detect_leaks=1:halt_on_error=1:abort_on_error=1:detect_stack_use_after_return=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"
ctest --test-dir "$build_dir" --output-on-failure -j"$(nproc)" --timeout 900
