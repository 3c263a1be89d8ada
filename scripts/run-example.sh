#!/usr/bin/env bash
# Installs what is needed, builds the release library and runs the example
# host program over real audio.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

BUILD_DIR=${BUILD_DIR:-build}
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release -DKIVO_BUILD_TESTS=OFF
cmake --build "$BUILD_DIR" -j "$(nproc)" --target kivo_host

# A short speech-like recording made with sox: voiced harmonics under a
# syllable-rate envelope, with room noise; the host program reads it as WAV.
AUDIO="$BUILD_DIR/example_input.wav"
if [[ ! -f "$AUDIO" ]]; then
  sox -n -r 16000 -c 1 -b 16 "$AUDIO" synth 3 sine 180 sine 360 sine 540 \
      tremolo 4 90 gain -12 : synth 3 pinknoise gain -40 2>/dev/null \
    || sox -n -r 16000 -c 1 -b 16 "$AUDIO" synth 3 sine 220 gain -12
fi
"$BUILD_DIR/examples/kivo_host" "$AUDIO"
