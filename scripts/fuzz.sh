#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan + UBSan) in build-fuzz/ and runs
# each for a bounded time on a copy of its seed corpus in tests/fuzz/corpus/.
# Any crash, leak or sanitizer report fails the run, and so does a warning of
# the build.
#   scripts/fuzz.sh [SECONDS_PER_TARGET]   (default 60)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"

scripts/install-deps.sh --test
CXX=clang++ scripts/build.sh build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMETADATA_FUZZ=ON

export ASAN_OPTIONS="detect_leaks=1:halt_on_error=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
status=0
for target in build-fuzz/tests/fuzz/*_fuzz; do
  name="$(basename "$target" _fuzz)"
  mkdir -p "$work/$name"
  if [ -d "tests/fuzz/corpus/$name" ]; then cp -r "tests/fuzz/corpus/$name/." "$work/$name/"; fi
  echo "== fuzz $name for ${seconds}s"
  if ! (cd "$work" && "$OLDPWD/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
          -artifact_prefix="$work/$name-" "$work/$name" 2>&1 | tail -n 25); then
    status=1
  fi
  if ls "$work/$name-"* >/dev/null 2>&1; then
    echo "fuzz $name found a failing input:"; ls -l "$work/$name-"*
    mkdir -p build-fuzz/artifacts && cp "$work/$name-"* build-fuzz/artifacts/
    status=1
  fi
done
exit "$status"
