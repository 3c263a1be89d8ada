#!/usr/bin/env bash
# Builds the test programs that hold lock-free queue (the logger's
# real-time lines among them), concurrent-creation, worker-pool, engine
# container-key, handle-table and log-callback-swap tests with
# ThreadSanitizer and runs the cases whose suite names contain "Threads".
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

BUILD_DIR=${BUILD_DIR:-build-tsan}
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Debug -DKIVO_TSAN=ON -DKIVO_BUILD_TESTS=ON
bash scripts/check-install-list.sh "$BUILD_DIR"
targets=()
for t in kivo_common_tests kivo_audio_effect_tests kivo_music_dsp_tests kivo_capi_tests ferrolin_tests kivo_engine_tests; do
  if cmake --build "$BUILD_DIR" --target help | grep -q "^\.\.\. $t\$"; then targets+=(--target "$t"); fi
done
cmake --build "$BUILD_DIR" -j "$(nproc)" "${targets[@]}"
TSAN_OPTIONS=halt_on_error=1 ctest --test-dir "$BUILD_DIR" -R Threads -j "$(nproc)" \
  --output-on-failure --timeout 300 --no-tests=error
