#!/usr/bin/env bash
# Installs what is needed, builds the release library and runs the example
# host program over real audio; then seals a pass-through denoise model with
# the model tool (docs/MODELS.md, "A pass-through denoiser") under a key of
# the host's own, and runs identify 307 over the same speech with it,
# printing the output's delay and residual.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

BUILD_DIR=${BUILD_DIR:-build}
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release -DKIVO_BUILD_TESTS=OFF
cmake --build "$BUILD_DIR" -j "$(nproc)" --target kivo_host kivo_model_tool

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

# The pass-through TCN denoiser: four heads of 513 x 80 zero weights, each
# followed by its 513 biases (0 the noise weight, 1 the gain, 0, 0).
MODEL_DIR="$BUILD_DIR/example_model"
mkdir -p "$MODEL_DIR"
python3 -c 'import struct, sys; z = struct.pack("<41040f", *([0.0] * 41040)); open(sys.argv[1], "wb").write(b"".join(z + struct.pack("<513f", *([b] * 513)) for b in (0.0, 1.0, 0.0, 0.0)))' \
  "$MODEL_DIR/passthrough_denoise.bin"
printf 'EXAMPLE_HOST_OWN_KEY\n' > "$MODEL_DIR/key.txt"
"$BUILD_DIR/kivo_engine/kivo_model_tool" seal "$MODEL_DIR/passthrough_denoise.kivo" \
  --xml examples/passthrough_denoise/passthrough_denoise.xml \
  --config examples/passthrough_denoise/passthrough_denoise.net \
  --weights "$MODEL_DIR/passthrough_denoise.bin" --key-file "$MODEL_DIR/key.txt"
"$BUILD_DIR/examples/kivo_host" --denoise "$MODEL_DIR/passthrough_denoise.kivo" \
  --key-file "$MODEL_DIR/key.txt" "$AUDIO"
