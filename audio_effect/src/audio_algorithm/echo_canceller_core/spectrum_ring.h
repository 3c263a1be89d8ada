// Holds the 65-bin power spectra of the most recent render blocks in a ring
// that moves backward: the write index is decremented for each new block, so
// the slot after the read index (in increment order) is the next older one.
#pragma once

#include <array>
#include <cstddef>
#include <vector>

#include "audio_effect/src/audio_algorithm/echo_canceller_core/aec3_common.h"
#include "audio_effect/src/audio_algorithm/echo_canceller_core/ring_index.h"

namespace webrtcimported {

struct SpectrumRing {
  explicit SpectrumRing(size_t size);
  SpectrumRing(const SpectrumRing&) = delete;
  SpectrumRing& operator=(const SpectrumRing&) = delete;

  int IncIndex(int index) const { return RingIncrement(index, size); }
  int DecIndex(int index) const { return RingDecrement(index, size); }
  int OffsetIndex(int index, int offset) const { return RingOffset(index, offset, size); }

  const int size;
  std::vector<std::array<float, kFftLengthBy2Plus1>> buffer;
  int write = 0;
  int read = 0;
};

}  // namespace webrtcimported
