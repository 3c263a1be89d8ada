// Produces the phases of a transposed spectrum frame by frame, so that each
// sinusoid continues smoothly from the previous frame while the bins around
// it keep their phase relations (phase locking, loudest bins first).
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "common_util/span.h"
#include "music_dsp/instruments/pitch/correction/bounded_max_heap.h"
#include "music_dsp/instruments/pitch/correction/phase_functions.h"

namespace Quillmar {
namespace MusicDSP {
namespace Instruments {
namespace Pitch {
namespace Correction {

// One channel's phase integration against a given previous frame; keeps
// nothing between frames but scratch space.
class PhaseVocoder {
 public:
  struct Element {
    float magnitude = 0.0f;
    int32_t bin = 0;
    bool fromPreviousFrame = false;
  };
  struct Less {
    bool operator()(const Element& a, const Element& b) const { return a.magnitude < b.magnitude; }
  };
  // An element as the heap holds it, one integer that ranks as Less does (a
  // positive float's bits order as the float does), then by whether it is
  // of the current frame and by bin, which only order elements Less finds
  // equal; magnitudes must be positive and finite.
  static uint64_t key(const Element& e) {
    uint32_t bits = 0;
    std::memcpy(&bits, &e.magnitude, sizeof bits);
    return (static_cast<uint64_t>(bits) << 32) | (e.fromPreviousFrame ? 0u : 1u << 31) |
           static_cast<uint32_t>(e.bin);
  }
  static Element element(uint64_t key) {
    Element e;
    const auto bits = static_cast<uint32_t>(key >> 32);
    std::memcpy(&e.magnitude, &bits, sizeof bits);
    e.fromPreviousFrame = (key & (1u << 31)) == 0;
    e.bin = static_cast<int32_t>(key & ((1u << 31) - 1u));
    return e;
  }

  // -60 dB: far enough below the loudest bin that the order the quieter
  // bins take their phases in is not heard.
  static constexpr float kLockTolerance = 1e-3f;

  PhaseVocoder(float tolerance, float binSpacing, int bins);
  PhaseVocoder(const PhaseVocoder&) = delete;
  PhaseVocoder& operator=(const PhaseVocoder&) = delete;

  // Output phases of one frame (all arrays of `bins` entries) from its
  // magnitudes and phases and the previous frame's, with the analysis hop
  // Ha over which the phases advanced and the synthesis hop Hs the output
  // advances by. Bins whose magnitudes stay at or below tolerance times the
  // frame pair's largest get random phases. Only bins above kLockTolerance
  // times it go through the loudest-first order (a bin below it that
  // borders one above still takes its phase from it); the rest, which on
  // any recording with a noise floor are most bins, advance by their own
  // frequency afterwards.
  void integrate(float analysisHop, float synthesisHop, const float* magnitudes,
                 const float* phases, const float* previousMagnitudes, const float* previousPhases,
                 const float* previousOutputPhases, float* outputPhases);

  void seedRandomPhases(uint32_t seed) { randomPhase.seed(seed); }

  BoundedMaxHeap<uint64_t, std::less<uint64_t>> heap_;

 private:
  const float tolerance;
  const float omega;
  const int32_t numBins;
  std::vector<uint8_t> done;  // one flag per entry
  int32_t remaining = 0;
  RandomPhase randomPhase;
};

// Keeps the previous frame for a PhaseVocoder: the first frame after
// construction or reset keeps its analysis phases, every later one is
// integrated against its predecessor.
class PhaseVocoderDriver {
 public:
  PhaseVocoderDriver(float tolerance, float binSpacing, int bins);
  PhaseVocoderDriver(const PhaseVocoderDriver&) = delete;
  PhaseVocoderDriver& operator=(const PhaseVocoderDriver&) = delete;

  // Phases in radians, magnitudes non-negative. Answers false, writing
  // nothing, when a view holds fewer than `bins` entries.
  bool process(float analysisHop, float synthesisHop, kivocore::span<const float> phases,
               kivocore::span<const float> magnitudes, kivocore::span<float> outputPhases);
  void reset();

  void seedRandomPhases(uint32_t seed) { vocoder.seedRandomPhases(seed); }
  int bins() const { return numBins; }

 private:
  std::vector<float> previousPhases;
  std::vector<float> previousMagnitudes;
  std::vector<float> previousOutputPhases;
  bool hasPrevious = false;
  PhaseVocoder vocoder;
  const int32_t numBins;
};

}  // namespace Correction
}  // namespace Pitch
}  // namespace Instruments
}  // namespace MusicDSP
}  // namespace Quillmar
