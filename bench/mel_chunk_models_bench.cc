// "MusicTaggingModelTf" and "BPMModel" per minute of audio with their
// default front ends, each on a generated network of the shapes the model
// feeds and reads:
// - tagging, 16 kHz, 96 log-mel bands every 200 samples: one batched call
//   of {2, 2400, 96} (a minute's 4801 frames make two whole chunks); the
//   network averages each chunk over its frames and answers a 200-value
//   embedding and 50 tag probabilities per chunk;
// - tempo, 11025 Hz, 40 mel bands every 512 samples: nine windows of
//   {1, 40, 256, 1} band-major values (a minute's 1292 frames), each scored
//   by one dense layer into 256 tempo classes (30 to 285 bpm).
// The whole Forward is timed; outside the timing the same minute goes once
// through the model's mel front end alone and once through its network
// alone (the same calls on zeros of the same shapes), giving front_end_ms
// and network_ms and their shares of the Forward. These networks are far
// cheaper than trained ones would be, so the shares describe the test
// networks only. No peer does this work.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kivo_engine/src/audio/mel_feature.h"
#include "kivo_engine/src/models/music/bpm_model.h"
#include "kivo_engine/src/models/tf/music_tagging_model_tf.h"
#include "kivo_engine/src/testing/model_pack_builder.h"
#include "kivo_engine/src/testing/test_network.h"

namespace {

constexpr int kSeconds = 60;

// A minute of a swelling tone with noise, so that frames and bands differ.
std::vector<float> Minute(int rate) {
  std::vector<float> x = kivo_test::RandomFloats(static_cast<size_t>(rate) * kSeconds, 11, 0.05f);
  for (size_t i = 0; i < x.size(); ++i) {
    const double t = static_cast<double>(i) / rate;
    x[i] += static_cast<float>((0.3 + 0.2 * std::sin(2.0 * M_PI * 0.5 * t)) *
                               std::sin(2.0 * M_PI * 440.0 * t));
  }
  return x;
}

template <class F>
double MsOf(F&& f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

// Appends weights for an InnerProduct of `in` to `out` values, bounded by
// `scale` / in, and its biases.
void AppendDense(std::string* weights, int in, int out, uint32_t seed, float scale) {
  kivo_test::AppendFloats(weights, kivo_test::RandomFloats(static_cast<size_t>(in) * out, seed,
                                                           scale / static_cast<float>(in)));
  kivo_test::AppendFloats(weights, kivo_test::RandomFloats(static_cast<size_t>(out), seed + 1, 0.1f));
}

// Per-iteration figures kept outside the timing.
struct Split {
  double forward_ms = 0.0;
  double front_end_ms = 0.0;
  double network_ms = 0.0;
  void Report(benchmark::State& state) const {
    state.counters["front_end_ms"] = front_end_ms;
    state.counters["network_ms"] = network_ms;
    state.counters["front_end_share"] = front_end_ms / forward_ms;
    state.counters["network_share"] = network_ms / forward_ms;
    state.counters["audio_minutes_per_s"] = benchmark::Counter(
        static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  }
};

template <class Model>
double FrontEndMs(const Model& model, const std::vector<float>& audio, int64_t* frames) {
  const kivo::FrameSettings& f = model.frame_settings();
  return MsOf([&] {
    kivo::MelFeature feature(f.fft_len, f.frame_shift, f.window_len, f.pad_type, f.window_type,
                             f.sample_rate, model.mel_config());
    feature.Process(audio.data(), static_cast<int>(audio.size()));
    *frames = feature.GetOutput().NumRows();
  });
}

// --- tagging --------------------------------------------------------------

constexpr int kTagRate = 16000;
constexpr int kTagChunks = 2;
constexpr int kTagChunk = 2400;
constexpr int kTagBands = 96;
constexpr int kEmbed = 200;
constexpr int kTags = 50;

std::string TaggingNetwork(std::string* weights) {
  const std::string chunk = std::to_string(kTagChunk);
  AppendDense(weights, kTagBands, kEmbed, 61, 4.0f);
  AppendDense(weights, kEmbed, kTags, 63, 4.0f);
  return "1 4 0\ndata " + std::to_string(kTagChunks) + " " + chunk + " 1 " +
         std::to_string(kTagBands) + " 4 0\nPooling pool " + chunk + " 1 " + chunk +
         " 1 0 0 4 0 AVE data pool\nInnerProduct embed " + std::to_string(kEmbed) +
         " 1 1 4 0 4 0 4 0 pool embed\nInnerProduct logits " + std::to_string(kTags) +
         " 1 0 4 0 4 0 4 0 embed logits\nSigmoid prob logits prob\n";
}

void BM_MusicTaggingModelTfPerMinute(benchmark::State& state) {
  const std::vector<float> audio = Minute(kTagRate);
  std::string weights;
  const std::string network = TaggingNetwork(&weights);
  const kivo_test::HeldModelPack pack(
      kivo_test::ModelXml("MusicTaggingModelTf", "ferrolin", "music_tagging",
                          "<input_node_name>data</input_node_name><output_node_embed_name>embed"
                          "</output_node_embed_name><output_node_prob_name>prob"
                          "</output_node_prob_name>"),
      network, weights);
  kivo::MusicTaggingModelTf model;
  if (model.Init(pack.model()) != 0 || model.decoder() == nullptr) {
    return state.SkipWithError("model init failed");
  }
  std::vector<kivo::Tensor> input;
  input.emplace_back(kivo::TensorDims::FromVector({static_cast<int64_t>(audio.size())}), 0,
                     audio.data());
  const std::vector<float> zeros(static_cast<size_t>(kTagChunks) * kTagChunk * kTagBands, 0.0f);
  const std::vector<kivo::NamedTensor> batch = {
      kivo::NamedTensor("data", {kTagChunks, kTagChunk, kTagBands}, zeros.data(), 0)};
  std::vector<kivo::Tensor> outputs;
  std::vector<std::vector<float>> answer;
  Split split;
  for (auto _ : state) {
    int status = 0;
    split.forward_ms += MsOf([&] { status = model.Forward(input, &outputs, nullptr); });
    if (status != 0 || outputs.size() != 2 || outputs[0].ElementCount() != kEmbed ||
        outputs[1].ElementCount() != kTags) {
      return state.SkipWithError("Forward failed");
    }
    benchmark::DoNotOptimize(outputs[1].FloatData());
    state.PauseTiming();
    int64_t frames = 0;
    split.front_end_ms += FrontEndMs(model, audio, &frames);
    split.network_ms +=
        MsOf([&] { status = model.decoder()->Forward(batch, {"embed", "prob"}, &answer); });
    state.ResumeTiming();
    if (frames / kTagChunk != kTagChunks || status != 0) {
      return state.SkipWithError("front end or network alone failed");
    }
  }
  const double n = static_cast<double>(state.iterations());
  split.forward_ms /= n;
  split.front_end_ms /= n;
  split.network_ms /= n;
  split.Report(state);
}
BENCHMARK(BM_MusicTaggingModelTfPerMinute)->Unit(benchmark::kMillisecond)->Iterations(5);

// --- tempo ----------------------------------------------------------------

constexpr int kTempoRate = 11025;
constexpr int kTempoBands = 40;
constexpr int kTempoWindow = 256;
constexpr int kTempoClasses = 256;

std::string TempoNetwork(std::string* weights) {
  AppendDense(weights, kTempoBands * kTempoWindow, kTempoClasses, 71, 8.0f);
  return "1 2 0\ndata 1 " + std::to_string(kTempoBands) + " " + std::to_string(kTempoWindow) +
         " 1 4 0\nInnerProduct score " + std::to_string(kTempoClasses) +
         " 1 0 4 0 4 0 4 0 data score\nSoftmax prob score prob\n";
}

void BM_BPMModelPerMinute(benchmark::State& state) {
  const std::vector<float> audio = Minute(kTempoRate);
  std::string weights;
  const std::string network = TempoNetwork(&weights);
  const kivo_test::HeldModelPack pack(
      kivo_test::ModelXml("BPMModel", "ferrolin", "bpm",
                          "<input_node_name>data</input_node_name>"
                          "<output_node_name>prob</output_node_name>"),
      network, weights);
  kivo::BPMModel model;
  if (model.Init(pack.model()) != 0 || model.decoder() == nullptr) {
    return state.SkipWithError("model init failed");
  }
  std::vector<kivo::Tensor> input;
  input.emplace_back(kivo::TensorDims::FromVector({static_cast<int64_t>(audio.size())}), 0,
                     audio.data());
  const std::vector<float> zeros(static_cast<size_t>(kTempoBands) * kTempoWindow, 0.0f);
  const std::vector<kivo::NamedTensor> window = {
      kivo::NamedTensor("data", {1, kTempoBands, kTempoWindow, 1}, zeros.data(), 0)};
  std::vector<kivo::Tensor> outputs;
  std::vector<std::vector<float>> answer;
  Split split;
  int64_t windows = 0;
  for (auto _ : state) {
    int status = 0;
    split.forward_ms += MsOf([&] { status = model.Forward(input, &outputs, nullptr); });
    if (status != 0 || outputs.size() != 1 || outputs[0].ElementCount() != 1 ||
        outputs[0].FloatData()[0] < 30.0f) {
      return state.SkipWithError("Forward failed");
    }
    benchmark::DoNotOptimize(outputs[0].FloatData());
    state.PauseTiming();
    int64_t frames = 0;
    split.front_end_ms += FrontEndMs(model, audio, &frames);
    windows = frames > kTempoWindow ? (frames - kTempoWindow) / (kTempoWindow / 2) + 1 : 1;
    split.network_ms += MsOf([&] {
      for (int64_t k = 0; k < windows && status == 0; ++k) {
        status = model.decoder()->Forward(window, {"prob"}, &answer);
      }
    });
    state.ResumeTiming();
    if (status != 0) return state.SkipWithError("network alone failed");
  }
  const double n = static_cast<double>(state.iterations());
  split.forward_ms /= n;
  split.front_end_ms /= n;
  split.network_ms /= n;
  split.Report(state);
  state.counters["windows"] = static_cast<double>(windows);
}
BENCHMARK(BM_BPMModelPerMinute)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
