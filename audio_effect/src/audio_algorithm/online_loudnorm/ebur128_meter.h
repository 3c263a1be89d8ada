// One EBU R 128 loudness meter of libebur128, owned. A meter that libebur128
// refused to create is kept as an empty one: it is never fed, and every
// reading answers minus infinity ("nothing measured").
#pragma once

#include <ebur128.h>

#include <cstddef>

#include "common_util/span.h"

namespace ostrel {
namespace new_loudnorm {

class Ebur128Meter {
 public:
  // Momentary, short-term, integrated, loudness range and sample peak. The
  // histogram form keeps the gating blocks in fixed bins: without it the
  // meter allocates a node every 100 ms and never frees it, so a realtime
  // stream would grow without bound and slow down with its length.
  static constexpr int kMode = EBUR128_MODE_M | EBUR128_MODE_S | EBUR128_MODE_I | EBUR128_MODE_LRA |
                               EBUR128_MODE_SAMPLE_PEAK | EBUR128_MODE_HISTOGRAM;

  Ebur128Meter(unsigned int channels, unsigned long sampleRate, int mode = kMode);
  ~Ebur128Meter();
  Ebur128Meter(const Ebur128Meter&) = delete;
  Ebur128Meter& operator=(const Ebur128Meter&) = delete;

  // Whether libebur128 created the meter.
  bool valid() const { return state_ != nullptr; }
  // Whole interleaved frames of samples; a partial frame at the end is left.
  void addFrames(kivocore::span<const float> interleaved);

  // Loudness in LUFS (minus infinity while nothing passed the gate).
  double momentary() const;
  double shortTerm() const;
  double global() const;
  double relativeThreshold() const;

 private:
  ebur128_state* state_ = nullptr;
  const unsigned int channels_;
};

}  // namespace new_loudnorm
}  // namespace ostrel
