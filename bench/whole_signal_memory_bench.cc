// The memory one call adds at its peak for the whole-signal models on a
// 10-minute input, against the size of that input (the
// float samples handed over), each on a generated network of the shapes the
// model feeds and reads (as the model benchmarks build them) and measured
// in a forked child (bench/call_peak_memory.h: first_call_peak_mb includes
// the runtime touching its blobs for the first time, call_peak_mb is every
// later call's). peak_per_input = call_peak_mb / input_mb. Memory only; the
// times of these calls are the model benchmarks'.
//
// - separation ("MssAccModelTf", "MssModelTf", "MssModelTrt"): 44.1 kHz
//   stereo, each chunk's magnitudes through a sigmoid (the wave input of
//   "MssModelTf" read by nothing);
// - "DeepChorusModel": 22.05 kHz mono, every context window in one batch,
//   one inner product and a sigmoid per window;
// - "RetargetModel": 44.1 kHz stereo to 60 s, a stand-in beat tracker
//   answering 120 BPM in 4/4 (as in the retarget benchmark);
// - "MusicTaggingModelTf": 16 kHz mono, all mel chunks in one batch,
//   averaged, embedded and scored;
// and the whole-signal feature front ends alone, on 10 minutes at the rate
// their models take: the log-mel feature (16 kHz, 1024 / 200, 96 bands),
// MFCC and chroma CENS (44.1 kHz, the retarget analysis' settings) and the
// beat-tracking feature (44.1 kHz, versions 2, 0 and 1, frames of 1024,
// 2048 and 4096 every 441 samples), chroma and PCEN alone (22.05 kHz,
// 2048 / 512).
// The time scaler's figure is in time_scaler_bench.cc. Not in the trimmed
// build, which has none of these models.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench/call_peak_memory.h"
#include "bench/retarget_piece.h"
#include "kivo_engine/src/audio/beat_tracking_feature.h"
#include "kivo_engine/src/audio/chroma.h"
#include "kivo_engine/src/audio/chroma_cens.h"
#include "kivo_engine/src/audio/mel_feature.h"
#include "kivo_engine/src/audio/mfcc.h"
#include "kivo_engine/src/audio/pcen.h"
#include "kivo_engine/src/engine/base_context.h"
#include "kivo_engine/src/engine/json_helpers.h"
#include "kivo_engine/src/models/music/deep_chorus_model.h"
#include "kivo_engine/src/models/music/retarget/retarget_model.h"
#include "kivo_engine/src/models/separation/mss_acc_model_tf.h"
#include "kivo_engine/src/models/separation/mss_model_tf.h"
#include "kivo_engine/src/models/separation/mss_model_trt.h"
#include "kivo_engine/src/models/tf/music_tagging_model_tf.h"
#include "kivo_engine/src/testing/model_pack_builder.h"
#include "kivo_engine/src/testing/test_network.h"

namespace {

constexpr int kSeconds = 600;

double Megabytes(size_t floats) { return static_cast<double>(floats) * sizeof(float) / 1e6; }

void ReportPeak(benchmark::State& state, const kivo_bench::CallPeak& peak, size_t input_floats) {
  if (!peak.ok) return state.SkipWithError("the call failed or its peak was not measured");
  const double input = Megabytes(input_floats);
  state.counters["input_mb"] = input;
  state.counters["first_call_peak_mb"] = peak.first_mb;
  state.counters["call_peak_mb"] = peak.later_mb;
  state.counters["peak_per_input"] = peak.later_mb / input;
}

// A tone with noise, so that frames and bands differ; channels one after
// the other.
std::vector<float> Music(int rate, int channels) {
  const size_t n = static_cast<size_t>(rate) * kSeconds;
  std::vector<float> x = kivo_test::RandomFloats(n * channels, 7, 0.05f);
  for (int h = 0; h < channels; ++h) {
    for (size_t i = 0; i < n; ++i) {
      const double t = static_cast<double>(i) / rate;
      x[h * n + i] += static_cast<float>((0.3 + 0.2 * std::sin(2.0 * M_PI * 0.5 * t)) *
                                         std::sin(2.0 * M_PI * (220.0 + 110.0 * h) * t));
    }
  }
  return x;
}

// Everything one model call needs, built in the measuring child.
template <class Model>
struct Held {
  std::unique_ptr<kivo_test::HeldModelPack> pack;
  Model model;
  std::vector<float> audio;
  std::vector<kivo::Tensor> inputs;
  std::vector<kivo::Tensor> outputs;
  kivo::BaseContext context;

  // The call to measure, or none when the model does not initialise.
  std::function<bool()> Call(const std::string& xml, const std::string& network,
                             const std::string& weights) {
    pack = std::make_unique<kivo_test::HeldModelPack>(xml, network, weights);
    if (model.Init(pack->model()) != 0 || model.decoder() == nullptr) return {};
    inputs.emplace_back(kivo::TensorDims::FromVector({static_cast<int64_t>(audio.size())}), 0,
                        audio.data());
    // The answer is freed before the call ends, so that every call's peak
    // holds its own answer and none reuses the last one's memory.
    return [this] {
      const bool ok = model.Forward(inputs, &outputs, &context) == 0 && !outputs.empty();
      outputs.clear();
      return ok;
    };
  }
};

// --- separation -----------------------------------------------------------

std::string SigmoidNetwork(const std::string& input, int64_t values, const std::string& second,
                           int64_t second_values) {
  std::string d = std::string(second.empty() ? "1" : "2") + " 1 0\n" + input + " 1 1 1 " +
                  std::to_string(values) + " 4 0\n";
  if (!second.empty()) d += second + " 1 1 1 " + std::to_string(second_values) + " 4 0\n";
  return d + "Sigmoid mask " + input + " mask\n";
}

void BM_MssAccModelTfPeak10Min(benchmark::State& state) {
  for (auto _ : state) {
    ReportPeak(state, kivo_bench::MeasureCallPeak([]() -> std::function<bool()> {
                 static Held<kivo::MssAccModelTf> held;
                 held.audio = Music(44100, 2);
                 return held.Call(kivo_test::ModelXml("MssAccModelTf", "ferrolin", "separation",
                                                      "<input_dims>1024 256 2</input_dims>"
                                                      "<input_node_name>mag</input_node_name>"
                                                      "<output_node_name>mask</output_node_name>"),
                                  SigmoidNetwork("mag", 1024 * 256 * 2, "", 0), "");
               }),
               size_t{2} * 44100 * kSeconds);
  }
}
BENCHMARK(BM_MssAccModelTfPeak10Min)->Iterations(1)->Unit(benchmark::kSecond);

void BM_MssModelTfPeak10Min(benchmark::State& state) {
  for (auto _ : state) {
    ReportPeak(state, kivo_bench::MeasureCallPeak([]() -> std::function<bool()> {
                 static Held<kivo::MssModelTf> held;
                 held.audio = Music(44100, 2);
                 return held.Call(
                     kivo_test::ModelXml("MssModelTf", "ferrolin", "separation",
                                         "<input_dims>256 1024 2</input_dims>"
                                         "<input_wav_dims>256 2048 2</input_wav_dims>"
                                         "<input_node_name>mag</input_node_name>"
                                         "<input_node_wav_name>wav</input_node_wav_name>"
                                         "<output_node_name>mask</output_node_name>"),
                     SigmoidNetwork("mag", 256 * 1024 * 2, "wav", 256 * 2048 * 2), "");
               }),
               size_t{2} * 44100 * kSeconds);
  }
}
BENCHMARK(BM_MssModelTfPeak10Min)->Iterations(1)->Unit(benchmark::kSecond);

void BM_MssModelTrtPeak10Min(benchmark::State& state) {
  for (auto _ : state) {
    ReportPeak(state, kivo_bench::MeasureCallPeak([]() -> std::function<bool()> {
                 static Held<kivo::MssModelTrt> held;
                 held.audio = Music(44100, 2);
                 return held.Call(kivo_test::ModelXml("MssModelTrt", "ferrolin", "separation",
                                                      "<input_dims>2 301 1025</input_dims>"
                                                      "<input_node_name>mag</input_node_name>"
                                                      "<output_node_name>mask</output_node_name>"),
                                  SigmoidNetwork("mag", 2 * 301 * 1025, "", 0), "");
               }),
               size_t{2} * 44100 * kSeconds);
  }
}
BENCHMARK(BM_MssModelTrtPeak10Min)->Iterations(1)->Unit(benchmark::kSecond);

// --- chorus ---------------------------------------------------------------

constexpr int kChorusRate = 22050;
constexpr int kChorusWindowValues = 100 * 96;

// Learns how many context windows a song gives: answers 200 values per
// window it is sent.
class WindowCounter : public kivo::BasicDecoder {
 public:
  int Init(const std::string&, int, int, int, int) override { return 0; }
  int Forward(const std::vector<kivo::NamedTensor>& inputs, std::vector<std::string>,
              std::vector<std::vector<float>>* outputs) override {
    windows += inputs.at(0).shape.at(0);
    outputs->assign(1, std::vector<float>(static_cast<size_t>(inputs[0].shape[0]) * 200, 0.5f));
    return 0;
  }
  int64_t windows = 0;
};

void BM_DeepChorusModelPeak10Min(benchmark::State& state) {
  for (auto _ : state) {
    ReportPeak(
        state, kivo_bench::MeasureCallPeak([]() -> std::function<bool()> {
          static Held<kivo::DeepChorusModel> held;
          held.audio = Music(kChorusRate, 1);
          const std::string common =
              "<input_node_name>data</input_node_name><output_node_prob_name>prob"
              "</output_node_prob_name><sample_rate>22050</sample_rate>";
          // One batch of every window: their count from a first run in
          // batches of the default size, then a batch_size of exactly that
          // many (a larger one is refused by the settings bounds).
          int64_t windows = 0;
          {
            kivo::DeepChorusModel probe;
            const kivo_test::HeldModelPack pack(
                kivo_test::ModelXml("DeepChorusModel", "none", "chorus", common), "", "");
            if (probe.Init(pack.model()) != 0) return {};
            auto counter = std::make_shared<WindowCounter>();
            probe.SetDecoder(counter);
            std::vector<kivo::Tensor> in, out;
            in.emplace_back(kivo::TensorDims::FromVector({static_cast<int64_t>(held.audio.size())}),
                            0, held.audio.data());
            if (probe.Forward(in, &out, nullptr) != 0) return {};
            windows = counter->windows;
          }
          const std::string params =
              common + "<batch_size>" + std::to_string(windows) + "</batch_size>";
          std::string weights;
          kivo_test::AppendFloats(
              &weights, kivo_test::RandomFloats(size_t{200} * kChorusWindowValues, 5, 0.02f));
          kivo_test::AppendFloats(&weights, kivo_test::RandomFloats(200, 6, 0.5f));
          const std::string network =
              "1 2 0\ndata " + std::to_string(windows) + " 1 1 " +
              std::to_string(kChorusWindowValues) +
              " 4 0\nInnerProduct fc1 200 1 0 4 0 4 0 4 0 data fc1\nSigmoid prob fc1 "
              "prob\n";
          return held.Call(kivo_test::ModelXml("DeepChorusModel", "ferrolin", "chorus", params),
                           network, weights);
        }),
        size_t{kChorusRate} * kSeconds);
  }
}
BENCHMARK(BM_DeepChorusModelPeak10Min)->Iterations(1)->Unit(benchmark::kSecond);

// --- retarget -------------------------------------------------------------

using kivo_bench::kRetargetRate;

void BM_RetargetModelPeak10Min(benchmark::State& state) {
  for (auto _ : state) {
    ReportPeak(state, kivo_bench::MeasureCallPeak([]() -> std::function<bool()> {
                 struct Retarget {
                   std::unique_ptr<kivo_test::HeldModelPack> pack;
                   kivo::RetargetModel model;
                   kivo::RetargetContext context;
                   std::vector<float> audio = kivo_bench::RetargetPhrasePiece(kSeconds);
                   std::vector<kivo::Tensor> inputs;
                   std::vector<kivo::Tensor> outputs;
                 };
                 static Retarget held;
                 held.pack = std::make_unique<kivo_test::HeldModelPack>(
                     kivo_test::ModelXml("RetargetModel", "none", "retarget_model", "",
                                         "<relied_models>beat_tracking_model</relied_models>"),
                     "", "");
                 held.model.SetModelData(
                     {{"beat_tracking_model", std::make_shared<kivo_bench::SteadyBeats>()}}, {},
                     "");
                 if (held.model.Init(held.pack->model()) != 0) return {};
                 held.context.SetParams(kivo::JsonParse(R"({"target_secs": 60})"));
                 held.context.Parse(kivo::SubmodelPack());
                 held.inputs.emplace_back(
                     kivo::TensorDims::FromVector({static_cast<int64_t>(held.audio.size())}), 0,
                     held.audio.data());
                 return [] {
                   const bool ok =
                       held.model.Forward(held.inputs, &held.outputs, &held.context) == 0;
                   held.outputs.clear();
                   return ok;
                 };
               }),
               size_t{2} * kRetargetRate * kSeconds);
  }
}
BENCHMARK(BM_RetargetModelPeak10Min)->Iterations(1)->Unit(benchmark::kSecond);

// --- tagging --------------------------------------------------------------

constexpr int kTagRate = 16000;
// 10 minutes of 200-sample hops: 48001 frames, 20 chunks of 2400.
constexpr int kTagChunks = 20;
constexpr int kTagChunk = 2400;
constexpr int kTagBands = 96;

void AppendDense(std::string* weights, int in, int out, uint32_t seed) {
  kivo_test::AppendFloats(weights, kivo_test::RandomFloats(static_cast<size_t>(in) * out, seed,
                                                           4.0f / static_cast<float>(in)));
  kivo_test::AppendFloats(weights,
                          kivo_test::RandomFloats(static_cast<size_t>(out), seed + 1, 0.1f));
}

void BM_MusicTaggingModelTfPeak10Min(benchmark::State& state) {
  for (auto _ : state) {
    ReportPeak(state, kivo_bench::MeasureCallPeak([]() -> std::function<bool()> {
                 static Held<kivo::MusicTaggingModelTf> held;
                 held.audio = Music(kTagRate, 1);
                 std::string weights;
                 AppendDense(&weights, kTagBands, 200, 61);
                 AppendDense(&weights, 200, 50, 63);
                 const std::string chunk = std::to_string(kTagChunk);
                 const std::string network =
                     "1 4 0\ndata " + std::to_string(kTagChunks) + " " + chunk + " 1 " +
                     std::to_string(kTagBands) + " 4 0\nPooling pool " + chunk + " 1 " + chunk +
                     " 1 0 0 4 0 AVE data pool\nInnerProduct embed 200 1 1 4 0 4 0 4 0 pool "
                     "embed\nInnerProduct logits 50 1 0 4 0 4 0 4 0 embed logits\nSigmoid prob "
                     "logits prob\n";
                 return held.Call(
                     kivo_test::ModelXml("MusicTaggingModelTf", "ferrolin", "music_tagging",
                                         "<input_node_name>data</input_node_name>"
                                         "<output_node_embed_name>embed</output_node_embed_name>"
                                         "<output_node_prob_name>prob</output_node_prob_name>"),
                     network, weights);
               }),
               size_t{kTagRate} * kSeconds);
  }
}
BENCHMARK(BM_MusicTaggingModelTfPeak10Min)->Iterations(1)->Unit(benchmark::kSecond);

// --- features -------------------------------------------------------------

// The call of one feature front end over 10 minutes of one channel.
template <class Make>
void FeaturePeak(benchmark::State& state, int rate, Make make) {
  for (auto _ : state) {
    ReportPeak(state, kivo_bench::MeasureCallPeak([rate, make]() -> std::function<bool()> {
                 static std::vector<float> audio;
                 audio = Music(rate, 1);
                 return [make] {
                   const auto feature = make();
                   feature->Process(audio.data(), static_cast<int>(audio.size()));
                   // The copy a model takes of the output counts too.
                   return feature->GetOutput().NumRows() > 0;
                 };
               }),
               static_cast<size_t>(rate) * kSeconds);
  }
}

void BM_MelFeaturePeak10Min(benchmark::State& state) {
  FeaturePeak(state, 16000, [] {
    const kivo::MelConfig config(96, -1.0f, 1.0f, 1.0f, 1e-5, 0.0f, 0.0f, false, 0, true, true,
                                 false, true);
    return std::make_unique<kivo::MelFeature>(1024, 200, 1024, 1, 1, 16000, config);
  });
}
BENCHMARK(BM_MelFeaturePeak10Min)->Iterations(1)->Unit(benchmark::kSecond);

void BM_MfccPeak10Min(benchmark::State& state) {
  FeaturePeak(state, 44100, [] {
    return std::make_unique<kivo::MFCC>(44100, 2048, 512, 2048, 1, 1, 128, 13, true, 0.0f, 0.0f, 0,
                                        true, nullptr, true);
  });
}
BENCHMARK(BM_MfccPeak10Min)->Iterations(1)->Unit(benchmark::kSecond);

void BM_ChromaCensPeak10Min(benchmark::State& state) {
  FeaturePeak(state, 44100, [] {
    auto chroma = std::make_unique<kivo::ChromaCens>(512, 12, 7, 12, 2, 21, 32.7032f);
    chroma->SetSampleRate(44100);
    return chroma;
  });
}
BENCHMARK(BM_ChromaCensPeak10Min)->Iterations(1)->Unit(benchmark::kSecond);

void BM_BeatTrackingFeaturePeak10Min(benchmark::State& state) {
  FeaturePeak(state, 44100, [] {
    return std::make_unique<kivo::BeatTrackingFeature>(2, std::vector<int>{1024, 2048, 4096},
                                                       std::vector<int>{}, 441, 1, 1, 0, 0);
  });
}
BENCHMARK(BM_BeatTrackingFeaturePeak10Min)->Iterations(1)->Unit(benchmark::kSecond);

// Versions 0 and 1 add the chroma of every frame size and one PCEN.
void BM_BeatTrackingFeatureTonalPeak10Min(benchmark::State& state) {
  const int version = static_cast<int>(state.range(0));
  FeaturePeak(state, 44100, [version] {
    return std::make_unique<kivo::BeatTrackingFeature>(version, std::vector<int>{1024, 2048, 4096},
                                                       std::vector<int>{}, 441, 1, 1, 0, 0);
  });
}
BENCHMARK(BM_BeatTrackingFeatureTonalPeak10Min)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

void BM_ChromaPeak10Min(benchmark::State& state) {
  FeaturePeak(state, 22050,
              [] { return std::make_unique<kivo::Chroma>(2048, 512, 0, 0, 0, 22050, 12); });
}
BENCHMARK(BM_ChromaPeak10Min)->Iterations(1)->Unit(benchmark::kSecond);

void BM_PcenPeak10Min(benchmark::State& state) {
  FeaturePeak(state, 22050,
              [] { return std::make_unique<kivo::PcenFeature>(2048, 512, 0, 0, 0, 128, 22050); });
}
BENCHMARK(BM_PcenPeak10Min)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
