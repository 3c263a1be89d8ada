// The samples a detector analyses: channel 0 of the first bus, as one
// contiguous view. Planar channels are read in place; the first channel of an
// interleaved bus is gathered frame by frame into a buffer of the reader's.
#pragma once

#include <vector>

#include "audio_effect/src/include/framework/bus.h"
#include "common_util/span.h"

class FirstChannelReader {
 public:
  // Holds interleaved blocks of up to kReserved frames without allocating.
  static constexpr size_t kReserved = 8192;
  FirstChannelReader() { gathered_.reserve(kReserved); }
  FirstChannelReader(const FirstChannelReader&) = delete;
  FirstChannelReader& operator=(const FirstChannelReader&) = delete;

  // False, with *samples untouched, when there is no bus, no buffer or no
  // channel, or a negative sample count. The view is valid until the next
  // call and while the bus's samples live.
  bool read(const std::vector<ostrel::Bus>& buses, kivocore::span<const float>* samples);

 private:
  // Grows to the largest interleaved block seen.
  std::vector<float> gathered_;
};
