// Decides, frame by frame and a fixed number of frames late, which note a
// voice holds: a Viterbi search over 150 pitch bins a third of a semitone
// apart (MIDI 32.0 to 81.67), each in two voiced kinds (a loose and a steady
// one) and one silent kind. All memory is taken at construction; a decision
// allocates nothing. One thread at a time.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "music_dsp/instruments/pitch/pitch_candidate_tracking.h"

namespace Quillmar {
namespace MusicDSP {
namespace Pitch {

// The note model's probabilities and spreads; the defaults are the settings
// the tune-to-target analysis uses.
struct NoteDecisionConfig {
  // Probability of leaving the loose voiced kind for the steady one.
  float exitKind0 = 0.01f;
  // Probability of leaving the steady voiced kind for silence.
  float exitKind1 = 0.1f;
  // Probability of leaving silence for the loose voiced kind.
  float exitKind2 = 0.1f;
  // Spreads, in bins, of the pitch likelihoods of the two voiced kinds.
  float sigmaKind0 = 15.0f;
  float sigmaKind1 = 3.0f;
  // Spread, in bins, of the weight of a step from bin to bin.
  float stepSigma = 3.0f;
  // Voiced share of initialDistribution.
  float initialVoicedShare = 0.9f;
  // Likelihood of the voiced kinds in a frame without pitch.
  float unvoicedLikelihood = 0.15f;
  // Scaled likelihood of silence in a frame with pitch.
  float silentLikelihood = 0.19f;
};

// exp(-(x / sigma)^2 / 2) / (sqrt(2 pi) sigma), in single precision.
float gaussianDensity(float x, float sigma);
// The index of the largest value, a later value taking over only when it is
// larger by more than 1e-6 times the current maximum; -1 for no values.
// Values that are not numbers never take over.
float argmaxWithTolerance(const std::vector<float>& values);

class NoteDecisionModel {
 public:
  static constexpr int kBins = 150;
  static constexpr int kStates = 3 * kBins;
  static constexpr float kLowestNote = 32.0f;
  // The deepest decision delay a model keeps.
  static constexpr int kMaxLag = 1024;

  struct Decision {
    float note;  // 32 + bin / 3
    int kind;    // 0 and 1 voiced, 2 silent
  };

  // Decisions lag frames late. Throws std::invalid_argument for a lag
  // outside 0 .. kMaxLag or a step spread under 1 bin.
  NoteDecisionModel(int lag, const NoteDecisionConfig& config);
  NoteDecisionModel(const NoteDecisionModel&) = delete;
  NoteDecisionModel& operator=(const NoteDecisionModel&) = delete;

  // Takes the newest frame's pitch (a MIDI note number, NaN for none) and
  // answers the state decided lag frames before it.
  Decision decideNote(float pitch);
  // One step of the search for the bin position x (NaN for no pitch):
  // the decided state index, kind x kBins + bin.
  int step(float x);
  // Back to the starting state: uniform probabilities, no observations,
  // back-pointers that point to themselves.
  void reset();

  // An alternative start (not used by the search): silence alone for NaN,
  // otherwise the two voiced kinds as Gaussians around bin position x, both
  // together summing to the voiced share, silence sharing the rest.
  void initialDistribution(std::vector<float>& values, float x) const;

  int lag() const { return lag_; }
  // The step kernel: k[d] for d = 0 .. K - 1, K = 3 x (int)stepSigma.
  const std::vector<float>& stepKernel() const { return kernel_; }
  // The newest frame's normalised state probabilities.
  const std::vector<float>& probabilities() const;

 private:
  struct Frame {
    std::vector<float> observation;
    std::vector<float> probability;
    std::vector<float> back;  // state indices, as floats
  };

  float stepWeight(int d) const;

  const int lag_;
  const NoteDecisionConfig config_;
  std::vector<Frame> ring_;
  Detection::RingIndex index_;
  std::vector<float> kernel_;
  std::vector<float> withinKind_;
  std::vector<int> withinKindFrom_;
};

}  // namespace Pitch
}  // namespace MusicDSP
}  // namespace Quillmar
