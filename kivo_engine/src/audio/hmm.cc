/*
 * Decodes beat and down-beat activations into the most likely path through a bar state space. The
 * transition model holds sparse log probabilities with target states as rows, and the observation
 * model turns activations into log densities per frame. Viterbi joins them chunk by chunk: it
 * fills the densities, lets ViterbiForward advance the scores and record back-pointers, then walks
 * these backwards through Predecessor. The scores live in the caller's circular_buffer, whose
 * halves swap roles after each frame, so parity has to name the half holding the newest ones.
 */
#include "kivo_engine/src/audio/hmm.h"

#include <cmath>
#include <limits>
#include <new>
#include <stdexcept>

#include "kivo_engine/src/audio/bar_state_space.h"
#include "kivo_engine/src/common/engine_assert.h"
#include "kivo_engine/src/common/log_message.h"

namespace kivo {
namespace hmm {

namespace {

constexpr float kMinusInf = -std::numeric_limits<float>::infinity();
// Tempo changes whose probability is not above this are dropped.
constexpr double kTransitionThreshold = 2.220446049250313e-16;  // 2^-52
// Back-pointers are 16-bit state numbers.
constexpr uint32_t kMaxStates = 65536;
// The least no-beat share of a frame: the sum of its beat and down-beat
// activations is taken as at most 1 - kMinNoBeat.
constexpr float kMinNoBeat = 1e-6f;

// Relies on states being numbered consecutively along each tempo chain, on first_states() being
// ascending, and on firsts and lasts being grouped beat by beat. Forward moves are stored first,
// then the tempo changes.
sparse::CsrMatrix<float> BuildBarTransitions(const BarStateSpace& space, uint32_t lambda) {
  const uint32_t num_states = space.GetNumStates();
  const std::vector<uint32_t>& firsts = space.first_states();
  const std::vector<uint32_t>& lasts = space.last_states();
  const uint32_t num_beats = space.num_beats();
  const uint32_t per_beat = num_beats ? static_cast<uint32_t>(firsts.size()) / num_beats : 0;

  sparse::CooMatrix<float> coo(static_cast<int32_t>(num_states), static_cast<int32_t>(num_states),
                               static_cast<int32_t>(num_states - firsts.size()));
  // Moving one position forward at the same tempo is certain (log 1 = 0).
  uint32_t count = 0;
  // next_first walks firsts alongside s, which works only while firsts is ascending. With firsts 0
  // and 3, states 1, 2 and 4 get the sources 0, 1 and 3; a first state gets its sources in the
  // beat loop.
  size_t next_first = 0;
  for (uint32_t s = 0; s < num_states; ++s) {
    if (next_first < firsts.size() && firsts[next_first] == s) {
      ++next_first;
      continue;
    }
    coo.row_indices()[count] = static_cast<int32_t>(s);
    coo.col_indices()[count] = static_cast<int32_t>(s - 1);
    coo.values()[count] = 0.0f;
    ++count;
  }

  // Tempo changes happen only at beat boundaries: from the last states of
  // the previous beat (wrapping) into the first states of this one.
  const std::vector<uint32_t>& intervals = space.state_intervals();
  for (uint32_t l = 0; l < num_beats; ++l) {
    // Adding num_beats before subtracting keeps the unsigned value from wrapping: with 4 beats,
    // beat 0 follows (0 + 4 - 1) % 4 = 3.
    const uint32_t prev = (l + num_beats - 1) % num_beats;
    std::vector<uint32_t> dest(firsts.begin() + l * per_beat, firsts.begin() + (l + 1) * per_beat);
    std::vector<uint32_t> src(lasts.begin() + prev * per_beat, lasts.begin() + (prev + 1) * per_beat);
    std::vector<uint32_t> from_intervals, to_intervals;
    for (uint32_t s : src) from_intervals.push_back(intervals[s]);
    for (uint32_t s : dest) to_intervals.push_back(intervals[s]);
    const std::vector<double> prob =
        ExponentialTransition(from_intervals, to_intervals, &lambda, kTransitionThreshold, true);
    for (size_t i = 0; i < src.size(); ++i) {
      for (size_t j = 0; j < dest.size(); ++j) {
        // prob has sources as rows, the matrix has destinations as rows, so entry (i, j) is stored
        // at (dest[j], src[i]). A dropped change gets no entry: its log would be minus infinity,
        // the score ViterbiForward starts from anyway.
        const double p = prob[i * dest.size() + j];
        if (p == 0.0) continue;
        coo.Resize(count + 1);
        coo.row_indices()[count] = static_cast<int32_t>(dest[j]);
        coo.col_indices()[count] = static_cast<int32_t>(src[i]);
        coo.values()[count] = static_cast<float>(std::log(p));
        ++count;
      }
    }
  }
  coo.Resize(count);
  sparse::CsrMatrix<float> csr;
  csr.FromCoo(coo);
  return csr;
}

}  // namespace

// The probability falls with the relative change, exp(-lambda * |to / from - 1|). With lambda 100,
// going from 50 to 55 gives exp(-10), about 4.5e-5, while 50 to 25 gives exp(-50), about 1.9e-22,
// which a threshold of 2^-52 turns into 0. Both lists must be non-empty.
std::vector<double> ExponentialTransition(const std::vector<uint32_t>& from,
                                          const std::vector<uint32_t>& to,
                                          const uint32_t* transition_lambda, double threshold,
                                          bool norm) {
  const size_t row = from.size();
  const size_t col = to.size();
  KIVO_ASSERT(0 != row * col);
  std::vector<double> prob(row * col, 0.0);
  if (transition_lambda == nullptr) {
    for (size_t i = 0; i < std::min(row, col); ++i) prob[i * col + i] = 1.0;
    return prob;
  }
  const double lambda = static_cast<double>(*transition_lambda);
  for (size_t f = 0; f < row; ++f) {
    for (size_t t = 0; t < col; ++t) {
      const double ratio = static_cast<double>(to[t]) / static_cast<double>(from[f]) - 1.0;
      double p = std::exp(lambda * -std::fabs(ratio));
      if (threshold >= p) p = 0.0;
      prob[f * col + t] = p;
    }
  }
  // Scaling follows the threshold, so the changes that survive share the full probability. A
  // target equal to its source has p = 1 here, so with a threshold below 1 its row sums to at
  // least 1.
  if (norm) {
    for (size_t f = 0; f < row; ++f) {
      double sum = 0.0;
      for (size_t t = 0; t < col; ++t) sum += prob[f * col + t];
      for (size_t t = 0; t < col; ++t) prob[f * col + t] /= sum;
    }
  }
  return prob;
}

BarTransitionModel::BarTransitionModel(const BarStateSpace& state_space, uint32_t transition_lambda)
    : TransitionModel(BuildBarTransitions(state_space, transition_lambda)) {}

// Viterbi catches this exception and answers kNoPath, so decoding with a model that overrides
// neither density method fails without throwing.
std::vector<float> ObservationModel::LogDensities(kivocore::span<const float>) const {
  throw std::runtime_error("Not Implemented Error");
}

RNNDownBeatTrackingObservationModel::RNNDownBeatTrackingObservationModel(
    const BarStateSpace& state_space, uint32_t observation_lambda)
    : ObservationModel(state_space.GetNumStates()), observation_lambda_(observation_lambda) {
  const double border = 1.0 / observation_lambda;
  const std::vector<double>& positions = state_space.state_positions();
  for (size_t s = 0; s < positions.size(); ++s) {
    const double p = positions[s];
    // The fraction of a position is the place within its beat. With observation_lambda 16 the
    // border is 0.0625: position 0.03 reads column 2, position 2.03 column 1, and position 2.5
    // keeps the 0 set by the base class.
    if (border > p - std::floor(p)) pointers_[s] = border > p ? 2 : 1;
  }
}

// A subclass whose LogDensities calls LogDensitiesInto, as the one below does, must override this
// method too, or the two would call each other without end.
void ObservationModel::LogDensitiesInto(kivocore::span<const float> observations,
                                        std::vector<float>& densities) const {
  densities = LogDensities(observations);
}

std::vector<float> RNNDownBeatTrackingObservationModel::LogDensities(
    kivocore::span<const float> observations) const {
  std::vector<float> densities;
  LogDensitiesInto(observations, densities);
  return densities;
}

void RNNDownBeatTrackingObservationModel::LogDensitiesInto(kivocore::span<const float> observations,
                                                           std::vector<float>& densities) const {
  const size_t frames = observations.size() / 2;
  // The size must be exact even in a reused buffer: ViterbiForward derives its column count from
  // densities.size() / n, so rows left from a longer chunk would shift its reads.
  densities.resize(3 * frames);
  // The no-beat share is spread over the other observation_lambda - 1 parts of a beat. With lambda
  // 16, b = 0.6 and d = 0.1 leave 0.3, or 0.02 per part, and the row becomes about -3.91, -0.51,
  // -2.30.
  const auto no_beat_share = static_cast<float>(observation_lambda_ - 1);
  for (size_t k = 0; k < frames; ++k) {
    const float b = observations[2 * k];
    const float d = observations[2 * k + 1];
    // The no-beat share is what the beat and the down-beat leave, kept at
    // least kMinNoBeat: a network can answer a sum of 1 or more (its own
    // no-beat class rounded away), and the log of a negative share would
    // shut every state off a beat for that frame. A few such frames in a
    // row, more than a beat's onset states can cover, would leave no path
    // through the whole signal.
    float rest = 1.0f - b - d;
    // The negated comparison also catches a not-a-number rest, for which >= is false, so the
    // no-beat column stays finite.
    if (!(rest >= kMinNoBeat)) rest = kMinNoBeat;
    densities[3 * k] =
        static_cast<float>(std::log(static_cast<double>(rest / no_beat_share) + 1e-30));
    // The added 1e-30 holds the log of a zero activation at about -69.1 instead of minus infinity,
    // so the state stays reachable.
    densities[3 * k + 1] = static_cast<float>(std::log(static_cast<double>(b) + 1e-30));
    densities[3 * k + 2] = static_cast<float>(std::log(static_cast<double>(d) + 1e-30));
  }
}

// Both models are kept by pointer and must outlive this object. The transition matrix must not
// change afterwards, since the layout of the back-pointers is derived from its rows here.
HiddenMarkovModel::HiddenMarkovModel(const TransitionModel* transition_model,
                                     const ObservationModel* observation_model,
                                     const float* initial_distribution)
    : transition_model_(transition_model),
      observation_model_(observation_model),
      num_states_(transition_model->GetNumStates()) {
  // These are plain probabilities and Viterbi does not read them: it starts from the log scores
  // the caller has put into circular_buffer.
  initial_distribution_.assign(num_states_, num_states_ ? 1.0f / num_states_ : 0.0f);
  if (initial_distribution != nullptr) {
    float sum = 0.0f;
    for (uint32_t s = 0; s < num_states_; ++s) sum += initial_distribution[s];
    if (sum - 1.0f >= 1e-8f) KIVO_LOG(kLogError) << "Initial distribution is not a probability\n";
    initial_distribution_.assign(initial_distribution, initial_distribution + num_states_);
  }
  const int32_t* row_ptr = transition_model_->matrix().row_pointers();
  choice_slots_.assign(num_states_, kNoChoice);
  for (uint32_t s = 0; s < num_states_; ++s) {
    // Slots are handed out in state order. Rows with 1, 3, 1 and 2 sources give kNoChoice, 0,
    // kNoChoice and 1, and the final count of 2 is the width of a frame's back-pointer row.
    if (row_ptr[s + 1] - row_ptr[s] > 1) choice_slots_[s] = num_choosing_states_++;
  }
}

size_t HiddenMarkovModel::BackPointerBytes(uint32_t frames) const {
  return static_cast<size_t>(frames) * num_choosing_states_ * sizeof(uint16_t);
}

uint32_t HiddenMarkovModel::Predecessor(uint32_t state, const uint16_t* back_pointers) const {
  const uint32_t slot = choice_slots_[state];
  if (slot != kNoChoice) return back_pointers[slot];
  // One source (or none: such a state never holds a finite score, so no
  // path passes through it).
  const sparse::CsrMatrix<float>& m = transition_model_->matrix();
  const int32_t k = m.row_pointers()[state];
  return k < m.row_pointers()[state + 1] ? static_cast<uint32_t>(m.col_indices()[k]) : 0;
}

// Reads half `parity` first and swaps after each frame, so the newest scores end in half (parity +
// n) % 2: with parity 1 and n = 3 the frames write halves 0, 1 and 0. Back-pointer rows count from
// the start of this call, which lets every chunk reuse them. n must not be 0.
void HiddenMarkovModel::ViterbiForward(kivocore::span<const float> densities, uint32_t n,
                                       std::vector<float>& circular_buffer,
                                       std::vector<uint16_t>& back_pointers,
                                       uint32_t parity) const {
  const sparse::CsrMatrix<float>& m = transition_model_->matrix();
  const int32_t* row_ptr = m.row_pointers();
  const int32_t* cols = m.col_indices();
  const float* values = m.values();
  const std::vector<uint32_t>& pointers = observation_model_->pointers();
  const size_t columns = densities.size() / n;
  float* prev = circular_buffer.data() + (parity % 2) * num_states_;
  float* cur = circular_buffer.data() + ((parity + 1) % 2) * num_states_;
  const uint32_t* slots = choice_slots_.data();
  for (uint32_t i = 0; i < n; ++i) {
    uint16_t* bp = back_pointers.data() + static_cast<size_t>(i) * num_choosing_states_;
    const float* dens_row = densities.data() + static_cast<size_t>(i) * columns;
    for (uint32_t s = 0; s < num_states_; ++s) {
      // A state without a reachable source stays at minus infinity with `from` 0; that
      // back-pointer carries no meaning, as no finite path uses it.
      float best = kMinusInf;
      int32_t from = 0;
      const float dens = dens_row[pointers[s]];
      for (int32_t k = row_ptr[s]; k < row_ptr[s + 1]; ++k) {
        const float x = prev[cols[k]] + values[k] + dens;
        // Strictly greater: a tie keeps the lowest source state, and a
        // not-a-number candidate is never taken.
        if (x > best) {
          best = x;
          from = cols[k];
        }
      }
      cur[s] = best;
      if (slots[s] != kNoChoice) bp[slots[s]] = static_cast<uint16_t>(from);
    }
    std::swap(prev, cur);
  }
}

ViterbiStatus HiddenMarkovModel::Viterbi(kivocore::span<const float> observations,
                                         uint32_t num_observations,
                                         std::vector<float>& circular_buffer,
                                         std::vector<uint32_t>& path, double& log_prob,
                                         uint32_t parity, uint32_t chunk) const noexcept {
  ViterbiScratch scratch;
  return Viterbi(observations, num_observations, circular_buffer, path, log_prob, parity, chunk,
                 scratch);
}

// parity is a copy, so a caller continuing with the next block has to pass (parity +
// num_observations) % 2 itself. When a later chunk fails, path and circular_buffer have already
// been partly overwritten.
ViterbiStatus HiddenMarkovModel::Viterbi(kivocore::span<const float> observations,
                                         uint32_t num_observations,
                                         std::vector<float>& circular_buffer,
                                         std::vector<uint32_t>& path, double& log_prob,
                                         uint32_t parity, uint32_t chunk,
                                         ViterbiScratch& scratch) const noexcept {
  KIVO_ASSERT(num_observations > 0);
  KIVO_ASSERT(circular_buffer.size() == 2 * num_states_);
  KIVO_ASSERT(path.size() > num_observations);
  KIVO_ASSERT(observations.size() >= 2 * static_cast<size_t>(num_observations));
  log_prob = -std::numeric_limits<double>::infinity();
  // The highest state number allowed is 65535, the largest a 16-bit back-pointer can hold.
  if (num_states_ > kMaxStates) {
    KIVO_LOG(kLogError) << "Viterbi decoding supports at most " << kMaxStates << " states, got "
                        << num_states_ << "\n";
    return ViterbiStatus::kOutOfMemory;
  }

  // With 250 frames and a chunk of 100 the loop decodes 100, 100 and 50 frames, and the
  // back-pointers need room for only 100.
  const uint32_t len_max = (chunk == 0 || chunk >= num_observations) ? num_observations : chunk;
  // 2 bytes per frame and choosing state (2.9 MB per minute for a bar of 4
  // beats at 100 fps): long inputs still take memory, so a failed allocation
  // is an answer, not an exception.
  const size_t bytes = BackPointerBytes(len_max);
  const size_t entries = static_cast<size_t>(len_max) * num_choosing_states_;
  std::vector<uint16_t>& back_pointers = scratch.back_pointers;
  std::vector<float>& densities = scratch.densities;
  try {
    if (bytes > max_backpointer_bytes_) throw std::bad_alloc();
    // Every entry the path reads is written by the forward pass first (a
    // state with a finite score has chosen a source), so old contents of a
    // reused buffer do no harm.
    if (back_pointers.size() < entries) back_pointers.resize(entries, 0);
  } catch (const std::bad_alloc&) {
    KIVO_LOG(kLogError) << "Viterbi decoding cannot allocate " << bytes << " bytes of back-pointers ("
                        << len_max << " frames x " << num_choosing_states_
                        << " states with a choice of predecessor)\n";
    return ViterbiStatus::kOutOfMemory;
  }

  float* const buffer = circular_buffer.data();
  for (uint32_t start = 0; start < num_observations;) {
    // Scores run on from chunk to chunk and can fall, so a maximum kept from the chunk before
    // could beat them all and leave best at 0. The last chunk's value covers the whole sequence,
    // starting score included.
    log_prob = -std::numeric_limits<double>::infinity();
    const uint32_t len = std::min(len_max, num_observations - start);
    try {
      observation_model_->LogDensitiesInto(
          observations.subspan(2 * static_cast<size_t>(start), 2 * static_cast<size_t>(len)),
          densities);
    } catch (const std::bad_alloc&) {
      KIVO_LOG(kLogError) << "Viterbi decoding cannot allocate the density table of " << len
                          << " frames\n";
      return ViterbiStatus::kOutOfMemory;
    } catch (const std::exception& e) {
      KIVO_LOG(kLogError) << "Viterbi decoding: " << e.what() << "\n";
      return ViterbiStatus::kNoPath;
    }
    ViterbiForward(densities, len, circular_buffer, back_pointers, parity);
    parity = (parity + len) % 2;
    float* const half = buffer + parity * num_states_;
    uint32_t best = 0;
    for (uint32_t s = 0; s < num_states_; ++s) {
      if (static_cast<double>(half[s]) > log_prob) {
        log_prob = half[s];
        best = s;
      }
    }
    if (log_prob == -std::numeric_limits<double>::infinity()) {
      KIVO_LOG(kLogError) << "-INF log probability during Viterbi decoding\n";
      return ViterbiStatus::kNoPath;
    }
    // Back-pointer row d belongs to frame start + d, whose state is path[start + d + 1], and
    // yields path[start + d]. The last step rewrites path[start]; in a later chunk that is the
    // previous chunk's end state, unchanged because no other state kept a finite score.
    path[start + len] = best;
    for (uint32_t d = len; d-- > 0;) {
      path[start + d] = Predecessor(
          path[start + d + 1], back_pointers.data() + static_cast<size_t>(d) * num_choosing_states_);
    }
    if (len_max < num_observations) {
      // Force the path through the chunk's best state.
      for (uint32_t s = 0; s < num_states_; ++s) {
        // This happens after the last chunk too, so a following call starts from a single state. A
        // sequence decoded whole keeps all its end scores for the next call.
        if (s != best) half[s] = kMinusInf;
      }
    }
    start += len;
  }
  return ViterbiStatus::kOk;
}

}  // namespace hmm
}  // namespace kivo
