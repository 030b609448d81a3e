#!/usr/bin/env bash
# Installs the Debian packages the build needs, only when something is missing.
# Extra package names given as arguments (an opt-in tool's needs) join the list.
set -euo pipefail
packages=(build-essential cmake ninja-build pkg-config cc65 libsdl2-dev libimgui-dev libstb-dev
          python3-glad libssl-dev zlib1g-dev libgtest-dev libgmock-dev libbenchmark-dev xvfb xauth
          x11-utils xdotool imagemagick zip libarchive-tools python3 clang fonts-dejavu-core "$@")
missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  $sudo_cmd apt-get update
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y --no-install-recommends "${missing[@]}"
fi
