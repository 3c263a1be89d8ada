/*
 * Checks the decoding chain from the bottom up: sparse matrix products, tempo transition
 * probabilities, the transition and observation models built on a bar state space, and Viterbi
 * decoding. The decoder tests replace the bar models with a three-state transition matrix and a
 * table of log densities, small enough to follow by hand. Transitions are stored with the
 * destination as row and the source as column. Scores are log values, so they add up and minus
 * infinity means impossible.
 */
#include "kivo_engine/src/audio/hmm.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "kivo_engine/src/audio/bar_state_space.h"
#include "kivo_engine/src/audio/sparse_matrix.h"
#include "kivo_engine/src/testing/log_capture.h"

namespace kivo {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();

TEST(SparseMatrixTest, CsrProductEqualsDenseProduct) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> value(-1.0f, 1.0f);
  const int32_t rows = 37, cols = 23;
  std::vector<float> dense(static_cast<size_t>(rows * cols), 0.0f);
  sparse::CooMatrix<float> coo(rows, cols, 0);
  // Elements in scattered order, some rows empty, each position once.
  std::vector<int32_t> order(static_cast<size_t>(rows * cols));
  for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int32_t>(i);
  std::shuffle(order.begin(), order.end(), rng);
  uint32_t n = 0;
  for (int32_t k : order) {
    const int32_t r = k / cols, c = k % cols;
    // Rows 3, 8, 13 and so on stay empty, so the conversion has to cope with rows that have no
    // elements. About a quarter of the other positions are kept.
    if (r % 5 == 3 || (rng() % 4) != 0) continue;
    // Only the new element is written after each resize, so growing must keep the earlier ones.
    // The accessors are called afresh each time instead of being held across the resize.
    coo.Resize(n + 1);
    coo.row_indices()[n] = r;
    coo.col_indices()[n] = c;
    coo.values()[n] = value(rng);
    dense[static_cast<size_t>(k)] = coo.values()[n];
    ++n;
  }
  sparse::CsrMatrix<float> csr;
  csr.FromCoo(coo);
  ASSERT_EQ(csr.nnz(), static_cast<int32_t>(n));
  std::vector<float> x(cols);
  for (float& v : x) v = value(rng);
  std::vector<float> y(rows);
  csr.Multiply(x, y);
  for (int32_t r = 0; r < rows; ++r) {
    // The reference is summed in double, so the tolerance covers only the rounding of the float
    // product.
    double expect = 0.0;
    for (int32_t c = 0; c < cols; ++c) expect += double(dense[size_t(r * cols + c)]) * x[size_t(c)];
    EXPECT_NEAR(y[size_t(r)], expect, 1e-5) << "row " << r;
  }
}

TEST(ExponentialTransitionTest, ChangesFallToZeroBelowTheThreshold) {
  const uint32_t lambda = 100;
  const double threshold = std::ldexp(1.0, -52);
  // The result is row-major, one row per source interval and one column per target. Each entry is
  // exp(-lambda * |to / from - 1|). For 30 to 40 the exponent is -33.3, about 3.3e-15 and above
  // the threshold 2^-52 of about 2.2e-16; for 30 to 41 it is -36.7, about 1.2e-16, which becomes
  // 0.
  const std::vector<double> p = hmm::ExponentialTransition({30, 40}, {30, 40, 41}, &lambda, threshold, false);
  EXPECT_NEAR(p[0], 1.0, 1e-15);                               // 30 -> 30
  EXPECT_NEAR(p[1], std::exp(-100.0 / 3.0), 1e-18);            // 30 -> 40 kept
  EXPECT_GT(p[1], 0.0);
  EXPECT_EQ(p[2], 0.0);                                        // 30 -> 41 dropped
  EXPECT_NEAR(p[3], std::exp(-25.0), 1e-20);                   // 40 -> 30 kept
  const std::vector<double> norm = hmm::ExponentialTransition({30, 40}, {30, 40, 41}, &lambda, threshold, true);
  EXPECT_NEAR(norm[0] + norm[1] + norm[2], 1.0, 1e-12);
  // Without a lambda the tempo cannot change: 1 where source and target are equal, 0 elsewhere.
  const std::vector<double> identity = hmm::ExponentialTransition({30, 40}, {30, 40, 41}, nullptr, 0, false);
  EXPECT_EQ(identity, (std::vector<double>{1, 0, 0, 0, 1, 0}));
}

TEST(BarModelsTest, TransitionsAndPointersFollowTheStateSpace) {
  // One interval per beat: every first state has one source, certain.
  const BarStateSpace single(3, 20.0, 20.0, 0);
  const hmm::BarTransitionModel one(single, 100);
  const auto& m = one.matrix();
  ASSERT_EQ(m.rows(), 60);
  for (int32_t s = 0; s < 60; ++s) {
    ASSERT_EQ(m.row_pointers()[s + 1] - m.row_pointers()[s], 1) << s;
    const int32_t k = m.row_pointers()[s];
    // Both branches mean the previous state, going round the bar: state 20 comes from 19, and
    // state 0 from 59, the last of the 3 x 20 states.
    EXPECT_EQ(m.col_indices()[k], s % 20 == 0 ? (s + 59) % 60 : s - 1);
    // A certain transition is stored as log 1 = 0.
    EXPECT_EQ(m.values()[k], 0.0f);
  }

  // Several intervals: first-state rows list their sources ascending, as
  // log probabilities summing (per source) to one.
  const BarStateSpace space(2, 6000.0 / 215, 6000.0 / 55, 60);
  const hmm::BarTransitionModel tm(space, 100);
  const auto& csr = tm.matrix();
  // Indexed by source state. Rows are destinations, so a source's probabilities are spread over
  // several rows and must be gathered before they can be checked.
  std::vector<double> out_sum(space.GetNumStates(), 0.0);
  for (uint32_t first : space.first_states()) {
    for (int32_t k = csr.row_pointers()[first]; k + 1 < csr.row_pointers()[first + 1]; ++k) {
      EXPECT_LT(csr.col_indices()[k], csr.col_indices()[k + 1]);
    }
    for (int32_t k = csr.row_pointers()[first]; k < csr.row_pointers()[first + 1]; ++k) {
      out_sum[size_t(csr.col_indices()[k])] += std::exp(double(csr.values()[k]));
    }
  }
  // A last state leads only into first states, so the rows visited above hold all of its outgoing
  // probability.
  for (uint32_t last : space.last_states()) EXPECT_NEAR(out_sum[last], 1.0, 1e-5) << last;

  // observation_lambda 16: [0, 1/16) down-beat, [k, k + 1/16) beat, else none.
  const hmm::RNNDownBeatTrackingObservationModel om(space, 16);
  for (uint32_t s = 0; s < space.GetNumStates(); ++s) {
    const double p = space.state_positions()[s];
    // The down-beat test comes first, because a position such as 0.05 would pass the beat test as
    // well. 1.05 gives 1, and 0.5 gives 0.
    const uint32_t expect = p < 1.0 / 16 ? 2 : (p - std::floor(p) < 1.0 / 16 ? 1 : 0);
    ASSERT_EQ(om.pointers()[s], expect) << "position " << p;
  }
  // One frame holds two values, beat then down-beat. The remaining 0.25 is shared among
  // observation_lambda - 1 = 15 parts for the no-beat density. The order of the densities matches
  // the pointer values 0, 1 and 2.
  const std::vector<float> d = om.LogDensities(std::vector<float>{0.25f, 0.5f});
  EXPECT_NEAR(d[0], std::log(0.25 / 15), 1e-6);
  EXPECT_NEAR(d[1], std::log(0.25), 1e-6);
  EXPECT_NEAR(d[2], std::log(0.5), 1e-6);
}

// Three states whose log densities are given per frame (the observation
// values are ignored); transitions written as log values exact in float.
class TableObservations : public hmm::ObservationModel {
 public:
  explicit TableObservations(std::vector<float> table) : ObservationModel(3), table_(std::move(table)) {
    // Each state points at its own density, so a table row reads directly as the scores of states
    // 0, 1 and 2.
    pointers_ = {0, 1, 2};
  }
  std::vector<float> LogDensities(kivocore::span<const float> observations) const override {
    // Two values make a frame. The start row comes from the frame number in the data and not from
    // a call count, so a decoder passing one chunk at a time still gets the right rows. The span
    // must not be empty, since its first value is read.
    const size_t frames = observations.size() / 2;
    return std::vector<float>(table_.begin() + offset(observations), table_.begin() + offset(observations) + 3 * frames);
  }
  // The first observation value carries the frame number.
  size_t offset(kivocore::span<const float> o) const { return 3 * static_cast<size_t>(o[0]); }

 private:
  std::vector<float> table_;
};

hmm::TransitionModel ThreeStateTransitions() {
  // Into 0 from {0, 2}; into 1 from {0, 1}; into 2 from {1, 2}.
  sparse::CooMatrix<float> coo(3, 3, 6);
  // r is the destination and c the source. Each step costs -1 except staying in state 2, which
  // costs -2. These are plain scores and need not sum to one as probabilities.
  const int32_t r[] = {0, 0, 1, 1, 2, 2}, c[] = {0, 2, 0, 1, 1, 2};
  const float v[] = {-1, -1, -1, -1, -1, -2};
  for (int i = 0; i < 6; ++i) {
    coo.row_indices()[i] = r[i];
    coo.col_indices()[i] = c[i];
    coo.values()[i] = v[i];
  }
  sparse::CsrMatrix<float> csr;
  csr.FromCoo(coo);
  return hmm::TransitionModel(std::move(csr));
}

std::vector<float> FrameNumbers(uint32_t frames) {
  std::vector<float> o(2 * frames);
  // Only the first value of each pair is set; the second stays 0 and is not read by
  // TableObservations.
  for (uint32_t i = 0; i < frames; ++i) o[2 * i] = static_cast<float>(i);
  return o;
}

TEST(HiddenMarkovModelTest, ViterbiFindsTheHandComputedPath) {
  // Frame 0: both candidates of states 0 and 1 tie (lower source wins);
  // state 2 cannot observe frame 0.
  //   frame 0: [-2 (bp 0), -3 (bp 0), -inf]
  //   frame 1: [-6 (bp 0), -4 (bp 0), -5 (bp 1)]
  //   frame 2: [-7 (bp 2), -8 (bp 1), -6 (bp 1)]  -> best state 2, -6
  const std::vector<float> table = {-1, -2, -kInf, -3, -1, -1, -1, -3, -1};
  const hmm::TransitionModel tm = ThreeStateTransitions();
  const TableObservations om(table);
  const hmm::HiddenMarkovModel model(&tm, &om, nullptr);
  const std::vector<float> obs = FrameNumbers(3);

  struct Case { uint32_t chunk; uint32_t parity; };
  // Chunk 0 means no chunking, and chunks of 3 and 7 also cover the 3 frames in one piece, so
  // these must agree. The last case starts from the other half of the buffer.
  for (const Case c : {Case{0, 0}, Case{3, 0}, Case{7, 0}, Case{0, 1}}) {
    SCOPED_TRACE(testing::Message() << "chunk " << c.chunk << " parity " << c.parity);
    // The buffer holds two sets of 3 scores that swap roles each frame, and parity names the half
    // holding the starting scores. The other half is minus infinity, so a start from the wrong
    // half would find no path. Zeros make the starting states equally likely at no cost.
    std::vector<float> buffer(6, -kInf);
    std::fill(buffer.begin() + 3 * c.parity, buffer.begin() + 3 * c.parity + 3, 0.0f);
    // One entry for the starting state plus one per frame. 99 is no valid state, so an unwritten
    // entry shows.
    std::vector<uint32_t> path(4, 99);
    double log_prob = 0;
    EXPECT_EQ(model.Viterbi(obs, 3, buffer, path, log_prob, c.parity, c.chunk), hmm::ViterbiStatus::kOk);
    EXPECT_EQ(log_prob, -6.0);
    // Traced back from state 2: its source is 1 at frame 2, then 0 at frame 1 and 0 at frame 0.
    EXPECT_EQ(path, (std::vector<uint32_t>{0, 0, 1, 2}));
    // After an odd frame count the scores lie in the other half.
    const size_t half = 3 * ((c.parity + 3) % 2);
    EXPECT_EQ(std::vector<float>(buffer.begin() + half, buffer.begin() + half + 3),
              (std::vector<float>{-7, -8, -6}));
  }
}

TEST(HiddenMarkovModelTest, ChunksForceThePathThroughEachChunksBest) {
  // Chunk of 2: after frame 1 the best is state 1 (-4) and every other score
  // is dropped; frame 2 then reaches state 2 at -6 from it.
  const std::vector<float> table = {-1, -2, -kInf, -3, -1, -1, -1, -3, -1};
  const hmm::TransitionModel tm = ThreeStateTransitions();
  const TableObservations om(table);
  const hmm::HiddenMarkovModel model(&tm, &om, nullptr);
  std::vector<float> buffer(6, 0.0f);
  std::vector<uint32_t> path(4, 99);
  double log_prob = 0;
  EXPECT_EQ(model.Viterbi(FrameNumbers(3), 3, buffer, path, log_prob, 0, 2), hmm::ViterbiStatus::kOk);
  EXPECT_EQ(log_prob, -6.0);
  EXPECT_EQ(path, (std::vector<uint32_t>{0, 0, 1, 2}));
  // After 3 frames the scores lie in the second half. State 1 could be reached at -4 - 1 - 3 = -8,
  // yet it reads minus infinity, because the last chunk also drops everything but its best score.
  EXPECT_EQ(std::vector<float>(buffer.begin() + 3, buffer.end()), (std::vector<float>{-kInf, -kInf, -6}));
}

TEST(HiddenMarkovModelTest, EqualFinalScoresPickTheLowerState) {
  // States 0 and 1 each get 0 - 1 - 1 = -2 and state 2 gets -3. The starting state is a tie as
  // well, between sources 0 and 2, and again the lower one wins.
  const std::vector<float> table = {-1, -1, -2};  // frame 0: states 0 and 1 end at -2
  const hmm::TransitionModel tm = ThreeStateTransitions();
  const TableObservations om(table);
  const hmm::HiddenMarkovModel model(&tm, &om, nullptr);
  std::vector<float> buffer(6, 0.0f);
  std::vector<uint32_t> path(2);
  double log_prob = 0;
  model.Viterbi(FrameNumbers(1), 1, buffer, path, log_prob, 0, 0);
  EXPECT_EQ(log_prob, -2.0);
  EXPECT_EQ(path, (std::vector<uint32_t>{0, 0}));
}

TEST(HiddenMarkovModelTest, ImpossibleObservationLogsTheInfLine) {
  // Frame 1 is impossible for every state.
  const std::vector<float> table = {-1, -1, -1, -kInf, -kInf, -kInf, -1, -1, -1};
  const hmm::TransitionModel tm = ThreeStateTransitions();
  const TableObservations om(table);
  const hmm::HiddenMarkovModel model(&tm, &om, nullptr);
  // Chunk 0 decodes the whole sequence before tracing back, while chunk 1 traces back after each
  // frame. Both must stop with a single log record.
  for (uint32_t chunk : {0u, 1u}) {
    SCOPED_TRACE(chunk);
    std::vector<float> buffer(6, 0.0f);
    std::vector<uint32_t> path(4, 99);
    double log_prob = 0;
    kivo_test::LogCapture capture;
    EXPECT_EQ(model.Viterbi(FrameNumbers(3), 3, buffer, path, log_prob, 0, chunk),
              hmm::ViterbiStatus::kNoPath);
    const auto records = capture.Take();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, "ERROR");
    EXPECT_EQ(records[0].body, "-INF log probability during Viterbi decoding\n");
    // The result is written on failure too, so the caller never sees the earlier 0.
    EXPECT_EQ(log_prob, -std::numeric_limits<double>::infinity());
    // Whole decoding leaves the path untouched; chunked decoding filled
    // only the chunk before the loss.
    const std::vector<uint32_t> expect =
        chunk == 0 ? std::vector<uint32_t>{99, 99, 99, 99} : std::vector<uint32_t>{0, 0, 99, 99};
    EXPECT_EQ(path, expect);
  }
}

TEST(HiddenMarkovModelTest, BackPointerMemoryFailureIsAStatus) {
  const std::vector<float> table(9, -1.0f);
  const hmm::TransitionModel tm = ThreeStateTransitions();
  const TableObservations om(table);
  hmm::HiddenMarkovModel model(&tm, &om, nullptr);
  // Back pointers take 2 bytes each here, so whole decoding needs 3 * 3 * 2 = 18 bytes against a
  // limit of 17. A one-frame chunk needs only 6, which is why the same model succeeds at the end
  // of the test.
  model.set_max_backpointer_bytes(3 * 3 * 2 - 1);  // one short of 3 frames x 3 states
  std::vector<float> buffer(6, 0.0f);
  std::vector<uint32_t> path(4);
  double log_prob = 0;
  kivo_test::LogCapture capture;
  EXPECT_EQ(model.Viterbi(FrameNumbers(3), 3, buffer, path, log_prob, 0, 0),
            hmm::ViterbiStatus::kOutOfMemory);
  const auto bodies = capture.Bodies();
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_NE(bodies[0].find("cannot allocate 18 bytes"), std::string::npos) << bodies[0];
  EXPECT_EQ(log_prob, -std::numeric_limits<double>::infinity());
  // Chunks of one frame fit.
  EXPECT_EQ(model.Viterbi(FrameNumbers(3), 3, buffer, path, log_prob, 0, 1), hmm::ViterbiStatus::kOk);
}

TEST(HiddenMarkovModelTest, BaseObservationModelIsNotImplemented) {
  // The base class can be constructed, but asking it for densities throws, so a model has to
  // override LogDensities before it can be used for decoding.
  const hmm::ObservationModel base(3);
  EXPECT_THROW(base.LogDensities(std::vector<float>{0, 0}), std::runtime_error);
}

}  // namespace
}  // namespace kivo
