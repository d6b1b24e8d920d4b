#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need; only what is missing.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config locales
  libgtest-dev libgmock-dev libbenchmark-dev libnanoflann-dev libopenvdb-dev libboost-dev
  zlib1g-dev libpng-dev libjpeg62-turbo-dev libjpeg-turbo-progs libwxgtk3.2-dev libglib2.0-dev libx11-dev
  xvfb xauth fonts-dejavu-core python3 libxml2-utils liblnk-utils universal-ctags
  clang-14 libclang-rt-14-dev clang-format-14
  ccache pigz
)

missing=()
for package in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$package")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

echo "Installing: ${missing[*]}"
sudo_cmd=()
[[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -q
"${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
