// Converts samples between 16-bit integers, unit floats in [-1, 1] and floats
// on the 16-bit scale, and between interleaved and planar layouts. Positive
// and negative values use the factors 32767 and 32768; conversions to
// integers round to the nearest value, halves away from zero, and saturate
// (infinities included); a NaN becomes 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common_util/span.h"

namespace kivocore {

int16_t unitFloatToInt16Sample(float x);
float int16ToUnitFloatSample(int16_t v);
int16_t int16ScaleToInt16Sample(float x);
float unitFloatToInt16ScaleSample(float x);
float int16ScaleToUnitFloatSample(float x);

// Element i of destination becomes the conversion of element i of source,
// for the first min(source.size(), destination.size()) elements.
void convertUnitFloatToInt16(span<const float> source, span<int16_t> destination);
void convertInt16ToUnitFloat(span<const int16_t> source, span<float> destination);
void convertFloatToInt16(span<const float> source, span<int16_t> destination);
void convertFloatToInt16Scale(span<const float> source, span<float> destination);
void convertInt16ScaleToFloat(span<const float> source, span<float> destination);

// The same over whole views; each answers the number of samples converted.
int32_t floatToInt16Samples(span<const float> source, span<int16_t> destination);
int32_t int16ToFloatSamples(span<const int16_t> source, span<float> destination);

// Layout changes between one interleaved array (channel c of frame i at
// c + channels * i) and a table of channel pointers, each holding at least
// frames samples. channels is the table's size; frames is cut to what the
// interleaved view holds. Each answers the frames moved.
int32_t deinterleaveInt16(span<const int16_t> interleaved, span<int16_t* const> channels,
                          int32_t frames);
int32_t interleaveInt16(span<const int16_t* const> channels, span<int16_t> interleaved,
                        int32_t frames);
int32_t deinterleaveInt32(span<const float> interleaved, span<float* const> channels,
                          int32_t frames);
int32_t interleaveInt32(span<const float* const> channels, span<float> interleaved,
                        int32_t frames);

// Reads frames samples of channels channels through buffer.getChannel(c)
// (any indexable channel view) into one interleaved vector. The scratch is
// per thread, so handles on different threads never share it.
template <typename Buffer>
std::vector<float> audioBufferToInterleaved(Buffer& buffer, int32_t channels, int32_t frames) {
  thread_local std::vector<float> scratch;
  if (channels < 0 || frames < 0) return {};
  const std::size_t size = static_cast<std::size_t>(channels) * static_cast<std::size_t>(frames);
  if (scratch.size() != size) scratch.resize(size);
  for (int32_t c = 0; c < channels; ++c) {
    auto channel = buffer.getChannel(c);
    for (int32_t i = 0; i < frames; ++i) {
      scratch[static_cast<std::size_t>(channels) * i + c] = channel[i];
    }
  }
  return scratch;
}

// Writes element channels * i + c of source into sample i of channel c.
template <typename Buffer>
void interleavedToAudioBuffer(Buffer& buffer, const std::vector<float>& source, int32_t channels,
                              int32_t frames) {
  if (channels <= 0 || frames <= 0) return;
  if (source.size() < static_cast<std::size_t>(channels) * static_cast<std::size_t>(frames)) {
    frames = static_cast<int32_t>(source.size() / static_cast<std::size_t>(channels));
  }
  for (int32_t c = 0; c < channels; ++c) {
    auto channel = buffer.getChannel(c);
    for (int32_t i = 0; i < frames; ++i) {
      channel[i] = source[static_cast<std::size_t>(channels) * i + c];
    }
  }
}

}  // namespace kivocore
