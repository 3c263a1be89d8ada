#!/usr/bin/env bash
# Builds the engine in its trimmed (Android) configuration once: the model
# registry keeps its nine-name list and the decoder factory leaves out the
# "tf" and "trt" names; the engine's tests run there too.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

BUILD_DIR=${BUILD_DIR:-build-android-trim}
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Debug -DKIVO_ANDROID_TRIM=ON -DKIVO_BUILD_TESTS=ON
cmake --build "$BUILD_DIR" -j "$(nproc)" --target kivo_engine_tests
ctest --test-dir "$BUILD_DIR" -R "^(Engine|CreateDecoder|FerrolinDecoder|Basic)" -j "$(nproc)" \
  --output-on-failure --timeout 300 --no-tests=error
