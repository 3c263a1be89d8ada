// The bytes of a WAV file as the reader sees them: a known size and reads at
// an offset that never go past it.
#pragma once

#include <cstdint>

#include "common_util/span.h"

class WavByteSource {
 public:
  WavByteSource() = default;
  virtual ~WavByteSource() = default;
  WavByteSource(const WavByteSource&) = delete;
  WavByteSource& operator=(const WavByteSource&) = delete;

  virtual uint64_t size() const = 0;
  // Fills all of `out` from `offset`; false, with `out` undefined, when that
  // range passes the end or the read fails.
  virtual bool readAt(uint64_t offset, kivocore::span<uint8_t> out) = 0;
};
