/*
 * Decodes a stream of pitch values into a note bin and one of three kinds by a Viterbi search with
 * a fixed delay. A state is numbered kind * B + bin, with three bins to the semitone. decideNote
 * turns a pitch into bin units and calls step, which fills the next ring frame with observations,
 * probabilities and back pointers, then follows the pointers to the state held lag_ frames ago.
 * Calls must come in frame order, because each one builds on the probabilities left by the one
 * before.
 */
#include "music_dsp/instruments/pitch/note_decision_model.h"

#include <cmath>
#include <limits>
#include <stdexcept>

namespace Quillmar {
namespace MusicDSP {
namespace Pitch {
namespace {

const float kSqrtTwoPi = std::sqrt(2.0f * 3.14159265358979323846f);

constexpr int B = NoteDecisionModel::kBins;

}  // namespace

// A density, not a probability: sigma must be above 0, and a sigma below about 0.4 gives a peak
// above 1.
float gaussianDensity(float x, float sigma) {
  const float z = x / sigma;
  return std::exp(-(z * z) / 2.0f) / (kSqrtTwoPi * sigma);
}

float argmaxWithTolerance(const std::vector<float>& values) {
  if (values.empty()) return -1.0f;
  std::size_t best = 0;
  float maximum = values[0];
  for (std::size_t i = 1; i < values.size(); ++i) {
    // A later value must beat the maximum by more than one part in a million, so rounding noise
    // cannot move the result: 0.5 followed by 0.5000001 keeps index 0.
    if (values[i] - maximum > 1e-6f * maximum) {
      maximum = values[i];
      best = i;
    }
  }
  return static_cast<float>(best);
}

NoteDecisionModel::NoteDecisionModel(int lag, const NoteDecisionConfig& config)
    : lag_(lag), config_(config), index_(lag + 2) {
  if (lag < 0 || lag > kMaxLag) {
    throw std::invalid_argument("NoteDecisionModel: lag must be within 0 .. " +
                                std::to_string(kMaxLag));
  }
  // Written as a negated comparison so that a NaN sigma is refused too.
  if (!(config.stepSigma >= 1.0f) || config.stepSigma > static_cast<float>(B)) {
    throw std::invalid_argument("NoteDecisionModel: stepSigma must be within 1 .. 150 bins");
  }
  // The kernel covers distances 0 to K - 1. The sigma is truncated first, so 2.7 gives K = 6, not
  // 8.
  const int K = 3 * static_cast<int>(config.stepSigma);
  kernel_.resize(static_cast<std::size_t>(K));
  for (int d = 0; d < K; ++d) kernel_[static_cast<std::size_t>(d)] = gaussianDensity(static_cast<float>(d), config.stepSigma);
  // At least two frames, so that even with lag 0 step does not overwrite the probabilities it is
  // reading.
  ring_.resize(static_cast<std::size_t>(lag + 2));
  for (Frame& frame : ring_) {
    frame.observation.resize(kStates);
    frame.probability.resize(kStates);
    frame.back.resize(kStates);
  }
  withinKind_.resize(kStates);
  withinKindFrom_.resize(kStates);
  reset();
}

void NoteDecisionModel::reset() {
  for (Frame& frame : ring_) {
    for (int s = 0; s < kStates; ++s) {
      frame.observation[static_cast<std::size_t>(s)] = 0.0f;
      frame.probability[static_cast<std::size_t>(s)] = 1.0f / static_cast<float>(kStates);
      // Each state points to itself, so a traceback that runs past the first real step stays in
      // its state.
      frame.back[static_cast<std::size_t>(s)] = static_cast<float>(s);
    }
  }
  index_.position = 0;
}

const std::vector<float>& NoteDecisionModel::probabilities() const {
  return ring_[static_cast<std::size_t>(index_.position)].probability;
}

// A step of exactly one bin never happens; steps of K bins or more neither.
float NoteDecisionModel::stepWeight(int d) const {
  const int a = d < 0 ? -d : d;
  const int K = static_cast<int>(kernel_.size());
  if (a >= K || a == 1) return 0.0f;
  return kernel_[static_cast<std::size_t>(a)];
}

// Takes a position in bins, or NaN for no pitch, and returns the best path's state lag_ frames
// before this one.
int NoteDecisionModel::step(float x) {
  index_.advance(1);
  Frame& frame = ring_[static_cast<std::size_t>(index_.position)];
  const std::vector<float>& previous = ring_[static_cast<std::size_t>(index_.back(1))].probability;
  float* obs = frame.observation.data();
  float* prob = frame.probability.data();
  float* back = frame.back.data();

  if (std::isnan(x)) {
    for (int i = 0; i < B; ++i) {
      obs[i] = config_.unvoicedLikelihood;
      obs[B + i] = config_.unvoicedLikelihood;
      obs[2 * B + i] = 1.0f;
    }
  } else {
    // The same value for each bin: silence says nothing about pitch, so only the transitions tell
    // these bins apart.
    const float silent = 3.0f * config_.silentLikelihood / static_cast<float>(B);
    for (int i = 0; i < B; ++i) {
      const float d = x - static_cast<float>(i);
      obs[i] = gaussianDensity(d, config_.sigmaKind0);
      obs[B + i] = gaussianDensity(d, config_.sigmaKind1);
      obs[2 * B + i] = silent;
    }
  }

  // Within each kind: the best predecessor bin, weighted by the step.
  const int K = static_cast<int>(kernel_.size());
  const float stay = stepWeight(0);
  for (int kind = 0; kind < 3; ++kind) {
    const float* p = previous.data() + kind * B;
    for (int i = 0; i < B; ++i) {
      // Staying put is the starting choice and only a strictly better step replaces it, so the
      // source is valid even when all predecessors are zero.
      float best = p[i] * stay;
      int from = i;
      const int lo = i - K > 0 ? i - K : 0;
      const int hi = i + K < B - 1 ? i + K : B - 1;
      for (int j = lo; j <= hi; ++j) {
        const float candidate = p[j] * stepWeight(i - j);
        if (candidate > best) {
          best = candidate;
          from = j;
        }
      }
      withinKind_[static_cast<std::size_t>(kind * B + i)] = best;
      // Stored as a full state number with the kind's offset, so choose can copy it straight into
      // back.
      withinKindFrom_[static_cast<std::size_t>(kind * B + i)] = kind * B + from;
    }
  }

  // Between kinds at the same bin: loose -> steady -> silent -> loose.
  const float e0 = config_.exitKind0;
  const float e1 = config_.exitKind1;
  const float e2 = config_.exitKind2;
  // A kind change reuses the bin step already found for the kind being left, so bin and kind can
  // change in one frame. With B = 150, entering state 160 from kind 0 looks up source 10; if that
  // came from bin 7, back[160] is 7. Ties favour staying.
  const auto choose = [&](int s, float stayTerm, int staySource, float enterTerm, int enterSource) {
    if (enterTerm > stayTerm) {
      prob[s] = enterTerm;
      back[s] = static_cast<float>(withinKindFrom_[static_cast<std::size_t>(enterSource)]);
    } else {
      prob[s] = stayTerm;
      back[s] = static_cast<float>(withinKindFrom_[static_cast<std::size_t>(staySource)]);
    }
  };
  for (int i = 0; i < B; ++i) {
    const float t0 = withinKind_[static_cast<std::size_t>(i)];
    const float t1 = withinKind_[static_cast<std::size_t>(B + i)];
    const float t2 = withinKind_[static_cast<std::size_t>(2 * B + i)];
    choose(i, t0 * (1.0f - e0), i, t2 * e2, 2 * B + i);
    choose(B + i, t1 * (1.0f - e1), B + i, t0 * e0, i);
    choose(2 * B + i, t2 * (1.0f - e2), 2 * B + i, t1 * e1, B + i);
  }

  float sum = 0.0f;
  for (int s = 0; s < kStates; ++s) {
    prob[s] *= obs[s];
    sum += prob[s];
  }
  // Normalising in each frame keeps the products from shrinking to zero over a long stream.
  if (sum > 0.0f && std::isfinite(sum)) {
    for (int s = 0; s < kStates; ++s) prob[s] /= sum;
  } else {
    // Every path died (or the likelihoods were not numbers): start afresh
    // from the uniform distribution rather than carry the ruin on.
    for (int s = 0; s < kStates; ++s) prob[s] = 1.0f / static_cast<float>(kStates);
  }

  int best = static_cast<int>(argmaxWithTolerance(frame.probability));
  // The pointers in a frame name states of the frame before it. With lag_ = 2 the walk reads the
  // current frame, then the previous one, and ends on a state two frames back.
  for (int k = 0; k < lag_; ++k) {
    const Frame& past = ring_[static_cast<std::size_t>(index_.back(k))];
    best = static_cast<int>(past.back[static_cast<std::size_t>(best)]);
  }
  return best;
}

// A pitch 4.4 semitones above kLowestNote gives x = 13. If step returns 163 with B = 150, that is
// kind 1, bin 13, a note 4.33 above kLowestNote. A note is returned for kind 2 as well, so callers
// must check the kind first.
NoteDecisionModel::Decision NoteDecisionModel::decideNote(float pitch) {
  float x = std::numeric_limits<float>::quiet_NaN();
  if (!std::isnan(pitch)) x = std::round((pitch - kLowestNote) * 3.0f);
  const int s = step(x);
  return {static_cast<float>(s % B) / 3.0f + kLowestNote, s / B};
}

void NoteDecisionModel::initialDistribution(std::vector<float>& values, float x) const {
  values.assign(kStates, 0.0f);
  if (std::isnan(x)) {
    for (int i = 0; i < B; ++i) values[static_cast<std::size_t>(2 * B + i)] = 1.0f / static_cast<float>(B);
    return;
  }
  float voiced = 0.0f;
  for (int i = 0; i < B; ++i) {
    const float d = x - static_cast<float>(i);
    values[static_cast<std::size_t>(i)] = gaussianDensity(d, config_.sigmaKind0);
    values[static_cast<std::size_t>(B + i)] = gaussianDensity(d, config_.sigmaKind1);
    voiced += values[static_cast<std::size_t>(i)] + values[static_cast<std::size_t>(B + i)];
  }
  // The voiced densities are scaled to sum to initialVoicedShare. When x is so far from the bins
  // that they all underflow to zero, the scale is 0 instead of a division by zero.
  const float scale = voiced > 0.0f ? config_.initialVoicedShare / voiced : 0.0f;
  for (int i = 0; i < 2 * B; ++i) values[static_cast<std::size_t>(i)] *= scale;
  const float silent = (1.0f - config_.initialVoicedShare) / static_cast<float>(B);
  for (int i = 0; i < B; ++i) values[static_cast<std::size_t>(2 * B + i)] = silent;
}

}  // namespace Pitch
}  // namespace MusicDSP
}  // namespace Quillmar
