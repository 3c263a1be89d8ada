// Holds the 128-point spectra (previous block followed by the current one) of
// the most recent render blocks in a ring that moves backward, like the
// spectrum ring it runs beside.
#pragma once

#include <cstddef>
#include <vector>

#include "audio_effect/src/audio_algorithm/echo_canceller_core/fft_data.h"
#include "audio_effect/src/audio_algorithm/echo_canceller_core/ring_index.h"

namespace webrtcimported {

struct FftRing {
  explicit FftRing(size_t size);
  FftRing(const FftRing&) = delete;
  FftRing& operator=(const FftRing&) = delete;

  int IncIndex(int index) const { return RingIncrement(index, size); }
  int DecIndex(int index) const { return RingDecrement(index, size); }
  int OffsetIndex(int index, int offset) const { return RingOffset(index, offset, size); }

  const int size;
  std::vector<FftData> buffer;
  int write = 0;
  int read = 0;
};

}  // namespace webrtcimported
