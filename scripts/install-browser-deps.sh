#!/usr/bin/env bash
# Installs the browser tests' npm packages (playwright-core, pinned by
# tests/browser/package-lock.json) when node_modules is missing or older than
# the lock file. No browser is downloaded: the tests drive Debian's chromium.
set -euo pipefail
cd "$(dirname "$0")/../tests/browser"

stamp=node_modules/.installed-lock.md5
wanted=$(md5sum package-lock.json | cut -d' ' -f1)
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$wanted" ] && [ -d node_modules/playwright-core ]; then
  exit 0
fi

echo "Installing the browser tests' npm packages"
PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error
echo "$wanted" > "$stamp"
