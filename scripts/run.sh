#!/usr/bin/env bash
# Installs what is missing, builds metadata and runs it; arguments go to the
# service (for example --port=9000). "metadata.xml" lies beside build/metadata.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$(nproc)" --target metadata
exec build/metadata "$@"
