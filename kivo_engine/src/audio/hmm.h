// The probabilistic core of the down-beat tracker: a sparse log-probability
// transition model over a bar state space, an observation model that maps
// beat and down-beat activations to per-state log densities, and a hidden
// Markov model whose Viterbi decoder runs on a two-half score buffer owned by
// the caller (whole sequence, fixed-length chunks, or continued across calls).
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "common_util/span.h"
#include "kivo_engine/src/audio/sparse_matrix.h"

namespace kivo {

class BarStateSpace;

namespace hmm {

// Row s lists the transitions into state s: columns are source states,
// values natural logs of the probabilities.
class TransitionModel {
 public:
  TransitionModel() = default;
  explicit TransitionModel(sparse::CsrMatrix<float> matrix) : matrix_(std::move(matrix)) {}
  virtual ~TransitionModel() = default;
  TransitionModel(const TransitionModel&) = delete;
  TransitionModel& operator=(const TransitionModel&) = delete;

  uint32_t GetNumStates() const { return static_cast<uint32_t>(matrix_.rows()); }
  const sparse::CsrMatrix<float>& matrix() const { return matrix_; }

 protected:
  sparse::CsrMatrix<float> matrix_;
};

class BarTransitionModel : public TransitionModel {
 public:
  BarTransitionModel(const BarStateSpace& state_space, uint32_t transition_lambda);
};

// Probabilities of changing from each `from` interval to each `to` interval,
// row-major (from * |to| + to). Without a lambda, the identity. Values not
// above `threshold` become 0; with `norm` each row sums to 1.
std::vector<double> ExponentialTransition(const std::vector<uint32_t>& from,
                                          const std::vector<uint32_t>& to,
                                          const uint32_t* transition_lambda, double threshold,
                                          bool norm);

class ObservationModel {
 public:
  explicit ObservationModel(uint32_t num_states) : pointers_(num_states, 0) {}
  virtual ~ObservationModel() = default;
  ObservationModel(const ObservationModel&) = delete;
  ObservationModel& operator=(const ObservationModel&) = delete;

  // Observations are (beat, down-beat) pairs; the result is a frame-major
  // table whose columns the states' pointers name.
  virtual std::vector<float> LogDensities(kivocore::span<const float> observations) const;
  // The same table into `densities`, reusing its room; the base class calls
  // LogDensities.
  virtual void LogDensitiesInto(kivocore::span<const float> observations,
                                std::vector<float>& densities) const;

  // The density column each state reads.
  const std::vector<uint32_t>& pointers() const { return pointers_; }

 protected:
  std::vector<uint32_t> pointers_;
};

// Columns: 0 no beat, 1 beat, 2 down-beat. The first 1/observation_lambda of
// every beat reads the beat column, of the bar's first beat the down-beat one.
class RNNDownBeatTrackingObservationModel : public ObservationModel {
 public:
  RNNDownBeatTrackingObservationModel(const BarStateSpace& state_space,
                                      uint32_t observation_lambda);
  std::vector<float> LogDensities(kivocore::span<const float> observations) const override;
  void LogDensitiesInto(kivocore::span<const float> observations,
                        std::vector<float>& densities) const override;

 private:
  const uint32_t observation_lambda_;
};

enum class ViterbiStatus {
  kOk,
  kNoPath,       // every state ended at minus infinity ("-INF ..." logged)
  kOutOfMemory,  // back-pointers or densities could not be held (logged)
};

// Working memory of Viterbi calls: kept by a caller that decodes block after
// block, so that later blocks of the same length allocate nothing.
struct ViterbiScratch {
  std::vector<uint16_t> back_pointers;
  std::vector<float> densities;
};

class HiddenMarkovModel {
 public:
  // Models are not owned. A null initial distribution is uniform.
  HiddenMarkovModel(const TransitionModel* transition_model,
                    const ObservationModel* observation_model, const float* initial_distribution);
  virtual ~HiddenMarkovModel() = default;
  HiddenMarkovModel(const HiddenMarkovModel&) = delete;
  HiddenMarkovModel& operator=(const HiddenMarkovModel&) = delete;

  uint32_t GetNumStates() const { return num_states_; }
  const ObservationModel* GetObservationModel() const { return observation_model_; }
  const std::vector<float>& initial_distribution() const { return initial_distribution_; }

  // Decodes `num_observations` (beat, down-beat) pairs starting from the scores
  // in half `parity` of `circular_buffer` (2 x states floats). path[t + 1] is
  // the state of frame t, path[0] the first frame's predecessor. `chunk` 0
  // decodes the whole sequence at once; otherwise the path is forced through
  // the best state at the end of every chunk. Never throws: memory the
  // back-pointers cannot get answers kOutOfMemory with a log line.
  ViterbiStatus Viterbi(kivocore::span<const float> observations, uint32_t num_observations,
                        std::vector<float>& circular_buffer, std::vector<uint32_t>& path,
                        double& log_prob, uint32_t parity, uint32_t chunk) const noexcept;
  ViterbiStatus Viterbi(kivocore::span<const float> observations, uint32_t num_observations,
                        std::vector<float>& circular_buffer, std::vector<uint32_t>& path,
                        double& log_prob, uint32_t parity, uint32_t chunk,
                        ViterbiScratch& scratch) const noexcept;

  // The most bytes one Viterbi call may hold in back-pointers; larger
  // requests answer kOutOfMemory at once. Unlimited by default.
  void set_max_backpointer_bytes(size_t bytes) { max_backpointer_bytes_ = bytes; }
  // The back-pointer bytes a Viterbi call over `frames` frames (or chunks of
  // that length) holds.
  size_t BackPointerBytes(uint32_t frames) const;
  // States whose transition row has more than one source.
  uint32_t num_choosing_states() const { return num_choosing_states_; }

 private:
  static constexpr uint32_t kNoChoice = std::numeric_limits<uint32_t>::max();

  void ViterbiForward(kivocore::span<const float> densities, uint32_t n,
                      std::vector<float>& circular_buffer, std::vector<uint16_t>& back_pointers,
                      uint32_t parity) const;
  // The state before `state` on the best path, from one frame's row of
  // back-pointers.
  uint32_t Predecessor(uint32_t state, const uint16_t* back_pointers) const;

  const TransitionModel* transition_model_;
  const ObservationModel* observation_model_;
  std::vector<float> initial_distribution_;
  uint32_t num_states_;
  // Only a state with several possible sources chooses one, so only such
  // states keep back-pointers: for the bar models the first state of every
  // tempo chain, about 1 in 60 of the states. choice_slots_[s] is the
  // state's column in a frame's row of back-pointers, or kNoChoice; a
  // state without a choice follows its row's single source.
  std::vector<uint32_t> choice_slots_;
  uint32_t num_choosing_states_ = 0;
  size_t max_backpointer_bytes_ = std::numeric_limits<size_t>::max();
};

}  // namespace hmm
}  // namespace kivo
