#include "common_util/sample_utils.h"

#include <cstring>

bool isPowerOfTwo(int32_t v) {
  const uint32_t u = static_cast<uint32_t>(v);
  return (u & (u - 1u)) == 0;
}

uint32_t nextPowerOfTwo(uint32_t v) {
  if (v == 0) return 0;
  --v;
  v |= v >> 1;
  v |= v >> 2;
  v |= v >> 4;
  v |= v >> 8;
  v |= v >> 16;
  return v + 1;
}

int interleaveInt32(const void* const* planar, void* interleaved, int frames, int channels) {
  auto* out = static_cast<uint32_t*>(interleaved);
  for (int c = 0; c < channels; ++c) {
    const auto* in = static_cast<const uint32_t*>(planar[c]);
    for (int i = 0; i < frames; ++i) out[c + channels * i] = in[i];
  }
  return frames;
}

int deinterleaveInt32(const void* interleaved, void* const* planar, int frames, int channels) {
  const auto* in = static_cast<const uint32_t*>(interleaved);
  for (int c = 0; c < channels; ++c) {
    auto* out = static_cast<uint32_t*>(planar[c]);
    for (int i = 0; i < frames; ++i) out[i] = in[c + channels * i];
  }
  return frames;
}

void convertFloatToInt16Scale(const float* input, int count, float* output) {
  for (int i = 0; i < count; ++i) {
    const float x = input[i];
    output[i] = x > 0.0f ? x * 32767.0f : x * 32768.0f;
  }
}

void convertInt16ScaleToFloat(const float* input, int count, float* output) {
  constexpr float kPositiveScale = 1.0f / 32767.0f;
  for (int i = 0; i < count; ++i) {
    const float x = input[i];
    output[i] = x > 0.0f ? x * kPositiveScale : x / 32768.0f;
  }
}
