// "GRU", "LSTM" and "SRU" against double-precision models of their cells,
// and the streaming, reset and refusal behaviour.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "ferrolin/core/blob.h"
#include "ferrolin/core/tests/diag_capture.h"
#include "ferrolin/layers/gru_layer.h"
#include "ferrolin/layers/lstm_layer.h"
#include "ferrolin/layers/sru_layer.h"
#include "ferrolin/layers/tests/layer_fixture.h"
#include "ferrolin/op/cpu_features.h"

namespace ferrolin {
namespace {

using ferrolin_test::DiagCapture;
using ferrolin_test::LayerFixture;
using ferrolin_test::Shape;
using Vec = std::vector<double>;

// A fixed seed makes each call repeatable, so two nets given the same seed and count hold the same
// weights.
std::vector<float> Random(size_t n, std::uint32_t seed, float scale = 0.5f) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> dist(-scale, scale);
  std::vector<float> v(n);
  for (float& x : v) x = dist(rng);
  return v;
}

// The records are a byte buffer of four bytes per float. Call this before Build, which reads the
// weights. The empty case skips memcpy because an empty vector may hand out a null pointer.
void SetWeights(LayerFixture* f, const std::vector<float>& w) {
  f->weights.resize(w.size() * 4);
  if (!w.empty()) std::memcpy(f->weights.data(), w.data(), f->weights.size());
}

// The logistic function in double, used for every gate of the three models below.
double S(double x) { return 1.0 / (1.0 + std::exp(-x)); }

// y[j] = sum_k W[j][k] x[k] (+ b[j]), W of rows x cols at w.
Vec Affine(const float* w, std::int32_t rows, std::int32_t cols, const Vec& x, const float* b) {
  Vec y(static_cast<size_t>(rows), 0.0);
  for (std::int32_t j = 0; j < rows; ++j) {
    // A null `b` means no bias. The sum is kept in double, so the model's own rounding stays far
    // below the tolerance in ExpectClose.
    double s = b != nullptr ? b[j] : 0.0;
    for (std::int32_t k = 0; k < cols; ++k) s += double(w[j * cols + k]) * x[static_cast<size_t>(k)];
    y[static_cast<size_t>(j)] = s;
  }
  return y;
}

// Rows are numbered across the whole batch: step s of sequence q is row q * t + s.
Vec Row(const std::vector<float>& x, std::int64_t row, std::int32_t width) {
  return Vec(x.begin() + row * width, x.begin() + (row + 1) * width);
}

// The GRU of the layer's equations, every sequence from a zero state.
std::vector<double> GruModel(const std::vector<float>& x, std::int32_t n, std::int32_t t,
                             std::int32_t i, std::int32_t h, bool bidir, bool hidden_bias,
                             const std::vector<float>& w) {
  const std::int32_t dirs = bidir ? 2 : 1;
  std::vector<double> y(static_cast<size_t>(n) * t * dirs * h);
  // Each direction has one complete block: gate kernel, candidate kernel, gate bias, candidate
  // bias and, if used, the hidden bias. With i = 5 and h = 7 that is 3 * 7 * 12 + 21 = 273 floats,
  // or 280 with the hidden bias.
  const size_t per_dir = static_cast<size_t>(3 * h * (i + h) + 3 * h + (hidden_bias ? h : 0));
  for (std::int32_t d = 0; d < dirs; ++d) {
    const float* gk = w.data() + d * per_dir;
    const float* ck = gk + 2 * h * (i + h);
    const float* gb = ck + h * (i + h);
    const float* cb = gb + 2 * h;
    const float* hb = cb + h;
    for (std::int32_t q = 0; q < n; ++q) {
      Vec state(static_cast<size_t>(h), 0.0);
      for (std::int32_t step = 0; step < t; ++step) {
        // The second direction walks from the last step to the first but stores its result at the
        // step it read, so both directions line up in the output.
        const std::int32_t s = d == 0 ? step : t - 1 - step;
        Vec xs = Row(x, static_cast<std::int64_t>(q) * t + s, i);
        Vec cat = xs;
        cat.insert(cat.end(), state.begin(), state.end());
        // The first h rows belong to the reset gate and the next h to the update gate, both taken
        // over the input joined to the previous state.
        Vec rz = Affine(gk, 2 * h, i + h, cat, gb);
        Vec cand(static_cast<size_t>(h));
        // The two variants differ in where the reset gate acts. Without the hidden bias it scales
        // the state before the matrix product; with it, the product and its own bias come first
        // and the gate scales the result.
        if (!hidden_bias) {
          Vec c2 = xs;
          for (std::int32_t k = 0; k < h; ++k) c2.push_back(S(rz[k]) * state[k]);
          cand = Affine(ck, h, i + h, c2, cb);
        } else {
          Vec wx(static_cast<size_t>(h)), wh(static_cast<size_t>(h));
          wx = Affine(ck, h, i, xs, cb);
          // In this variant the candidate weights are two separate matrices, h x i followed by h x
          // h, and not rows of i + h. The total size is the same, so reading them in the other
          // layout would go unnoticed by a length check.
          wh = Affine(ck + h * i, h, h, state, hb);
          for (std::int32_t k = 0; k < h; ++k) cand[k] = wx[k] + S(rz[k]) * wh[k];
        }
        for (std::int32_t k = 0; k < h; ++k) {
          const double z = S(rz[h + k]), nn = std::tanh(cand[k]);
          // z is the share of the old state that is kept, so z = 1 ignores the new candidate.
          // Overwriting the state here is fine because all candidates were computed before this
          // loop.
          state[k] = z * state[k] + (1 - z) * nn;
          // For each step the directions lie side by side: h forward values, then h backward ones.
          y[((static_cast<size_t>(q) * t + s) * dirs + d) * h + k] = state[k];
        }
      }
    }
  }
  return y;
}

std::vector<double> LstmModel(const std::vector<float>& x, std::int32_t n, std::int32_t t,
                              std::int32_t i, std::int32_t h, bool bidir, const std::vector<float>& w) {
  const std::int32_t dirs = bidir ? 2 : 1, g = 4 * h;
  std::vector<double> y(static_cast<size_t>(n) * t * dirs * h);
  for (std::int32_t d = 0; d < dirs; ++d) {
    // Unlike the GRU's records, these are grouped by kind: the input kernels of both directions,
    // then the recurrent kernels of both, then the biases. With one direction, i = 5 and h = 7,
    // the bias starts at 28 * 12 = 336.
    const float* wi = w.data() + d * g * i;
    const float* wh = w.data() + dirs * g * i + d * g * h;
    const float* b = w.data() + dirs * g * (i + h) + d * g;
    for (std::int32_t q = 0; q < n; ++q) {
      Vec hv(static_cast<size_t>(h), 0.0), cv(static_cast<size_t>(h), 0.0);
      for (std::int32_t step = 0; step < t; ++step) {
        const std::int32_t s = d == 0 ? step : t - 1 - step;
        const Vec a = Affine(wi, g, i, Row(x, static_cast<std::int64_t>(q) * t + s, i), b);
        // The recurrent product is finished for all gates before the loop changes hv, and it takes
        // no bias because the input product has already added the only one.
        const Vec r = Affine(wh, g, h, hv, nullptr);
        for (std::int32_t k = 0; k < h; ++k) {
          // The rows come in four groups of h: input gate, forget gate, new content and output
          // gate.
          const double gi = S(a[k] + r[k]), gf = S(a[h + k] + r[h + k]);
          const double gg = std::tanh(a[2 * h + k] + r[2 * h + k]), go = S(a[3 * h + k] + r[3 * h + k]);
          cv[k] = gf * cv[k] + gi * gg;
          // The cell must be updated first, since the output is taken from its new value.
          hv[k] = go * std::tanh(cv[k]);
          y[((static_cast<size_t>(q) * t + s) * dirs + d) * h + k] = hv[k];
        }
      }
    }
  }
  return y;
}

std::vector<double> SruModel(const std::vector<float>& x, std::int32_t n, std::int32_t t,
                             std::int32_t i, std::int32_t h, bool projection,
                             const std::vector<float>& w) {
  // Without projection there is no fourth group of rows, and the highway term takes the input
  // directly. That needs i == h, because xs is indexed by the hidden position.
  const std::int32_t gates = projection ? 4 : 3;
  const float* kernel = w.data();
  const float* bias = kernel + gates * h * i;
  std::vector<double> y(static_cast<size_t>(n) * t * h);
  for (std::int32_t q = 0; q < n; ++q) {
    Vec c(static_cast<size_t>(h), 0.0);
    for (std::int32_t s = 0; s < t; ++s) {
      const std::int64_t row = static_cast<std::int64_t>(q) * t + s;
      const Vec xs = Row(x, row, i);
      const Vec u = Affine(kernel, gates * h, i, xs, bias);
      for (std::int32_t k = 0; k < h; ++k) {
        const double f = S(u[h + k]), r = S(u[2 * h + k]);
        const double hw = projection ? u[3 * h + k] : xs[k];
        // Each cell depends only on its own previous value, as no matrix is applied to the state.
        // The output on the next line uses the cell just updated.
        c[k] = f * c[k] + (1 - f) * u[k];
        y[static_cast<size_t>(row) * h + k] = r * std::tanh(c[k]) + (1 - r) * hw;
      }
    }
  }
  return y;
}

void ExpectClose(const std::vector<float>& y, const std::vector<double>& want, const std::string& what) {
  ASSERT_EQ(y.size(), want.size()) << what;
  double worst = 0;
  // Only the largest absolute difference is kept, so a mismatch is reported once per case and not
  // once per element.
  for (size_t k = 0; k < y.size(); ++k) worst = std::fmax(worst, std::fabs(y[k] - want[k]));
  EXPECT_LE(worst, 1e-5) << what;
}

// Declared here so that the test can come before the long function that does the work.
void CellsMatchDoublePrecisionModels();

// On the AVX product where the processor has it, and on the plain one.
TEST(RecurrentLayers, CellsMatchDoublePrecisionModels) {
  for (bool plain : {false, true}) {
    SCOPED_TRACE(plain ? "plain product" : "processor's product");
    // The switch is global and outlasts this test, so it is put back after the loop. A fatal
    // assertion in the called function returns only from that function, so the restoring line is
    // still reached.
    SetAvxFmaDisabledForTesting(plain);
    CellsMatchDoublePrecisionModels();
  }
  SetAvxFmaDisabledForTesting(false);
}

void CellsMatchDoublePrecisionModels() {
  // The hidden size 7 is also written into the layer lines below, so changing h means changing
  // those strings too.
  const std::int32_t n = 3, t = 50, i = 5, h = 7;
  const std::vector<float> x = Random(static_cast<size_t>(n * t * i), 1, 1.0f);
  for (bool bidir : {false, true}) {
    for (bool hidden_bias : {false, true}) {
      const std::int32_t dirs = bidir ? 2 : 1;
      const size_t count = static_cast<size_t>(dirs * (3 * h * (i + h) + 3 * h + (hidden_bias ? h : 0)));
      const std::vector<float> w = Random(count, 2);
      LayerFixture f;
      f.AddBottom("x", {n, t, 1, i}, 4, 0, x);
      SetWeights(&f, w);
      const std::string line = "GRU g 7 " + std::string(hidden_bias ? "1" : "0") +
                               " 1 tanh sigmoid 0 0 4 0 0 0 0 0 x g " + (bidir ? "1" : "0");
      ASSERT_EQ(f.Build(line), kOk) << line;
      // The layer must take exactly the bytes of its records, for instance 273 * 4 = 1092 for one
      // direction without hidden bias. Any other amount would misplace the weights of the next
      // layer.
      EXPECT_EQ(f.consumed, static_cast<std::int64_t>(count * 4));
      ASSERT_EQ(f.layer->Forward(), kOk);
      ExpectClose(f.TopValues(), GruModel(x, n, t, i, h, bidir, hidden_bias, w), line);
    }
    {
      const std::int32_t dirs = bidir ? 2 : 1;
      // Four groups of h rows, each with i + h weights and a bias: 4 * 7 * 13 = 364 floats for
      // each direction.
      const std::vector<float> w = Random(static_cast<size_t>(dirs * 4 * h * (i + h + 1)), 3);
      // One sequence per net: only the first continues the carried state,
      // which is zero after loading.
      for (std::int32_t q = 0; q < n; ++q) {
        LayerFixture f;
        // Cuts out the t * i values of sequence q, so the model and the layer both see a batch of
        // one.
        const std::vector<float> xq(x.begin() + q * t * i, x.begin() + (q + 1) * t * i);
        f.AddBottom("x", {1, t, 1, i}, 4, 0, xq);
        SetWeights(&f, w);
        const std::string line = std::string("LSTM l 7 1 tanh sigmoid ") + (bidir ? "1" : "0") +
                                 " 0 0 4 0 0 0 0 0 x l";
        ASSERT_EQ(f.Build(line), kOk) << line;
        ASSERT_EQ(f.layer->Forward(), kOk);
        ExpectClose(f.TopValues(), LstmModel(xq, 1, t, i, h, bidir, w), line);
      }
    }
  }
  for (bool projection : {false, true}) {
    // Without projection the input width has to equal the hidden size, so the input becomes 7 wide
    // instead of 5.
    const std::int32_t in = projection ? i : h, gates = projection ? 4 : 3;
    const std::vector<float> xs = Random(static_cast<size_t>(n * t * in), 4, 1.0f);
    const std::vector<float> w = Random(static_cast<size_t>(gates * h * (in + 1)), 5);
    LayerFixture f;
    f.AddBottom("x", {n, t, 1, in}, 4, 0, xs);
    SetWeights(&f, w);
    const std::string line = std::string("SRU s 7 1 ") + (projection ? "1" : "0") +
                             " tanh sigmoid 4 0 4 0 x s";
    ASSERT_EQ(f.Build(line), kOk) << line;
    ASSERT_EQ(f.layer->Forward(), kOk);
    ExpectClose(f.TopValues(), SruModel(xs, n, t, in, h, projection, w), line);
    EXPECT_EQ(f.Values(f.bottoms[0].get()), xs);  // the bottom is only read
  }
}

// Builds a one-feature, one-hidden layer whose only non-zero weight is the
// value `bias` at position `at` of the records.
std::vector<float> Sparse(size_t count, size_t at, float bias) {
  std::vector<float> w(count, 0.0f);
  // A position past the end, such as 99, leaves all the weights zero.
  if (at < count) w[at] = bias;
  return w;
}

// The inputs are zero, so only the one bias acts and each gate is sigmoid(0) = 0.5. For the GRU
// the candidate is tanh(1) = 0.7616, giving h0 = 0.3808 and h1 = 0.5 * h0 + 0.3808 = 0.5712. For
// the LSTM the same numbers are the cell values, and the output is half of their tanh.
TEST(RecurrentLayers, HandComputedSteps) {
  const struct {
    const char* line;
    // `count` is the number of weights and `at` the position of the single non-zero one. In the
    // GRU records, 8 is the last entry, the candidate bias; in the LSTM's, the biases start at 8,
    // so 10 is the third.
    size_t count, at;
    std::vector<float> want;
  } cases[] = {
      // GRU, I 1, H 1: gate kernel 4, candidate kernel 2, gate bias 2, candidate bias 1.
      {"GRU g 1 0 1 tanh sigmoid 0 0 4 0 0 0 0 0 x g", 9, 8, {0.38079708f, 0.57119562f}},
      {"GRU g 1 0 1 tanh sigmoid 0 0 4 0 0 0 0 0 x g", 9, 99, {0, 0}},
      // relu(1) = 1: h0 = 0.5, h1 = 0.5 h0 + 0.5; fields 8, 9 and 12-15 are inert.
      {"GRU g 1 0 1 relu sigmoid 9 9 4 0 9 9 9 9 x g", 9, 8, {0.5f, 0.75f}},
      // LSTM, I 1, H 1: input 4, recurrent 4, bias 4 (i, f, g, o): the g bias.
      {"LSTM l 1 1 tanh sigmoid 0 0 0 4 0 0 0 0 0 x l", 12, 10, {0.18169974f, 0.25811840f}},
      {"LSTM l 1 1 tanh hard_sigmoid 0 0 0 4 0 0 0 0 0 x l", 12, 99, {0, 0}},
      {"LSTM l 1 1 tanh sigmoid 0 0 0 4 0 0 0 0 0 x l", 12, 99, {0, 0}},
  };
  for (const auto& c : cases) {
    LayerFixture f;
    f.AddBottom("x", {1, 2, 1, 1}, 4, 0, {0, 0});
    SetWeights(&f, Sparse(c.count, c.at, 1.0f));
    ASSERT_EQ(f.Build(c.line), kOk) << c.line;
    ASSERT_EQ(f.layer->Forward(), kOk);
    const std::vector<float> y = f.TopValues();
    ASSERT_EQ(y.size(), 2u);
    for (size_t k = 0; k < 2; ++k) EXPECT_NEAR(y[k], c.want[k], 1e-7) << c.line;
  }
  // A candidate pre-activation of -3 under relu gives n = 0: the output is
  // z times the previous state.
  LayerFixture relu;
  relu.AddBottom("x", {1, 1, 1, 1}, 4, 0, {0});
  // tanh would give a clearly negative state here, so the exact zero below shows that relu is
  // applied.
  SetWeights(&relu, Sparse(9, 8, -3.0f));
  ASSERT_EQ(relu.Build("GRU g 1 0 1 relu sigmoid 0 0 4 0 0 0 0 0 x g"), kOk);
  ASSERT_EQ(relu.layer->Forward(), kOk);
  EXPECT_EQ(relu.TopValues()[0], 0.0f);

  // SRU with I = H = 1, x~ bias 1: c 0.5, 0.75, 0.875.
  LayerFixture sru;
  sru.AddBottom("x", {1, 3, 1, 1}, 4, 0, {1, 1, 1});
  // Three kernel weights come first, then the biases of x~, f and r. With f = r = 0.5 and x~ = 1,
  // the first output is 0.5 * tanh(0.5) + 0.5 * 1 = 0.7311.
  SetWeights(&sru, {0, 0, 0, 1, 0, 0});
  ASSERT_EQ(sru.Build("SRU s 1 1 0 tanh sigmoid 4 0 4 0 x s"), kOk);
  ASSERT_EQ(sru.layer->Forward(), kOk);
  const std::vector<float> want = {0.73105858f, 0.81757448f, 0.85195280f};
  for (size_t k = 0; k < 3; ++k) EXPECT_NEAR(sru.TopValues()[k], want[k], 1e-7);
  // State holds the cell value c after the last step, not the output.
  EXPECT_FLOAT_EQ(sru.As<SruLayer>().State()[0], 0.875f);
  LayerFixture half;
  half.AddBottom("x", {1, 2, 1, 2}, 4, 0, {2, -4, 6, 8});
  // With the bias flag off the records are only the 3 * 2 x 2 kernel, 12 floats or 48 bytes. All
  // being zero, the cell stays 0 and r is 0.5, so the output is half of the input.
  SetWeights(&half, std::vector<float>(12, 0.0f));
  ASSERT_EQ(half.Build("SRU s 2 0 0 tanh sigmoid 4 0 4 0 x s"), kOk);
  EXPECT_EQ(half.consumed, 48);
  ASSERT_EQ(half.layer->Forward(), kOk);
  EXPECT_EQ(half.TopValues(), (std::vector<float>{1, -2, 3, 4}));
}

// The layer on T steps at once against T calls of one step, and a reset.
TEST(RecurrentLayers, StreamingEqualsOneCallAndResetStartsAgain) {
  const char* lines[] = {"GRU g 3 0 1 tanh sigmoid 0 0 4 0 0 0 0 0 x g",
                         "GRU g 3 1 1 tanh sigmoid 0 0 4 0 0 0 0 0 x g",
                         "LSTM l 3 1 tanh sigmoid 0 0 0 4 0 0 0 0 0 x l",
                         "SRU s 3 1 1 tanh sigmoid 4 0 4 0 x s"};
  // The counts follow the record layouts for H 3 and I 2: GRU 45 + 9, or 45 + 12 with the hidden
  // bias; LSTM 4 * 3 * 6 = 72; SRU with projection 4 * 3 * 3 = 36.
  const size_t counts[] = {3 * 3 * 5 + 9, 3 * 3 * 5 + 12, 12 * 6, 12 * 3};
  const std::vector<float> x = Random(8, 9, 1.0f);
  for (size_t c = 0; c < 4; ++c) {
    const std::vector<float> w = Random(counts[c], 10);
    LayerFixture whole;
    whole.AddBottom("x", {1, 4, 1, 2}, 4, 0, x);
    SetWeights(&whole, w);
    ASSERT_EQ(whole.Build(lines[c]), kOk) << lines[c];
    ASSERT_EQ(whole.layer->Forward(), kOk);
    const std::vector<float> all = whole.TopValues();
    LayerFixture steps;
    // The blob is one step long and is refilled in place before each Forward; the eight bytes
    // copied are the two features of one step.
    Blob* b = steps.AddBottom("x", {1, 1, 1, 2}, 4, 0, {});
    SetWeights(&steps, w);
    ASSERT_EQ(steps.Build(lines[c]), kOk);
    // No reset happens between these calls, so step k can match the whole run only if the layer
    // carries its state from call to call.
    for (int k = 0; k < 4; ++k) {
      std::memcpy(b->Data(), x.data() + 2 * k, 8);
      ASSERT_EQ(steps.layer->Forward(), kOk);
      const std::vector<float> y = steps.TopValues();
      for (int j = 0; j < 3; ++j) EXPECT_FLOAT_EQ(y[j], all[k * 3 + j]) << lines[c] << " step " << k;
    }
    // Clears only the running state. The weights stay loaded, so the first step must give its
    // first result again.
    steps.layer->ResetState();
    std::memcpy(b->Data(), x.data(), 8);
    ASSERT_EQ(steps.layer->Forward(), kOk);
    for (int j = 0; j < 3; ++j) EXPECT_EQ(steps.TopValues()[j], all[j]) << lines[c];
  }
}

// Each sequence of a batch keeps its own state: a batch of three equals
// three layers fed one sequence each, over two consecutive Forwards.
TEST(RecurrentLayers, BatchEqualsSeparateSequencesAcrossForwards) {
  const char* lines[] = {"GRU g 3 0 1 tanh sigmoid 0 0 4 0 0 0 0 0 x g",
                         "LSTM l 3 1 tanh sigmoid 0 0 0 4 0 0 0 0 0 x l"};
  const size_t counts[] = {3 * 3 * 8 + 9, 12 * 9};
  const std::int32_t n = 3, t = 4, i = 5, h = 3;
  const size_t per_seq = static_cast<size_t>(t) * i;
  for (size_t c = 0; c < 2; ++c) {
    const std::vector<float> w = Random(counts[c], 15);
    LayerFixture batch;
    Blob* xb = batch.AddBottom("x", {n, t, 1, i}, 4, 0, {});
    SetWeights(&batch, w);
    ASSERT_EQ(batch.Build(lines[c]), kOk) << lines[c];
    // Each fixture sits behind a unique_ptr, so growth of the vector moves only pointers and the
    // blob addresses kept in xs stay valid.
    std::vector<std::unique_ptr<LayerFixture>> single;
    std::vector<Blob*> xs;
    for (std::int32_t q = 0; q < n; ++q) {
      single.push_back(std::make_unique<LayerFixture>());
      xs.push_back(single.back()->AddBottom("x", {1, t, 1, i}, 4, 0, {}));
      SetWeights(single.back().get(), w);
      ASSERT_EQ(single.back()->Build(lines[c]), kOk) << lines[c];
    }
    // The first pass starts from zero states. The second shows whether each sequence's own state
    // was kept, because no reset is made and the input is new.
    for (int pass = 0; pass < 2; ++pass) {
      const std::vector<float> x = Random(n * per_seq, 16 + pass, 1.0f);
      std::memcpy(xb->Data(), x.data(), x.size() * 4);
      ASSERT_EQ(batch.layer->Forward(), kOk);
      const std::vector<float> y = batch.TopValues();
      for (std::int32_t q = 0; q < n; ++q) {
        std::memcpy(xs[q]->Data(), x.data() + q * per_seq, per_seq * 4);
        ASSERT_EQ(single[q]->layer->Forward(), kOk);
        const std::vector<float> one = single[q]->TopValues();
        // Sequences lie one after another in the output with t * h values each, 12 here, so
        // sequence 1 covers values 12 to 23.
        const std::vector<float> part(y.begin() + q * t * h, y.begin() + (q + 1) * t * h);
        EXPECT_EQ(part, one) << lines[c] << " pass " << pass << " sequence " << q;
      }
    }
  }
}

// A backward pass needs the whole sequence, so bidirectional layers carry nothing over: the same
// input run twice must give identical results.
TEST(RecurrentLayers, BidirectionalRunsRepeatAndTheLastBackwardStepStandsAlone) {
  const char* lines[] = {"GRU g 2 0 1 tanh sigmoid 0 0 4 0 0 0 0 0 x g 1",
                         "LSTM l 2 1 tanh sigmoid 1 0 0 4 0 0 0 0 0 x l"};
  const size_t counts[] = {2 * (6 * 4 + 6), 2 * 8 * 5};
  for (size_t c = 0; c < 2; ++c) {
    const std::vector<float> w = Random(counts[c], 11);
    std::vector<float> x = Random(6, 12, 1.0f);
    LayerFixture f;
    Blob* b = f.AddBottom("x", {1, 3, 1, 2}, 4, 0, x);
    SetWeights(&f, w);
    ASSERT_EQ(f.Build(lines[c]), kOk);
    ASSERT_EQ(f.layer->Forward(), kOk);
    const std::vector<float> first = f.TopValues();
    ASSERT_EQ(f.layer->Forward(), kOk);
    EXPECT_EQ(f.TopValues(), first) << lines[c];
    x[0] += 1.0f;  // step 0 changes; the backward half of step 2 must not
    std::memcpy(b->Data(), x.data(), x.size() * 4);
    ASSERT_EQ(f.layer->Forward(), kOk);
    const std::vector<float> second = f.TopValues();
    // Each step has four outputs, two forward and two backward. The backward direction begins at
    // step 2, so its values there cannot depend on step 0.
    EXPECT_EQ(second[2 * 4 + 2], first[2 * 4 + 2]) << lines[c];
    EXPECT_EQ(second[2 * 4 + 3], first[2 * 4 + 3]) << lines[c];
    // The forward half of step 2 has seen step 0, so it must change. This confirms that the new
    // input reached the layer at all.
    EXPECT_NE(second[2 * 4 + 0], first[2 * 4 + 0]) << lines[c];
  }
}

TEST(RecurrentLayers, ReshapedInputEqualsAFreshLayer) {
  const char* lines[] = {"GRU g 3 0 1 tanh sigmoid 0 0 4 0 0 0 0 0 x g 1",
                         "SRU s 3 1 1 tanh sigmoid 4 0 4 0 x s",
                         "LSTM l 3 1 tanh sigmoid 0 0 0 4 0 0 0 0 0 x l"};
  const size_t counts[] = {2 * (9 * 5 + 9), 12 * 3, 12 * 6};
  for (size_t c = 0; c < 3; ++c) {
    const std::vector<float> w = Random(counts[c], 13);
    const std::vector<float> x = Random(2 * 9 * 2, 14, 1.0f);
    LayerFixture grown;
    Blob* b = grown.AddBottom("x", {1, 2, 1, 2}, 4, 0, {});
    SetWeights(&grown, w);
    ASSERT_EQ(grown.Build(lines[c]), kOk);
    // Grows the blob the layer is already bound to from 1 x 2 steps to 2 x 9. The counts and the
    // later memcpy rely on the feature width staying 2.
    ASSERT_EQ(b->AllocateZero(2, 9, 1, 2, 4, 0, 4, 0), kOk);
    std::memcpy(b->Data(), x.data(), x.size() * 4);
    // Running Setup again adapts the layer to the new shape without loading the weights a second
    // time.
    ASSERT_EQ(grown.layer->Setup(grown.store), kOk);
    Blob arena;
    // The output size has changed, so the layer needs new memory, allocated here as plain bytes
    // with element type 1. Ask for OutputBytes only after Setup. The arena stays owned by this
    // test and must live until the top has been read.
    ASSERT_EQ(arena.AllocateZero(1, 1, 1, grown.layer->OutputBytes(), 1, 0, 4, 0), kOk);
    grown.layer->SetOutputData(arena.Data());
    ASSERT_EQ(grown.layer->Forward(), kOk);
    LayerFixture fresh;
    fresh.AddBottom("x", {2, 9, 1, 2}, 4, 0, x);
    SetWeights(&fresh, w);
    ASSERT_EQ(fresh.Build(lines[c]), kOk);
    ASSERT_EQ(fresh.layer->Forward(), kOk);
    // Exact equality: nothing left from the smaller shape, neither state nor buffers, may
    // influence the result.
    EXPECT_EQ(grown.TopValues(), fresh.TopValues()) << lines[c];
  }
}

TEST(RecurrentLayers, RefusesLinesItCannotRun) {
  // `weights` is a size in bytes. 400 is more than any of these layers needs, while the short rows
  // are one float below the need: 29 of 30 for the GRU, 39 of 40 for the LSTM and 17 of 18 for the
  // SRU. An empty message means the refusal prints nothing.
  const struct {
    const char* line;
    Shape in;
    size_t weights;
    Status want;
    const char* message;
  } cases[] = {
      {"GRU g 2 0 1 tanhh sigmoid 0 0 4 0 0 0 0 0 x g", {1, 2, 1, 2}, 400, kSizeMismatch,
       "g parameters error in (activation_ == TANH) || (activation_ == RELU)\n"},
      {"GRU g 2 0 1 tanh logistic 0 0 4 0 0 0 0 0 x g", {1, 2, 1, 2}, 400, kSizeMismatch,
       "g parameters error in hidden_activation_ == SIGMOID\n"},
      {"GRU g 0 0 1 tanh sigmoid 0 0 4 0 0 0 0 0 x g", {1, 2, 1, 2}, 400, kSizeMismatch,
       "g parameters error in hidden_size_ > 0\n"},
      {"GRU g 2 0 1 tanh sigmoid 0 0 4 0 0 0 0 0 x g", {1, 2, 2, 2}, 400, kSizeMismatch,
       "g parameters error in bottom_blob_->Width() == 1\n"},
      {"GRU g 2 0 1 tanh sigmoid 0 0 2 0 0 0 0 0 x g", {1, 2, 1, 2}, 400, kTypeMismatch, ""},
      {"GRU g 2 0 1 tanh sigmoid", {1, 2, 1, 2}, 400, kNotFound, "Can not find layer name =  !!!\n"},
      {"GRU g 2 0 1 tanh sigmoid 0 0 4 0 0 0 0 0 x g", {1, 2, 1, 2}, 4 * 29, kSizeMismatch, ""},
      {"GRU g 2 0 1 tanh sigmoid 0 0 4 0 0 0 0 0 nope g", {1, 2, 1, 2}, 400, kNotFound,
       "Can not find layer name = nope !!!\n"},
      {"LSTM l 2 1 tanh softsign 0 0 0 4 0 0 0 0 0 x l", {1, 2, 1, 2}, 400, kSizeMismatch,
       "l parameters error in (hidden_activation_ == SIGMOID) || (hidden_activation_ == "
       "HARD_SIGMOID)\n"},
      {"LSTM l 2 1 tanh sigmoid 0 0 0 4 0 0 0 0 0 x l", {1, 2, 1, 2}, 4 * 39, kSizeMismatch, ""},
      {"SRU s 3 0 0 tanh sigmoid 4 0 4 0 x s", {1, 2, 1, 2}, 400, kSizeMismatch,
       "s parameters error in use_projection_ || input_size_ == hidden_size_\n"},
      {"SRU s 2 1 0 tanh sigmoid 4 0 1 0 x s", {1, 2, 1, 2}, 400, kTypeMismatch, ""},
      {"SRU s 2 1 0 tanh sigmoid 4 0 4 0 x s", {1, 2, 1, 2}, 4 * 17, kSizeMismatch, ""},
  };
  for (const auto& c : cases) {
    LayerFixture f;
    f.AddBottom("x", c.in, 4, 0, {});
    f.weights.assign(c.weights, 0);
    // The capture starts after the bottom is added and is renewed for each case, so its text
    // belongs to this Build alone.
    DiagCapture capture;
    EXPECT_EQ(f.Build(c.line), c.want) << c.line;
    EXPECT_EQ(capture.text(), c.message) << c.line;
  }
  LayerFixture f;
  // The same line is accepted over a float bottom elsewhere in these tests; here the int8 bottom
  // alone causes the refusal.
  f.AddBottom("x", {1, 2, 1, 2}, 1, 0, {});
  f.weights.assign(400, 0);
  EXPECT_EQ(f.Build("LSTM l 2 1 tanh sigmoid 0 0 0 4 0 0 0 0 0 x l"), kTypeMismatch);
}

}  // namespace
}  // namespace ferrolin
