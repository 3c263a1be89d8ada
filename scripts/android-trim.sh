#!/usr/bin/env bash
# Builds the trimmed (Android) configuration once: the model registry keeps
# its nine-name list, the decoder factory leaves out the "tf" and "trt"
# names, and the music-DSP layer has no pitch-correction processor; every
# test of the engine's and the music-DSP layer's programs runs there.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

BUILD_DIR=${BUILD_DIR:-build-android-trim}
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Debug -DKIVO_ANDROID_TRIM=ON -DKIVO_BUILD_TESTS=ON
bash scripts/check-install-list.sh "$BUILD_DIR"
cmake --build "$BUILD_DIR" -j "$(nproc)" --target kivo_engine_tests kivo_music_dsp_tests
ctest --test-dir "$BUILD_DIR" -L '^(kivo_engine|kivo_music_dsp)$' -j "$(nproc)" \
  --output-on-failure --timeout 300 --no-tests=error
