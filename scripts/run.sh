#!/usr/bin/env bash
# Installs what is missing, builds metadata and runs it; arguments go to the
# service (for example --port=9000). "metadata.xml" lies beside build/metadata.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
# The tests' build in build/ makes warnings errors; this one never stops on one.
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_COMPILE_WARNING_AS_ERROR=OFF \
  -Wno-error=dev -Wno-error=deprecated
cmake --build build -j"$(nproc)" --target metadata
exec build/metadata "$@"
