#!/usr/bin/env bash
# Installs the Debian packages that building and testing metadata need.
# Idempotent: it asks apt only for what is missing, and refreshes the package
# lists only when something has to be installed. Runs as root, or through sudo.
set -euo pipefail

build_packages=(
  cmake g++ make pkg-config
  libxml2-dev libssl-dev libcurl4-openssl-dev
)
test_packages=(
  libgtest-dev libgmock-dev
  libvorbis-dev libogg-dev vorbis-tools
  clang libclang-rt-14-dev
  chromium
  util-linux  # setpriv, unshare, prlimit: the service as nobody, in namespaces of its own, under limits
  acl         # setfacl: a file with an access list
  bindfs      # a FUSE file system, which has no unnamed temporary files, and views that map owners
  e2fsprogs   # mkfs.ext4 and chattr: a small disk image that fills up, an append-only directory
  mount       # mount: that image through a loop device
)
# Node.js may come from another source than Debian's (its npm is then built in):
# only ask Debian for it when the commands are missing.
command -v node >/dev/null 2>&1 || test_packages+=(nodejs)
command -v npm >/dev/null 2>&1 || test_packages+=(npm)

want=("${build_packages[@]}")
if [ "${1:-}" = "--test" ]; then
  want+=("${test_packages[@]}")
fi

missing=()
for pkg in "${want[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$pkg")
  fi
done

if [ "${#missing[@]}" -eq 0 ]; then
  exit 0
fi

sudo=()
if [ "$(id -u)" -ne 0 ]; then
  sudo=(sudo)
fi

echo "Installing: ${missing[*]}"
"${sudo[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
