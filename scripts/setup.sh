#!/usr/bin/env bash
# Installs every Debian package Keyshear needs to build, test and run on a fresh
# Debian 12 machine. Uses sudo when not run as root.
set -euo pipefail

packages=(
  cmake g++ make pkg-config ninja-build
  qt6-base-dev
  libegl-dev libgles-dev libgl-dev libx11-dev libgl1-mesa-dri libegl-mesa0
  fonts-dejavu-core fonts-liberation
  zlib1g-dev libpng-dev libjpeg-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libassimp-dev
  libtinygltf-dev nlohmann-json3-dev rapidjson-dev libstb-dev
  nodejs
  xvfb xauth imagemagick xdotool
  desktop-file-utils appstream shared-mime-info groff-base
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# Debian's nodejs comes without npm; other builds of nodejs bring their own.
command -v npm >/dev/null 2>&1 || missing+=(npm)

if [ ${#missing[@]} -ne 0 ]; then
  as_root=()
  if [ "$(id -u)" -ne 0 ]; then
    as_root=(sudo)
  fi
  export DEBIAN_FRONTEND=noninteractive
  "${as_root[@]}" apt-get update -q
  "${as_root[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# The Khronos glTF-Validator, which the tests run on the glTF files Keyshear writes,
# at the version its lock file names.
gltf_tools="$(dirname "$0")/../tests/tools/gltf"
if [ ! -f "$gltf_tools/node_modules/gltf-validator/package.json" ] ||
   [ "$gltf_tools/package-lock.json" -nt "$gltf_tools/node_modules/.package-lock.json" ]; then
  npm ci --prefix "$gltf_tools" --no-audit --no-fund --loglevel=error
fi
