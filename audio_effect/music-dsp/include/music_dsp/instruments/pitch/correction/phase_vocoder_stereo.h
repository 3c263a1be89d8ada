// Produces the phases of a transposed stereo spectrum frame by frame with
// one joint integration over both channels: besides the phase relations
// across frequency, a component keeps the inter-channel phase difference of
// the analysis, taken from the louder channel.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "common_util/span.h"
#include "music_dsp/instruments/pitch/correction/bounded_max_heap.h"
#include "music_dsp/instruments/pitch/correction/phase_vocoder.h"
#include "music_dsp/instruments/pitch/correction/phase_functions.h"

namespace Quillmar {
namespace MusicDSP {
namespace Instruments {
namespace Pitch {
namespace Correction {

// Both channels' phase integration on flat arrays of 2 * bins entries, the
// left channel first.
class StereoPhaseVocoder {
 public:
  struct Element {
    float magnitude = 0.0f;
    int32_t bin = 0;
    bool fromPreviousFrame = false;
    int32_t channel = 0;  // 0 left, 1 right
  };
  // At equal magnitude an element of the previous frame ranks below one of
  // the current frame, so propagation within a frame goes first.
  struct Less {
    bool operator()(const Element& a, const Element& b) const {
      if (a.magnitude != b.magnitude) return a.magnitude < b.magnitude;
      return a.fromPreviousFrame && !b.fromPreviousFrame;
    }
  };
  // An element as the heap holds it, one integer that ranks as Less does:
  // the magnitude's bits on top (a positive float's bits order as the
  // float does), then whether it is of the current frame, then channel and
  // bin, which only order elements Less finds equal. One integer comparison
  // a heap level, where comparing the fields took several; magnitudes must
  // be positive and finite.
  static uint64_t key(const Element& e) {
    uint32_t bits = 0;
    std::memcpy(&bits, &e.magnitude, sizeof bits);
    return (static_cast<uint64_t>(bits) << 32) | (e.fromPreviousFrame ? 0u : 1u << 31) |
           (static_cast<uint32_t>(e.channel) << 30) | static_cast<uint32_t>(e.bin);
  }
  static Element element(uint64_t key) {
    Element e;
    const auto bits = static_cast<uint32_t>(key >> 32);
    std::memcpy(&e.magnitude, &bits, sizeof bits);
    e.fromPreviousFrame = (key & (1u << 31)) == 0;
    e.channel = static_cast<int32_t>((key >> 30) & 1u);
    e.bin = static_cast<int32_t>(key & ((1u << 30) - 1u));
    return e;
  }

  StereoPhaseVocoder(float tolerance, float binSpacing, int bins);
  StereoPhaseVocoder(const StereoPhaseVocoder&) = delete;
  StereoPhaseVocoder& operator=(const StereoPhaseVocoder&) = delete;

  // As PhaseVocoder::integrate, on 2 * bins entries, with the same locking
  // level.
  void integrate(float analysisHop, float synthesisHop, const float* magnitudes,
                 const float* phases, const float* previousMagnitudes, const float* previousPhases,
                 const float* previousOutputPhases, float* outputPhases);
  // Empties the heap and the done flags.
  void reset();

  void seedRandomPhases(uint32_t seed) { randomPhase.seed(seed); }

  BoundedMaxHeap<uint64_t, std::less<uint64_t>> heap_;

 private:
  void assignFrom(int32_t from, int32_t to, int32_t bin, int32_t channel, const float* magnitudes,
                  const float* phases, float* outputPhases);

  const float tolerance;
  float locked = 0.0f;  // the frame pair's locking level
  const int32_t numBins;
  std::vector<uint8_t> done;  // one flag per entry
  int32_t remaining = 0;
  const float omega;
  RandomPhase randomPhase;
};

// Keeps the previous stereo frame for a StereoPhaseVocoder.
class StereoPhaseVocoderDriver {
 public:
  StereoPhaseVocoderDriver(float tolerance, float binSpacing, int bins);
  StereoPhaseVocoderDriver(const StereoPhaseVocoderDriver&) = delete;
  StereoPhaseVocoderDriver& operator=(const StereoPhaseVocoderDriver&) = delete;

  // Views of `bins` entries per channel; answers false, writing nothing,
  // when one is shorter.
  bool process(float analysisHop, float synthesisHop, kivocore::span<const float> leftPhases,
               kivocore::span<const float> leftMagnitudes, kivocore::span<const float> rightPhases,
               kivocore::span<const float> rightMagnitudes, kivocore::span<float> leftOutputPhases,
               kivocore::span<float> rightOutputPhases);
  void reset();

  void seedRandomPhases(uint32_t seed) { vocoder.seedRandomPhases(seed); }
  int bins() const { return numBins; }

 private:
  std::vector<float> previousPhases;
  std::vector<float> previousMagnitudes;
  std::vector<float> previousOutputPhases;
  std::vector<float> currentPhases;
  std::vector<float> currentMagnitudes;
  std::vector<float> outputPhases;
  bool hasPrevious = false;
  StereoPhaseVocoder vocoder;
  const int32_t numBins;
};

}  // namespace Correction
}  // namespace Pitch
}  // namespace Instruments
}  // namespace MusicDSP
}  // namespace Quillmar
