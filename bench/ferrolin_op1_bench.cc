// The single-input operator layer: its float kernels Exp, Erf, Softplus and
// Clip on 1 M elements against a plain loop over the C library, and a
// Shape -> DynReshape chain folded at build against the same chain run on
// every forward pass. Peer comparisons report ratio = our time / peer time.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/peer_ratio.h"
#include "ferrolin/core/blob.h"
#include "ferrolin/core/layer_factory.h"
#include "ferrolin/core/mem_store.h"
#include "ferrolin/core/thrustor.h"

namespace {

using ferrolin::Blob;

constexpr int kValues = 1 << 20;

struct Op1 {
  Op1(const std::string& line, Blob* bottom, const std::vector<float>& weights) {
    store->SetBlob("x_output", bottom);
    const ferrolin::LayerEntry* entry = ferrolin::FindLayerEntry("OnnxOp1");
    layer = entry->create();
    entry->parse(*layer, line, store);
    std::int64_t consumed = 0;
    const auto* w = reinterpret_cast<const std::uint8_t*>(weights.data());
    ok = entry->bind(*layer, ferrolin::BindArgs{store, ferrolin::WeightView(w, weights.size() * 4),
                                                &consumed}) == ferrolin::kOk &&
         layer->Setup(store) == ferrolin::kOk;
    if (ok && !layer->IsConstant()) {
      arena.AllocateZero(1, 1, 1, layer->OutputBytes(), 1, 0, 4, 0);
      layer->SetOutputData(arena.Data());
    }
  }
  ferrolin::StoreHolder store = std::make_shared<ferrolin::MemStore>();
  std::shared_ptr<ferrolin::Layer> layer;
  Blob arena;
  bool ok = false;
};

const char* const kOps[] = {"Exp", "Erf", "Softplus", "Clip"};

template <class F>
void PlainLoop(const float* x, float* y, F f) {
  for (int i = 0; i < kValues; ++i) y[i] = f(x[i]);
}

void BM_Op1FloatKernel(benchmark::State& state) {
  const std::string op = kOps[state.range(0)];
  state.SetLabel(op);
  Blob x;
  x.AllocateZero(1, 1, 1, kValues, 4, 0, 4, 0);
  float* xs = x.DataAs<float>();
  for (int i = 0; i < kValues; ++i) xs[i] = -8.0f + 16.0f * static_cast<float>(i) / kValues;
  Op1 built("OnnxOp1 L " + op + " x y 4 0", &x, {-1.0f, 2.0f});
  if (!built.ok) {
    state.SkipWithError("layer not built");
    return;
  }
  std::vector<float> y(kValues);
  const int which = static_cast<int>(state.range(0));
  kivo_bench::RunAgainstPeer(
      state,
      [&] {
        const ferrolin::Status status = built.layer->Forward();
        benchmark::DoNotOptimize(built.arena.Data());
        return status;
      },
      [&] {
        switch (which) {
          case 0:
            PlainLoop(xs, y.data(), [](float v) { return std::exp(v); });
            break;
          case 1:
            PlainLoop(xs, y.data(), [](float v) { return std::erf(v); });
            break;
          case 2:
            PlainLoop(xs, y.data(), [](float v) { return std::log(std::exp(v) + 1.0f); });
            break;
          default:
            PlainLoop(xs, y.data(), [](float v) { return std::min(std::max(v, -1.0f), 2.0f); });
        }
        benchmark::DoNotOptimize(y.data());
      });
}
BENCHMARK(BM_Op1FloatKernel)->DenseRange(0, 3)->UseManualTime()->Unit(benchmark::kMicrosecond);

// A network whose ReLU reads a 64 x 64 x 32 input; the shape chain beside it
// is folded at build. The peer runs the same chain's two layers on every
// pass in addition.
void BM_FoldedShapeChain(benchmark::State& state) {
  const float target[2] = {2.0f, 2.0f};
  ferrolin::Thrustor facade;
  const std::string text =
      "1 4 0\ndata 1 64 64 32 4 0\n"
      "Constant t 1 2 1 1 1 t 4 0\n"
      "OnnxOp1 s Shape data s 4 0\n"
      "OnnxOp1 k DynReshape s k 4 0 t\n"
      "OnnxOp1 r Relu data r 4 0\n";
  if (facade.Init(text, target, sizeof(target), {}) != 0) {
    state.SkipWithError("network not built");
    return;
  }
  // The chain unfolded: the shape's four values written and reshaped to
  // 2 x 2 on every pass.
  Blob shape_values;
  shape_values.AllocateZero(4, 1, 1, 1, 4, 0, 1, 0);
  Op1 reshape("OnnxOp1 k Reshape x k 4 0 2 1 1 2", &shape_values, {});
  if (!reshape.ok) {
    state.SkipWithError("chain not built");
    return;
  }
  kivo_bench::RunAgainstPeer(
      state, [&] { return facade.Forward(); },
      [&] {
        if (facade.Forward() != 0) return false;
        float* v = shape_values.DataAs<float>();
        v[0] = 1, v[1] = 32, v[2] = 64, v[3] = 64;
        const bool done = reshape.layer->Forward() == ferrolin::kOk;
        benchmark::DoNotOptimize(reshape.arena.Data());
        return done;
      });
}
BENCHMARK(BM_FoldedShapeChain)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
