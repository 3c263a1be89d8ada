/*
 * Runs a nonlinearity at a multiple of the sample rate, so that the harmonics it creates can be
 * low-passed before the rate comes back down. Two chains of second-order sections share one
 * elliptic design, one ahead of the nonlinearity and one behind it. setFactor() only selects the
 * design, so applyCoefficients() has to follow it before process() runs, or the chains keep the
 * previous sections under the new gain.
 */
#include "music_dsp/dsp/oversampled_nonlinearity.h"

#include <stdexcept>
#include <utility>

namespace Quillmar {
namespace MusicDSP {
namespace DSP {
namespace {

// Factor 0 runs nothing but keeps the factor-8 design loaded.
const EllipticLowPassDesign* designForFactor(std::int32_t factor) {
  switch (factor) {
    case 0:
    case 8: return &antiAliasingDesignX8;
    case 16: return &antiAliasingDesignX16;
    case 32: return &antiAliasingDesignX32;
    default: return nullptr;
  }
}

}  // namespace

OversampledNonlinearity::OversampledNonlinearity(Nonlinearity nonlinearity_)
    : nonlinearity(std::move(nonlinearity_)),
      design(&antiAliasingDesignX8),
      upChain(kSections, IIRFilter(2)),
      downChain(kSections, IIRFilter(2)) {
  applyCoefficients();
}

void OversampledNonlinearity::setFactor(std::int32_t newFactor) {
  factor = newFactor;
  const EllipticLowPassDesign* found = designForFactor(newFactor);
  if (found == nullptr) throw std::out_of_range("invalid map<K, T> key");
  design = found;
}

void OversampledNonlinearity::applyCoefficients() {
  for (int i = 0; i < activeSections(); ++i) {
    const auto row = static_cast<std::size_t>(i);
    upChain[row].setBCoefficients(design->numerators[row]);
    upChain[row].setACoefficients(design->denominators[row]);
    downChain[row].setBCoefficients(design->numerators[row]);
    downChain[row].setACoefficients(design->denominators[row]);
  }
  // The states belong to the old coefficients, so they are cleared with every load.
  reset();
}

void OversampledNonlinearity::reset() {
  for (auto& section : upChain) section.reset();
  for (auto& section : downChain) section.reset();
}

float OversampledNonlinearity::process(float x) {
  const int sections = activeSections();
  const float g = design->gain;
  float v = 0.0f;
  for (std::int32_t i = 0; i < factor; ++i) {
    // The input is the last of the factor sub-samples and the others are zeros, which lowers the
    // average level by factor; at 8, an x of 0.5 enters as 4.0.
    v = i == factor - 1 ? static_cast<float>(factor) * x : 0.0f;
    for (int s = 0; s < sections; ++s) v = upChain[static_cast<std::size_t>(s)].processSample(v);
    v = nonlinearity(g * v);
    for (int s = 0; s < sections; ++s) v = downChain[static_cast<std::size_t>(s)].processSample(v);
    v *= g;
  }
  return v;
}

}  // namespace DSP
}  // namespace MusicDSP
}  // namespace Quillmar
