#!/usr/bin/env bash
# Installs what is needed, builds the release library and runs the example
# host program over real audio.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

BUILD_DIR=${BUILD_DIR:-build}
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release -DKIVO_BUILD_TESTS=OFF
cmake --build "$BUILD_DIR" -j "$(nproc)" --target kivo_host

# A short spoken phrase from espeak-ng, converted by sox to 16 kHz mono
# 16-bit WAV at -12 dBFS peak.
AUDIO="$BUILD_DIR/example_input.wav"
if [[ ! -f "$AUDIO" ]]; then
  SPEECH="$BUILD_DIR/example_speech.wav"
  espeak-ng -v en -s 150 -w "$SPEECH" \
    "The quick brown fox jumps over the lazy dog. Audio processing, one block at a time."
  sox "$SPEECH" -r 16000 -c 1 -b 16 "$AUDIO" gain -n -12
fi
"$BUILD_DIR/examples/kivo_host" "$AUDIO"
