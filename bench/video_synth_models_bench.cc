// "MusicSynthesor" per call and "I3dMvcModel" per clip, each on a generated
// network of the shapes the model feeds and reads, with the peak memory one
// call adds (bench/call_peak_memory.h: first_call_peak_mb includes the
// runtime touching its input blobs for the first time, call_peak_mb is every
// later call's).
// - Synthesizer: pitch, a 256-value latent, 11 family and 5 velocity values
//   go to a network of one dense layer over the latent (2048 values) scaled
//   up to 128 frames x 1024 bins x 2 (262,144 values); the model then runs
//   its exponentials, phase integration, the two 128 x 1024 by 1024 x 1024
//   products with a 1,048,576-value mapping matrix (2.7e8 multiply-adds),
//   the unwrap and the inverse transform into 64,000 samples.
// - Video clip: the network takes the whole [1, 79, 224, 224, 3] clip
//   (11,891,712 values), averages each frame's components (a 224 x 224
//   pooling) and maps the 237 averages to a 512-value embedding; it is cheap
//   on purpose, so the time is the model's preparation. Timed on both paths:
//   a prepared clip (conversion only) and 30 raw frames of 480 x 640 (crop
//   to 480 x 480, scaling to 224 x 224, conversion, repetition to 79).
// network_ms: the same network call alone on zeros, outside the timing.
// No peer does this work.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench/call_peak_memory.h"
#include "kivo_engine/src/common/shape_utils.h"
#include "kivo_engine/src/engine/base_context.h"
#include "kivo_engine/src/engine/json_helpers.h"
#include "kivo_engine/src/models/music/i3d_mvc_model.h"
#include "kivo_engine/src/models/music/music_synthesor.h"
#include "kivo_engine/src/testing/model_pack_builder.h"
#include "kivo_engine/src/testing/test_network.h"

namespace {

template <class F>
double MsOf(F&& f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

void ReportPeak(benchmark::State& state, const kivo_bench::CallPeak& peak) {
  if (!peak.ok) return state.SkipWithError("peak memory not measured");
  state.counters["first_call_peak_mb"] = peak.first_mb;
  state.counters["call_peak_mb"] = peak.later_mb;
}

// --- synthesizer ----------------------------------------------------------

using kivo::MusicSynthesor;
constexpr int kLatent = 256;
constexpr int kCoarse = 2048;  // network values before the scaling up
constexpr double kSynthMacs =
    2.0 * MusicSynthesor::kFrames * MusicSynthesor::kNetBins * MusicSynthesor::kNetBins;

std::string SynthNetwork(std::string* weights) {
  kivo_test::AppendFloats(
      weights, kivo_test::RandomFloats(static_cast<size_t>(kLatent) * kCoarse, 81, 2.0f / kLatent));
  kivo_test::AppendFloats(weights, kivo_test::RandomFloats(kCoarse, 82, 0.5f));
  return "4 3 0\nPlaceholder 1 1 1 1 4 0\nPlaceholder_1 1 1 1 " + std::to_string(kLatent) +
         " 4 0\nPlaceholder_2 1 1 1 11 4 0\nPlaceholder_3 1 1 1 5 4 0\n"
         "InnerProduct coarse " + std::to_string(kCoarse) +
         " 1 0 4 0 4 0 4 0 Placeholder_1 coarse\n"
         "Reshape cells 1 1 1024 2 coarse cells\n"
         "Resize Generator_1/truediv 128 1024 nearest 0 0 cells Generator_1/truediv\n";
}

// The model on its network with its five inputs, held together.
struct Synth {
  std::unique_ptr<kivo_test::HeldModelPack> pack;
  MusicSynthesor model;
  int32_t pitch = 60;
  std::vector<float> latent = kivo_test::RandomFloats(kLatent, 83, 1.0f);
  std::vector<float> family = std::vector<float>(11, 0.0f);
  std::vector<float> velocity = std::vector<float>(5, 0.0f);
  std::vector<float> mapping;
  std::vector<kivo::Tensor> inputs;
  std::vector<kivo::Tensor> outputs;

  // False when the model does not initialise.
  bool Build() {
    std::string weights;
    const std::string network = SynthNetwork(&weights);
    pack = std::make_unique<kivo_test::HeldModelPack>(
        kivo_test::ModelXml("MusicSynthesor", "ferrolin", "synth", "<input_num>5</input_num>"),
        network, weights);
    if (model.Init(pack->model()) != 0 || model.decoder() == nullptr) return false;
    // Non-negative weights, so the mapped powers keep their square roots.
    mapping = kivo_test::RandomFloats(size_t{1} << 20, 84, 2.0f / MusicSynthesor::kNetBins);
    for (float& w : mapping) w = std::fabs(w);
    family[3] = 1.0f;
    velocity[2] = 1.0f;
    inputs.emplace_back(kivo::TensorDims::FromVector({1}), 1, &pitch);
    for (const std::vector<float>* v : {&latent, &family, &velocity, &mapping}) {
      inputs.emplace_back(kivo::TensorDims::FromVector({static_cast<int64_t>(v->size())}), 0,
                          v->data());
    }
    return true;
  }
  bool Call() {
    return model.Forward(inputs, &outputs, nullptr) == 0 && outputs.size() == 1 &&
           outputs[0].ElementCount() == MusicSynthesor::kOutputLen;
  }
};

void BM_MusicSynthesorPerCall(benchmark::State& state) {
  Synth synth;
  if (!synth.Build()) return state.SkipWithError("model init failed");
  const std::vector<kivo::NamedTensor> named = {
      kivo::NamedTensor("Placeholder", {1}, &synth.pitch, 1),
      kivo::NamedTensor("Placeholder_1", {1, kLatent}, synth.latent.data(), 0),
      kivo::NamedTensor("Placeholder_2", {1, 11}, synth.family.data(), 0),
      kivo::NamedTensor("Placeholder_3", {1, 5}, synth.velocity.data(), 0)};
  std::vector<std::vector<float>> answer;
  double network_ms = 0.0;
  for (auto _ : state) {
    if (!synth.Call()) return state.SkipWithError("Forward failed");
    benchmark::DoNotOptimize(synth.outputs[0].FloatData());
    state.PauseTiming();
    int status = 0;
    network_ms += MsOf([&] {
      status = synth.model.decoder()->Forward(named, {"Generator_1/truediv"}, &answer);
    });
    state.ResumeTiming();
    if (status != 0 || answer.empty() ||
        static_cast<int64_t>(answer[0].size()) != MusicSynthesor::kNetValues) {
      return state.SkipWithError("network alone failed");
    }
  }
  state.counters["network_ms"] = network_ms / static_cast<double>(state.iterations());
  state.counters["mapping_gmac_per_s"] = benchmark::Counter(
      kSynthMacs * 1e-9 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  ReportPeak(state, kivo_bench::MeasureCallPeak([]() -> std::function<bool()> {
               auto synth = std::make_shared<Synth>();
               if (!synth->Build()) return {};
               return [synth] { return synth->Call(); };
             }));
}
BENCHMARK(BM_MusicSynthesorPerCall)->Unit(benchmark::kMillisecond)->Iterations(5);

// --- video clip -----------------------------------------------------------

using kivo::I3dMvcModel;
constexpr int kEmbedding = 512;
constexpr int kRawFrames = 30;
constexpr int kRawHeight = 480;
constexpr int kRawWidth = 640;

std::string ClipNetwork(std::string* weights) {
  const int averages = static_cast<int>(I3dMvcModel::kClipFrames) * 3;
  kivo_test::AppendFloats(weights, kivo_test::RandomFloats(
                                       static_cast<size_t>(averages) * kEmbedding, 91,
                                       4.0f / static_cast<float>(averages)));
  kivo_test::AppendFloats(weights, kivo_test::RandomFloats(kEmbedding, 92, 0.1f));
  const std::string side = std::to_string(I3dMvcModel::kFrameSide);
  return "1 2 0\ndata 1 " + std::to_string(I3dMvcModel::kClipFrames * I3dMvcModel::kFrameSide) +
         " " + side + " 3 4 0\nPooling pool " + side + " " + side + " " + side + " " + side +
         " 0 0 4 0 AVE data pool\nInnerProduct embed " + std::to_string(kEmbedding) +
         " 1 1 4 0 4 0 4 0 pool embed\n";
}

// Bytes that vary across pixels and frames.
std::vector<uint8_t> Pixels(size_t count) {
  std::vector<uint8_t> bytes(count);
  for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>((i * 7 + i / 1531) & 0xFF);
  return bytes;
}

// The model on its network with one input, prepared or raw.
struct Clip {
  std::unique_ptr<kivo_test::HeldModelPack> pack;
  I3dMvcModel model;
  std::vector<uint8_t> bytes;
  std::vector<kivo::Tensor> inputs;
  std::vector<kivo::Tensor> outputs;
  kivo::BaseContext context;

  bool Build(bool raw) {
    std::string weights;
    const std::string network = ClipNetwork(&weights);
    pack = std::make_unique<kivo_test::HeldModelPack>(
        kivo_test::ModelXml("I3dMvcModel", "ferrolin", "video",
                            "<input_node_name_>data</input_node_name_>"
                            "<output_node_name>embed</output_node_name>"),
        network, weights);
    if (model.Init(pack->model()) != 0 || model.decoder() == nullptr) return false;
    if (raw) {
      bytes = Pixels(size_t{kRawFrames} * kRawHeight * kRawWidth * 3);
      context.SetParams(kivo::JsonParse("[" + std::to_string(kRawFrames) + ", " +
                                        std::to_string(kRawHeight) + ", " +
                                        std::to_string(kRawWidth) + "]"));
    } else {
      bytes = Pixels(static_cast<size_t>(I3dMvcModel::kClipValues));
    }
    inputs.emplace_back(kivo::TensorDims::FromVector({static_cast<int64_t>(bytes.size())}),
                        kivo::kDataTypeBytes, bytes.data());
    return true;
  }
  bool Call() {
    return model.Forward(inputs, &outputs, &context) == 0 && outputs.size() == 1 &&
           outputs[0].ElementCount() == kEmbedding;
  }
};

void RunClip(benchmark::State& state, bool raw) {
  Clip clip;
  if (!clip.Build(raw)) return state.SkipWithError("model init failed");
  const std::vector<float> zeros(static_cast<size_t>(I3dMvcModel::kClipValues), 0.0f);
  const std::vector<kivo::NamedTensor> named = {kivo::NamedTensor(
      "data", {1, I3dMvcModel::kClipFrames, I3dMvcModel::kFrameSide, I3dMvcModel::kFrameSide, 3},
      zeros.data(), 0)};
  std::vector<std::vector<float>> answer;
  double network_ms = 0.0;
  for (auto _ : state) {
    if (!clip.Call()) return state.SkipWithError("Forward failed");
    benchmark::DoNotOptimize(clip.outputs[0].FloatData());
    state.PauseTiming();
    int status = 0;
    network_ms += MsOf([&] { status = clip.model.decoder()->Forward(named, {"embed"}, &answer); });
    state.ResumeTiming();
    if (status != 0) return state.SkipWithError("network alone failed");
  }
  state.counters["network_ms"] = network_ms / static_cast<double>(state.iterations());
  ReportPeak(state, kivo_bench::MeasureCallPeak([raw]() -> std::function<bool()> {
               auto clip = std::make_shared<Clip>();
               if (!clip->Build(raw)) return {};
               return [clip] { return clip->Call(); };
             }));
}

void BM_I3dMvcModelPreparedClip(benchmark::State& state) { RunClip(state, false); }
BENCHMARK(BM_I3dMvcModelPreparedClip)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_I3dMvcModelRawFrames30x480x640(benchmark::State& state) { RunClip(state, true); }
BENCHMARK(BM_I3dMvcModelRawFrames30x480x640)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
