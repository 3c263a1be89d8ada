/*
 * Converts samples between floats in -1 to 1, floats on the 16-bit scale and int16_t, and
 * rearranges them between interleaved and per-channel layout. The array functions pass a
 * per-sample function to convertEach, which stops at the shorter span. The layout functions share
 * two templates that limit the frame count through framesWithin and return the frames handled.
 */
#include "common_util/sample_format.h"

#include <algorithm>

namespace kivocore {
namespace {

// The int16_t range is uneven, so each sign has its own factor: 1 maps to 32767 and -1 to -32768.
// Both directions must pair the same factor with the same sign, or a round trip would change the
// level.
constexpr float kPositiveScale = 32767.0f;
constexpr float kNegativeScale = 32768.0f;
constexpr float kInversePositive = 1.0f / 32767.0f;
constexpr float kInverseNegative = 1.0f / 32768.0f;

// Destination elements beyond the shorter length keep their old values. Each element is read
// before its place is written, so converting float to float in place works.
template <typename From, typename To, typename Convert>
std::size_t convertEach(span<const From> source, span<To> destination, Convert convert) {
  const std::size_t n = std::min(source.size(), destination.size());
  for (std::size_t i = 0; i < n; ++i) destination[i] = convert(source[i]);
  return n;
}

// Frames that both the interleaved view and the request allow.
int32_t framesWithin(std::size_t interleavedSize, std::size_t channels, int32_t frames) {
  // Zero channels must be caught before the division. Ten samples in 3 channels with 5 frames
  // requested give 3 frames, and the leftover sample is ignored.
  if (frames <= 0 || channels == 0) return 0;
  const std::size_t available = interleavedSize / channels;
  return static_cast<int32_t>(std::min<std::size_t>(available, static_cast<std::size_t>(frames)));
}

template <typename T>
int32_t deinterleave(span<const T> interleaved, span<T* const> channels, int32_t frames) {
  const std::size_t count = channels.size();
  frames = framesWithin(interleaved.size(), count, frames);
  for (std::size_t c = 0; c < count; ++c) {
    T* channel = channels[c];
    // A null channel is skipped but still counts in the stride, so the others keep their
    // positions: with 2 channels, frame 3 of channel 1 is read from index 1 + 2 * 3 = 7.
    if (channel == nullptr) continue;
    for (int32_t i = 0; i < frames; ++i) channel[i] = interleaved[c + count * i];
  }
  return frames;
}

template <typename T>
int32_t interleave(span<const T* const> channels, span<T> interleaved, int32_t frames) {
  const std::size_t count = channels.size();
  frames = framesWithin(interleaved.size(), count, frames);
  for (std::size_t c = 0; c < count; ++c) {
    const T* channel = channels[c];
    for (int32_t i = 0; i < frames; ++i) {
      // A null channel is written as zeros, so its slots do not keep stale data.
      interleaved[c + count * i] = channel == nullptr ? T() : channel[i];
    }
  }
  return frames;
}

}  // namespace

// A NaN compares false both ways and would reach the integer conversion,
// whose result is then undefined; it is silence instead.
int16_t unitFloatToInt16Sample(float x) {
  if (x != x) return 0;
  if (x > 0.0f) {
    // The limits are handled before the cast, because converting a float outside the int16_t range
    // is undefined.
    if (x >= 1.0f) return 32767;
    // The cast cuts toward zero, so adding 0.5 rounds to nearest: 0.25 gives 8191.75, then
    // 8192.25, then 8192. The negative side subtracts 0.5 for the same reason, and zero, which
    // takes that path, still ends as 0.
    return static_cast<int16_t>(x * kPositiveScale + 0.5f);
  }
  if (x <= -1.0f) return -32768;
  return static_cast<int16_t>(x * kNegativeScale - 0.5f);
}

// Zero may take either factor. -16384 gives exactly -0.5, as the negative factor is a power of
// two.
float int16ToUnitFloatSample(int16_t v) {
  return v > 0 ? v * kInversePositive : v * kInverseNegative;
}

int16_t int16ScaleToInt16Sample(float x) {
  if (x != x) return 0;
  if (x > 0.0f) {
    // From 32766.5 up, adding 0.5 reaches at least 32767, so the result is fixed there; -32767.5
    // is the matching limit below. Halves round away from zero: 100.5 gives 101 and -100.5 gives
    // -101.
    if (x >= 32766.5f) return 32767;
    return static_cast<int16_t>(x + 0.5f);
  }
  if (x <= -32767.5f) return -32768;
  return static_cast<int16_t>(x - 0.5f);
}

// The scale is chosen, then one multiply: the same products as a branch
// per sample, but the loops become compare-and-blend vector code instead of
// a branch the sign of noise mispredicts half the time.
float unitFloatToInt16ScaleSample(float x) {
  // Nothing is clamped: 1.5 becomes 49150.5, and a NaN stays a NaN. Limiting happens only when
  // int16ScaleToInt16Sample makes integers.
  return x * (x > 0.0f ? kPositiveScale : kNegativeScale);
}

float int16ScaleToUnitFloatSample(float x) {
  return x * (x > 0.0f ? kInversePositive : kInverseNegative);
}

void convertUnitFloatToInt16(span<const float> source, span<int16_t> destination) {
  convertEach(source, destination, unitFloatToInt16Sample);
}
void convertInt16ToUnitFloat(span<const int16_t> source, span<float> destination) {
  convertEach(source, destination, int16ToUnitFloatSample);
}
// Expects floats already on the 16-bit scale, unlike convertUnitFloatToInt16: 0.25 becomes 0 here
// but 8192 there.
void convertFloatToInt16(span<const float> source, span<int16_t> destination) {
  convertEach(source, destination, int16ScaleToInt16Sample);
}
void convertFloatToInt16Scale(span<const float> source, span<float> destination) {
  convertEach(source, destination, unitFloatToInt16ScaleSample);
}
void convertInt16ScaleToFloat(span<const float> source, span<float> destination) {
  convertEach(source, destination, int16ScaleToUnitFloatSample);
}

// Same conversion as convertUnitFloatToInt16, but reports how many samples were written.
int32_t floatToInt16Samples(span<const float> source, span<int16_t> destination) {
  return static_cast<int32_t>(convertEach(source, destination, unitFloatToInt16Sample));
}
int32_t int16ToFloatSamples(span<const int16_t> source, span<float> destination) {
  return static_cast<int32_t>(convertEach(source, destination, int16ToUnitFloatSample));
}

int32_t deinterleaveInt16(span<const int16_t> interleaved, span<int16_t* const> channels,
                          int32_t frames) {
  return deinterleave(interleaved, channels, frames);
}
int32_t interleaveInt16(span<const int16_t* const> channels, span<int16_t> interleaved,
                        int32_t frames) {
  return interleave(channels, interleaved, frames);
}
// The samples are floats and are copied unchanged; no integer conversion takes place, here or in
// interleaveInt32.
int32_t deinterleaveInt32(span<const float> interleaved, span<float* const> channels,
                          int32_t frames) {
  return deinterleave(interleaved, channels, frames);
}
int32_t interleaveInt32(span<const float* const> channels, span<float> interleaved,
                        int32_t frames) {
  return interleave(channels, interleaved, frames);
}

}  // namespace kivocore
