#!/usr/bin/env bash
# Installs what is needed, builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs every test through CTest.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

BUILD_DIR=${BUILD_DIR:-build-asan}
JOBS=${JOBS:-$(nproc)}
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Debug -DKIVO_SANITIZE=ON -DKIVO_BUILD_TESTS=ON
# Before anything is built: everything the configure step found on this
# machine comes from the install list, so a fresh machine can do the same.
bash scripts/check-install-list.sh "$BUILD_DIR"
cmake --build "$BUILD_DIR" -j "$JOBS"
# docs/processors.md is generated from the processors' parameter lists: a
# parameter added, renamed or changed without regenerating it fails here.
processor_table=$(mktemp)
"$BUILD_DIR"/kivo_interface/processor_docs "$processor_table"
if ! diff -u docs/processors.md "$processor_table"; then
  echo "docs/processors.md differs from the processors; regenerate it with" \
       "$BUILD_DIR/kivo_interface/processor_docs docs/processors.md" >&2
  rm -f "$processor_table"
  exit 1
fi
rm -f "$processor_table"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir "$BUILD_DIR" -j "$JOBS" --output-on-failure --timeout 300
# The inference runtime's whole suite once more with AVX/FMA turned off for
# the process, so a fault of the SSE and scalar paths shows on any machine.
FERROLIN_NO_AVX=1 ctest --test-dir "$BUILD_DIR" -j "$JOBS" --output-on-failure --timeout 300 \
  -L '^ferrolin$'
# And with AVX-512 alone off, so the AVX/FMA paths run where AVX-512 would
# otherwise be chosen (on a CPU without AVX-512 this repeats the first run).
FERROLIN_NO_AVX512=1 ctest --test-dir "$BUILD_DIR" -j "$JOBS" --output-on-failure --timeout 300 \
  -L '^ferrolin$'
