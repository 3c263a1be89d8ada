// The inference runtime's softmax, layer normalisation and folded batch
// normalisation layers against oneDNN's softmax, layer normalisation and
// batch normalisation (inference, stored statistics) on the same data, one
// thread each. Peer comparisons report ratio = our time / peer time.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench/ferrolin_built_layer.h"
#include "bench/peer_ratio.h"
#include "ferrolin/layers/tests/dnnl_reference.h"

namespace {

using kivo_bench::BuiltLayer;
using ferrolin_test::DnnlReference;

// Our layer's Forward against one oneDNN primitive writing y.
void TimeAgainstPrimitive(benchmark::State& state, BuiltLayer& built, DnnlReference& dnnl,
                          const dnnl::primitive& peer,
                          const std::unordered_map<int, dnnl::memory>& args,
                          std::vector<float>& y) {
  // Both closures capture by reference, so the layer, the primitive and the buffers behind args
  // must outlive this call. The caller's y must be the buffer wrapped by the destination in args,
  // since it is what keeps the peer's result observable.
  kivo_bench::RunAgainstPeer(
      state,
      [&] {
        const ferrolin::Status status = built.layer->Forward();
        benchmark::DoNotOptimize(built.Output());
        return status;
      },
      [&] {
        peer.execute(dnnl.stream(), args);
        // Execution may be asynchronous, so the wait keeps the whole computation inside the peer's
        // time.
        dnnl.stream().wait();
        benchmark::DoNotOptimize(y.data());
      });
}

// 1,000 positions of 1,000 channels.
void BM_Softmax(benchmark::State& state) {
  constexpr int kPositions = 1000, kChannels = 1000;
  // The positions go in as the last spatial dimension, with 1,000 channels at each, so the layer's
  // data is the same row-major table that oneDNN is given below.
  BuiltLayer built("Softmax s x s", {"x"}, 1, 1, kPositions, {kChannels});
  if (!built.ok) {
    state.SkipWithError("layer not built");
    return;
  }
  omp_set_num_threads(1);  // oneDNN's OpenMP runtime: one thread, as ours
  DnnlReference dnnl;
  std::vector<float> x = built.Input(0), y(x.size());
  // Format ab is plain row-major: the 1,000 channels of a position are contiguous, and the next
  // position follows.
  const dnnl::memory::desc md({kPositions, kChannels}, dnnl::memory::data_type::f32,
                              dnnl::memory::format_tag::ab);
  dnnl::memory src(md, dnnl.engine(), x.data()), dst(md, dnnl.engine(), y.data());
  // Softmax axis 1 is the channels, so each of the 1,000 rows is normalised on its own and sums to
  // about 1.
  const dnnl::softmax_forward::desc d(dnnl::prop_kind::forward_inference, md, 1);
  dnnl::softmax_forward softmax(dnnl::softmax_forward::primitive_desc(d, dnnl.engine()));
  TimeAgainstPrimitive(state, built, dnnl, softmax, {{DNNL_ARG_SRC, src}, {DNNL_ARG_DST, dst}},
                       y);
}
BENCHMARK(BM_Softmax)->UseManualTime()->Unit(benchmark::kMicrosecond);

// 1 x 100 x 1 x 512, normalised over the channels with a scale and shift.
void BM_LayerNorm(benchmark::State& state) {
  constexpr int kRows = 100, kChannels = 512;
  // The layer's weights open with two floats, the second equal to the 1e-5 epsilon passed to
  // oneDNN below; change both together. With 512 scales and 512 shifts appended, the record has
  // 1,026 floats.
  std::vector<float> record = {0.0f, 1e-5f};
  std::vector<float> gamma(kChannels), beta(kChannels);
  // Values differ between channels, so scale and shift are real per-channel work: gamma runs from
  // 1.0 to 1.511 and beta cycles through 0 to 0.06.
  for (int k = 0; k < kChannels; ++k) {
    gamma[k] = 1.0f + 0.001f * k;
    beta[k] = 0.01f * (k % 7);
  }
  // The order matters: all the scales come first, then all the shifts.
  record.insert(record.end(), gamma.begin(), gamma.end());
  record.insert(record.end(), beta.begin(), beta.end());
  BuiltLayer built("LayerNorm l 1 0 1 4 0 4 0 4 0 x l", {"x"}, 1, kRows, 1, {kChannels},
                   kivo_bench::FloatBytes(record));
  if (!built.ok) {
    state.SkipWithError("layer not built");
    return;
  }
  omp_set_num_threads(1);
  DnnlReference dnnl;
  std::vector<float> x = built.Input(0), y(x.size());
  const dnnl::memory::desc md({kRows, kChannels}, dnnl::memory::data_type::f32,
                              dnnl::memory::format_tag::ab);
  const dnnl::memory::desc cd({kChannels}, dnnl::memory::data_type::f32,
                              dnnl::memory::format_tag::a);
  dnnl::memory src(md, dnnl.engine(), x.data()), dst(md, dnnl.engine(), y.data());
  // These wrap the same vectors that were copied into the record, so both sides apply identical
  // scales and shifts.
  dnnl::memory scale(cd, dnnl.engine(), gamma.data()), shift(cd, dnnl.engine(), beta.data());
  // No global statistics are requested, so mean and variance are computed from each row of 512
  // during the run. The two flags make scale and shift separate inputs, each of which then needs
  // its own entry in args.
  const dnnl::layer_normalization_forward::desc d(
      dnnl::prop_kind::forward_inference, md, 1e-5f,
      dnnl::normalization_flags::use_scale | dnnl::normalization_flags::use_shift);
  dnnl::layer_normalization_forward norm(
      dnnl::layer_normalization_forward::primitive_desc(d, dnnl.engine()));
  const std::unordered_map<int, dnnl::memory> args{
      {DNNL_ARG_SRC, src}, {DNNL_ARG_DST, dst}, {DNNL_ARG_SCALE, scale}, {DNNL_ARG_SHIFT, shift}};
  TimeAgainstPrimitive(state, built, dnnl, norm, args, y);
}
BENCHMARK(BM_LayerNorm)->UseManualTime()->Unit(benchmark::kMicrosecond);

// 1 x 56 x 56 x 64 NHWC with stored statistics, scale and shift.
void BM_BatchNormalization(benchmark::State& state) {
  constexpr int kSide = 56, kChannels = 64;
  std::vector<float> gamma(kChannels), beta(kChannels), mean(kChannels), var(kChannels);
  // The variances run from 0.5 to 1.76, positive throughout, so the square root in the
  // normalisation is well defined. Means stay within 0 to 0.4.
  for (int k = 0; k < kChannels; ++k) {
    gamma[k] = 1.0f + 0.01f * k;
    beta[k] = 0.1f * (k % 5);
    mean[k] = 0.05f * (k % 9);
    var[k] = 0.5f + 0.02f * k;
  }
  // The record is gamma, beta, mean, variance, 4 * 64 = 256 floats. Unlike the layer normalisation
  // record it carries no epsilon, which is given in the layer's text line.
  std::vector<float> record = gamma;
  // Iterating over pointers avoids copying the vectors into the list; its order fixes the record's
  // layout.
  for (const auto* v : {&beta, &mean, &var}) record.insert(record.end(), v->begin(), v->end());
  // Epsilon 10^-3, with scale, no ReLU.
  BuiltLayer built("BatchNormalization b -3 1 0 4 0 4 0 4 0 4 0 4 0 x b", {"x"}, 1, kSide, kSide,
                   {kChannels}, kivo_bench::FloatBytes(record));
  if (!built.ok) {
    state.SkipWithError("layer not built");
    return;
  }
  omp_set_num_threads(1);
  DnnlReference dnnl;
  std::vector<float> x = built.Input(0), y(x.size());
  // The logical order is batch, channels, height, width, while the tag stores the 64 channels of a
  // pixel together.
  const dnnl::memory::desc md = DnnlReference::Nhwc(1, kChannels, kSide, kSide);
  const dnnl::memory::desc cd({kChannels}, dnnl::memory::data_type::f32,
                              dnnl::memory::format_tag::a);
  dnnl::memory src(md, dnnl.engine(), x.data()), dst(md, dnnl.engine(), y.data());
  dnnl::memory scale(cd, dnnl.engine(), gamma.data()), shift(cd, dnnl.engine(), beta.data());
  dnnl::memory mm(cd, dnnl.engine(), mean.data()), vm(cd, dnnl.engine(), var.data());
  // With use_global_stats the mean and variance are inputs instead of being computed from the
  // batch, and each output is gamma * (x - mean) / sqrt(var + 0.001) + beta. For channel 0 that is
  // x / sqrt(0.501), about 1.413x. The epsilon must agree with the -3 exponent in the layer's
  // line.
  const dnnl::batch_normalization_forward::desc d(
      dnnl::prop_kind::forward_inference, md, 1e-3f,
      dnnl::normalization_flags::use_global_stats | dnnl::normalization_flags::use_scale |
          dnnl::normalization_flags::use_shift);
  dnnl::batch_normalization_forward norm(
      dnnl::batch_normalization_forward::primitive_desc(d, dnnl.engine()));
  // Every flag set above needs its tensor here: scale, shift, mean and variance, each of 64
  // floats.
  const std::unordered_map<int, dnnl::memory> args{
      {DNNL_ARG_SRC, src},   {DNNL_ARG_DST, dst},      {DNNL_ARG_SCALE, scale},
      {DNNL_ARG_SHIFT, shift}, {DNNL_ARG_MEAN, mm}, {DNNL_ARG_VARIANCE, vm}};
  TimeAgainstPrimitive(state, built, dnnl, norm, args, y);
}
BENCHMARK(BM_BatchNormalization)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
