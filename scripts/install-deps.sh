#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the programs need.
# Idempotent: packages already present are left alone, and apt-get runs only
# when something is missing.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config
  clang libclang-rt-dev clang-format
  libopencv-dev
  libfmt-dev
  libicu-dev
  libpugixml-dev
  libeigen3-dev
  libpoppler-cpp-dev
  libdeflate-dev
  tcl-dev tk-dev
  gnuplot-qt
  libopen3d-dev libgl1-mesa-dri
  libaravis-dev libusb-1.0-0-dev aravis-tools
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth xdotool
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ "${#missing[@]}" -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
