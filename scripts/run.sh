#!/usr/bin/env bash
# Installs what is missing, builds metadata and runs it; arguments go to the
# service (for example --port=9000). "metadata.xml" lies beside build/metadata.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
# The tests' build in build/ makes warnings errors, CMake's own among them;
# this one never stops on one. (CMake keeps -Werror=dev and -Werror=deprecated
# in the cache, and -Wno-error does not take them back.)
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_COMPILE_WARNING_AS_ERROR=OFF \
  --no-warn-unused-cli -DCMAKE_SUPPRESS_DEVELOPER_ERRORS=TRUE -DCMAKE_ERROR_DEPRECATED=FALSE
cmake --build build -j"$(nproc)" --target metadata
exec build/metadata "$@"
