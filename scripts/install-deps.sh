#!/usr/bin/env bash
# Installs the Debian 12 packages that building, testing and fuzzing need.
# Idempotent: when everything is present it does not touch the network.
# `install-deps.sh --list` prints the list, one package a line, and installs
# nothing (scripts/check-install-list.sh reads it).
set -euo pipefail

PACKAGES=(
  build-essential cmake pkg-config ccache git
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  # clang for the fuzzing build, with the LLVM tools and linker its CMake
  # toolchain takes when they are present
  clang-14 libclang-rt-14-dev llvm-14 lld-14
  nlohmann-json3-dev libcjson-dev libyaml-cpp-dev libpugixml-dev
  libsoundtouch-dev libsamplerate0-dev libspeexdsp-dev libkissfft-dev
  libeigen3-dev libebur128-dev libstb-dev libwebrtc-audio-processing-dev
  libfaad-dev libsndfile1-dev libmpg123-dev libvorbis-dev
  sox espeak-ng zip
  # the reference filters some signal tests compare with (alimiter, acompressor,
  # biquads), run as a command at test time
  ffmpeg
  # MIDI interop checks in the tests and the MIDI benchmark
  midicsv python3-mido
  # MIDI files written from ABC text for the sequencer tests; a General MIDI
  # sound font rendered by FluidSynth as sampler test material and benchmark peer
  abcmidi fluidsynth fluid-soundfont-gm
  # reference libraries for tests and benchmarks, never linked into the library
  libaubio-dev aubio-tools librubberband-dev
  libssl-dev zlib1g-dev libopenblas-dev libdnnl-dev libfftw3-dev
  # the CMake package of libdnnl-dev needs OpenCL, which Debian only recommends
  ocl-icd-opencl-dev opencl-headers
  python3-yaml
  # reference programs that tests and benchmarks start (they skip without them)
  ffmpeg lame openssl
)

if [[ "${1:-}" == "--list" ]]; then
  printf '%s\n' "${PACKAGES[@]}"
  exit 0
fi

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]} == 0)); then
  exit 0
fi

SUDO=""
if [[ $(id -u) -ne 0 ]]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update
$SUDO apt-get install -y --no-install-recommends "${missing[@]}"
