#!/usr/bin/env bash
# Cross-builds the library and every test program for arm64 (aarch64) with
# Debian's cross compiler and the arm64 packages of Debian's multiarch, then
# runs the whole test suite under qemu-user. The portable sides of the SIMD
# kernels are the ones that run here.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

# The arm64 twins of the build's libraries. They install beside the amd64
# ones, except those whose packages cannot share a machine with their twin:
# those are unpacked into a folder of the build instead, so nothing of the
# machine's own set is ever removed (--no-remove aborts rather than remove).
COINSTALLABLE=(
  libgtest-dev libgmock-dev libcjson-dev libpugixml-dev libsoundtouch-dev
  libsamplerate0-dev libspeexdsp-dev libkissfft-dev libebur128-dev libstb-dev
  libwebrtc-audio-processing-dev libfaad-dev libsndfile1-dev libmpg123-dev
  libvorbis-dev libaubio-dev libssl-dev zlib1g-dev libgomp1
)
UNPACKED=(libyaml-cpp-dev libyaml-cpp0.7 libdnnl-dev libdnnl2)

BUILD_DIR=${BUILD_DIR:-build-arm64}
JOBS=${JOBS:-$(nproc)}
SUDO=""
if [[ $(id -u) -ne 0 ]]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive

missing=()
for p in crossbuild-essential-arm64 qemu-user "${COINSTALLABLE[@]/%/:arm64}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]} > 0)); then
  if ! dpkg --print-foreign-architectures | grep -qx arm64; then
    $SUDO dpkg --add-architecture arm64
  fi
  $SUDO apt-get update
  $SUDO apt-get install -y --no-install-recommends --no-remove "${missing[@]}"
fi

extra="$PWD/$BUILD_DIR/arm64-extra"
if [[ "$(cat "$extra/.unpacked" 2>/dev/null)" != "${UNPACKED[*]}" ]]; then
  rm -rf "$extra"
  mkdir -p "$extra/debs"
  (cd "$extra/debs" && apt-get download "${UNPACKED[@]/%/:arm64}")
  for deb in "$extra"/debs/*.deb; do dpkg -x "$deb" "$extra/root"; done
  echo "${UNPACKED[*]}" > "$extra/.unpacked"
fi
export KIVO_ARM64_EXTRA_PREFIX="$extra/root"

cmake -S . -B "$BUILD_DIR" -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKIVO_BUILD_TESTS=ON
# The cross toolchain and the arm64 twins are this script's own additions to
# the list (the twins share their names with the listed packages).
bash scripts/check-install-list.sh "$BUILD_DIR" -- crossbuild-essential-arm64 qemu-user
cmake --build "$BUILD_DIR" -j "$JOBS"
# Under emulation every program runs several times slower: a longer timeout.
export LD_LIBRARY_PATH="$extra/root/usr/lib/aarch64-linux-gnu${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
ctest --test-dir "$BUILD_DIR" -j "$JOBS" --output-on-failure --timeout 900
