#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time
# (FUZZ_SECONDS, default 20) from its seed corpus in fuzz/corpus/<target>/.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

BUILD_DIR=${BUILD_DIR:-build-fuzz}
SECONDS_PER_TARGET=${FUZZ_SECONDS:-20}
CC=clang-14 CXX=clang++-14 cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKIVO_FUZZ=ON -DKIVO_BUILD_TESTS=OFF
bash scripts/check-install-list.sh "$BUILD_DIR"
cmake --build "$BUILD_DIR" -j "$(nproc)"

shopt -s nullglob
for src in fuzz/*_fuzz.cc; do
  target=$(basename "$src" .cc)
  corpus="fuzz/corpus/$target"
  work="$BUILD_DIR/corpus/$target"
  mkdir -p "$work"
  [[ -d "$corpus" ]] && cp -r "$corpus"/. "$work"/
  dict=()
  [[ -f "fuzz/$target.dict" ]] && dict=(-dict="fuzz/$target.dict")
  echo "== fuzzing $target for ${SECONDS_PER_TARGET}s"
  "$BUILD_DIR/fuzz/$target" -max_total_time="$SECONDS_PER_TARGET" -rss_limit_mb=2048 -close_fd_mask=1 \
    -print_final_stats=1 "${dict[@]}" "$work"
done
