#!/usr/bin/env bash
# Installs the Debian 12 packages needed to build, test and demo the bootstrapper, and any
# further packages named as arguments.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git ca-certificates
  qt6-base-dev libgl-dev qt6-translations-l10n libfontconfig-dev zlib1g-dev
  libcurl4-openssl-dev libzip-dev nlohmann-json3-dev libssl-dev
  libgtest-dev libgmock-dev libcpp-httplib-dev
  nginx-light openssl zip unzip libarchive-tools python3 python-is-python3 strace
  xvfb xauth x11-apps x11-utils imagemagick hyperfine python3-xlib
  fonts-dejavu-core
  libsodium-dev minisign
)

packages+=("$@")

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi
