#!/usr/bin/env bash
# Installs the Debian packages the project builds, runs and tests with.
# Idempotent: only missing packages are fetched.
set -euo pipefail
PACKAGES=(
  build-essential cmake pkg-config git
  libeigen3-dev
  libcgal-dev libgmp-dev libmpfr-dev libboost-dev
  libembree-dev
  freeglut3-dev libglew-dev libglu1-mesa-dev libgl1-mesa-dri
  libimgui-dev
  # OpenBLAS registers itself (update-alternatives) as the system BLAS and
  # LAPACK that CHOLMOD's supernodal factorisation loads.
  libsuitesparse-dev libopenblas0-pthread
  # METIS, which CHOLMOD orders with, is also called directly.
  libmetis-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth xdotool imagemagick x11-utils
  coinor-libipopt-dev libtinyobjloader-dev
)
missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  echo "All build dependencies are installed."
  exit 0
fi
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
