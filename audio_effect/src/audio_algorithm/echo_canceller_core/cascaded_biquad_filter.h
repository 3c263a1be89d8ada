// Produces the output of a chain of second-order IIR sections over a sequence
// of samples, keeping each section's state between calls.
#pragma once

#include <complex>
#include <cstddef>
#include <vector>

#include "common_util/span.h"

namespace webrtcimported {

// One section given by a zero, a pole and a gain; the second zero and pole are
// the conjugates, or for mirror_zero_along_i_axis the zero mirrored to -re.
struct BiQuadParam {
  BiQuadParam(std::complex<float> zero, std::complex<float> pole, float gain,
              bool mirror_zero_along_i_axis = false);
  std::complex<float> zero;
  std::complex<float> pole;
  float gain;
  bool mirror_zero_along_i_axis;
};

// out = (b1 x[0] + b2 x[1] + b0 v) - (a1 y[1] + a0 y[0]), in that order.
struct BiQuadCoefficients {
  float b[3];
  float a[2];
};

class CascadedBiQuadFilter {
 public:
  struct BiQuad {
    explicit BiQuad(const BiQuadCoefficients& coefficients);
    explicit BiQuad(const BiQuadParam& param);
    BiQuadCoefficients coefficients;
    float x[2];  // previous two inputs, newest first
    float y[2];  // previous two outputs, newest first
  };

  // num_biquads identical sections.
  CascadedBiQuadFilter(const BiQuadCoefficients& coefficients, size_t num_biquads);
  // One section per record, in processing order.
  explicit CascadedBiQuadFilter(const std::vector<BiQuadParam>& biquad_params);
  // The sections of first followed by those of second: the same output as
  // the two filters in a row, in one pass.
  CascadedBiQuadFilter(const std::vector<BiQuadParam>& first,
                       const std::vector<BiQuadParam>& second);
  CascadedBiQuadFilter(const CascadedBiQuadFilter&) = delete;
  CascadedBiQuadFilter& operator=(const CascadedBiQuadFilter&) = delete;

  // Filters x into y, which must have the same length; with no sections y is a
  // copy of x. Up to kMaxFusedSections sections run together, sample by
  // sample, with their states in registers: the sections' recursions then
  // overlap instead of running one after the other. Four sections, where SSE2
  // is built, run as the four lanes of one vector, each lane a sample behind
  // the one before it. The arithmetic of each section is the same as section
  // by section, so are the results.
  void Process(kivocore::span<const float> x, kivocore::span<float> y);
  // Filters y in place.
  void Process(kivocore::span<float> y);

  static constexpr size_t kMaxFusedSections = 6;

 private:
  static void ApplyBiQuad(kivocore::span<const float> x, kivocore::span<float> y, BiQuad* biquad);
  template <size_t kSections>
  static void ApplyFused(kivocore::span<const float> x, kivocore::span<float> y, BiQuad* biquads);
  static void ApplyFourLanes(kivocore::span<const float> x, kivocore::span<float> y,
                             BiQuad* biquads);
  void Apply(kivocore::span<const float> x, kivocore::span<float> y);

  std::vector<BiQuad> biquads_;
};

}  // namespace webrtcimported
