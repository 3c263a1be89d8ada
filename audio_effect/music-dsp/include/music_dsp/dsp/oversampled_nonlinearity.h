// Produces a nonlinearity's output computed at 8, 16 or 32 times the sample
// rate between two chains of elliptic anti-aliasing sections, so that the
// harmonics it creates above the original Nyquist frequency do not fold back.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "music_dsp/dsp/constant_tables.h"
#include "music_dsp/dsp/iir_filter.h"

namespace Quillmar {
namespace MusicDSP {
namespace DSP {

class OversampledNonlinearity {
 public:
  using Nonlinearity = std::function<float(float)>;
  static constexpr int kSections = 6;

  // Loads the factor-8 design and applies it.
  explicit OversampledNonlinearity(Nonlinearity nonlinearity);

  void setNonlinearity(Nonlinearity f) { nonlinearity = std::move(f); }
  // 0, 8, 16 or 32 (0 keeps the factor-8 design); any other factor throws
  // std::out_of_range ("invalid map<K, T> key") after storing the factor.
  // The chains keep their coefficients until applyCoefficients.
  void setFactor(std::int32_t newFactor);
  // Loads the design into the first (order + 1) / 2 sections of both
  // chains, then resets. Allocates nothing.
  void applyCoefficients();
  void reset();
  // One output sample; with factor 0 the result is 0.
  float process(float x);

  std::int32_t getFactor() const { return factor; }
  float getGain() const { return design->gain; }
  std::int32_t getOrder() const { return design->order; }
  const std::vector<std::vector<float>>& getNumeratorSets() const { return design->numerators; }
  const std::vector<std::vector<float>>& getDenominatorSets() const {
    return design->denominators;
  }

 private:
  int activeSections() const { return (design->order + 1) / 2; }

  Nonlinearity nonlinearity;
  const EllipticLowPassDesign* design;
  std::int32_t factor = 8;
  std::vector<IIRFilter> upChain;
  std::vector<IIRFilter> downChain;
};

}  // namespace DSP
}  // namespace MusicDSP
}  // namespace Quillmar
