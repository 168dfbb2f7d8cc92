#!/usr/bin/env bash
# Installs everything the library, its tests, the sanitizer build and the fuzzers need,
# from Debian 12's packages.
set -euo pipefail
packages=(
  build-essential cmake pkg-config git openssl
  gsoap libgsoap-dev
  libace-dev
  libboost-dev
  libssl-dev
  libcurl4-openssl-dev
  rapidjson-dev
  libgtest-dev libgmock-dev googletest
  libbenchmark-dev
  libcpp-httplib-dev
  clang libclang-rt-14-dev
  clang-format
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO=sudo
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi
