/*
 * Wraps raw pointers and int counts in spans and forwards them to the kivocore functions, next to
 * two bit-trick helpers. Counts of zero or less return first, because a negative int would become
 * a huge span size.
 */
#include "common_util/sample_utils.h"

#include "common_util/sample_format.h"

// Clearing the lowest set bit leaves nothing when at most one was set: 8 & 7 is 0, but 12 & 11 is
// 8. Zero also answers true.
bool isPowerOfTwo(int32_t v) {
  const uint32_t u = static_cast<uint32_t>(v);
  return (u & (u - 1u)) == 0;
}

uint32_t nextPowerOfTwo(uint32_t v) {
  if (v == 0) return 0;
  // Stepping down first lets exact powers map to themselves: 8 becomes 7, stays 7 and returns 8,
  // while 9 becomes 8, fills to 15 and returns 16. Above 2^31 the final add wraps to 0.
  --v;
  v |= v >> 1;
  v |= v >> 2;
  v |= v >> 4;
  v |= v >> 8;
  v |= v >> 16;
  return v + 1;
}

int interleaveInt32(const void* const* planar, void* interleaved, int frames, int channels) {
  if (frames <= 0 || channels <= 0) return 0;
  const auto* const* in = reinterpret_cast<const float* const*>(planar);
  // The view holds exactly frames * channels samples, multiplied as size_t so that the product
  // cannot overflow int.
  kivocore::interleaveInt32(kivocore::span<const float* const>(in, channels),
                            kivocore::span<float>(static_cast<float*>(interleaved),
                                                  static_cast<size_t>(frames) * channels),
                            frames);
  return frames;
}

int deinterleaveInt32(const void* interleaved, void* const* planar, int frames, int channels) {
  if (frames <= 0 || channels <= 0) return 0;
  auto* const* out = reinterpret_cast<float* const*>(planar);
  kivocore::deinterleaveInt32(
      kivocore::span<const float>(static_cast<const float*>(interleaved),
                                  static_cast<size_t>(frames) * channels),
      kivocore::span<float* const>(out, channels), frames);
  return frames;
}

void convertFloatToInt16Scale(const float* input, int count, float* output) {
  if (count <= 0) return;
  kivocore::convertFloatToInt16Scale(kivocore::span<const float>(input, count),
                                     kivocore::span<float>(output, count));
}

void convertInt16ScaleToFloat(const float* input, int count, float* output) {
  if (count <= 0) return;
  kivocore::convertInt16ScaleToFloat(kivocore::span<const float>(input, count),
                                     kivocore::span<float>(output, count));
}
