// "BeatTrackingModelTf" on 3 minutes of 44.1 kHz audio (a click-and-noise
// train at 120 bpm) with a generated network of the model's shapes (31
// chunks of 600 frames x 314 feature values in one batched call, three
// class probabilities per frame out): the whole Forward per iteration, then
// the same work stage by stage with the engine's TimeProfiler (feature,
// network, DBN, in ms) and peak_rss_kb, the peak resident size of a forked
// child that builds the model and runs one Forward. No peer does this work.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <ctime>
#include <iostream>
#include <string>
#include <vector>

#include "kivo_engine/src/audio/beat_tracking_feature.h"
#include "kivo_engine/src/audio/down_beat_tracking_dbn.h"
#include "kivo_engine/src/common/time_profiler.h"
#include "kivo_engine/src/models/tf/beat_tracking_model_tf.h"
#include "kivo_engine/src/testing/model_pack_builder.h"
#include "kivo_engine/src/testing/test_network.h"

namespace {

// The benchmark times whole Forward calls first, then gathers its counters outside the timed loop.
// StageSplit repeats the work by hand on the model's own decoder, and a forked child builds a
// second model from the same pack to measure memory. Audio and Network are built once and shared
// by these steps, so the batch shape and node names must agree throughout.
constexpr int kRate = 44100;
constexpr int kSeconds = 180;
constexpr int kHop = 441;
constexpr int kChunk = 600;
constexpr int kDim = 314;
// 180 * 44100 / 441 + 1 = 18001 frames.
constexpr int64_t kFrames = int64_t{kSeconds} * kRate / kHop + 1;
// 18001 / 600 + 1 = 31 chunks, room for 18600 frames; the last chunk holds one real frame.
constexpr int64_t kChunks = kFrames / kChunk + 1;

// Built on first use and kept until exit, so the pointer that Input hands to the tensor stays
// valid.
const std::vector<float>& Audio() {
  static const std::vector<float> x = [] {
    std::vector<float> a = kivo_test::RandomFloats(static_cast<size_t>(kRate) * kSeconds, 5, 0.02f);
    const std::vector<float> burst = kivo_test::RandomFloats(1323, 6, 0.7f);  // 30 ms
    // Bursts are added over the quiet noise every 22050 samples. The bound stops before a burst
    // could run past the end.
    for (size_t at = 0; at + burst.size() < a.size(); at += kRate / 2) {
      for (size_t i = 0; i < burst.size(); ++i) a[at + i] += burst[i];
    }
    return a;
  }();
  return x;
}

const kivo_test::FrameClassNetwork& Network() {
  static const kivo_test::FrameClassNetwork net =
      kivo_test::MakeFrameClassNetwork(kChunks * kChunk, kDim);
  return net;
}

// The names data and prob must match those StageSplit passes to the decoder.
std::string Xml() {
  return kivo_test::ModelXml("BeatTrackingModelTf", "ferrolin", "beat_tracking_model",
                             "<input_node_name>data</input_node_name>"
                             "<output_node_name>prob</output_node_name>");
}

std::vector<kivo::Tensor> Input() {
  std::vector<kivo::Tensor> input;
  input.emplace_back(kivo::TensorDims::FromVector({static_cast<int64_t>(Audio().size())}), 0,
                     Audio().data());
  return input;
}

// wait4 reports the usage of this one child, in kB on Linux. The figure is its whole resident
// peak, pages inherited at the fork included. A failed fork, wait, Init or Forward gives -1.
long PeakRssOfOneForwardKb(const kivo_test::HeldModelPack& pack) {
  const pid_t child = fork();
  if (child == 0) {
    kivo::BeatTrackingModelTf model;
    std::vector<kivo::Tensor> outputs;
    const bool ok = model.Init(pack.model()) == 0 && model.Forward(Input(), &outputs, nullptr) == 0;
    // _exit skips exit handlers and stdio flushing, so output the parent had buffered is not
    // written twice.
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  struct rusage usage {};
  if (child < 0 || wait4(child, &status, 0, &usage) < 0 || status != 0) return -1;
  return usage.ru_maxrss;
}

// The Forward's three stages with the same classes and settings.
bool StageSplit(benchmark::State& state, kivo::BasicDecoder& decoder) {
  kivo::TimeProfiler profiler;
  kivo::BeatTrackingFeature feature(2, {1024, 2048, 4096}, {}, kHop, 1, 1, 0, 0);
  feature.Process(Audio().data(), static_cast<int>(Audio().size()));
  const kivo::MatrixFloat features = feature.GetOutput();
  profiler.AddAnchor("feature");
  // Zero-filled because the features cover only 18001 of the 18600 rows; the other 599 stay zero
  // as padding.
  std::vector<float> buffer(static_cast<size_t>(kChunks * kChunk * kDim), 0.0f);
  features.WriteToBuffer(buffer.data());
  std::vector<std::vector<float>> answer;
  const std::vector<kivo::NamedTensor> in = {
      kivo::NamedTensor("data", {kChunks, kChunk, kDim}, buffer.data(), 0)};
  if (features.NumRows() != kFrames || decoder.Forward(in, {"prob"}, &answer) != 0) return false;
  profiler.AddAnchor("network");
  std::vector<float> observations;
  // Drops the first of each frame's three class values: p0 p1 p2 p3 p4 p5 becomes p1 p2 p4 p5.
  for (size_t i = 0; i < answer[0].size(); ++i) {
    if (i % 3 != 0) observations.push_back(answer[0][i]);
  }
  kivo::DownBeatTrackingDbn dbn({3, 4}, 100.0f, 55.0f, 215.0f, 60, 100, 16, 0.05f, true);
  const std::vector<float> beats = dbn.Decode(observations, 0);
  profiler.AddAnchor("dbn");
  profiler.PrintDurations(std::cout);
  const std::vector<int32_t>& ticks = profiler.ticks();
  const char* const labels[] = {"feature_ms", "network_ms", "dbn_ms"};
  // Each stage is the difference between neighbouring ticks, and the limit of 3 keeps the label
  // index in range. Unsigned subtraction survives a counter wrap: from 2147483647 to -2147483648
  // counts as 1.
  for (size_t i = 1; i < ticks.size() && i <= 3; ++i) {
    state.counters[labels[i - 1]] =
        static_cast<double>(static_cast<uint32_t>(ticks[i]) - static_cast<uint32_t>(ticks[i - 1])) *
        1000.0 / CLOCKS_PER_SEC;
  }
  // The decoded floats are counted in pairs, so 720 values mean 360 beats.
  state.counters["beats"] = static_cast<double>(beats.size() / 2);
  return true;
}

void BM_BeatTrackingModel3Min(benchmark::State& state) {
  const kivo_test::FrameClassNetwork& net = Network();
  const kivo_test::HeldModelPack pack(Xml(), net.description, net.weights);
  kivo::BeatTrackingModelTf model;
  if (model.Init(pack.model()) != 0) return state.SkipWithError("model not initialised");
  const std::vector<kivo::Tensor> input = Input();
  std::vector<kivo::Tensor> outputs;
  for (auto _ : state) {
    if (model.Forward(input, &outputs, nullptr) != 0 || outputs.size() != 1) {
      return state.SkipWithError("Forward failed");
    }
    benchmark::DoNotOptimize(outputs[0].Data());
  }
  // Borrows the decoder, so the model must outlive this call.
  if (!StageSplit(state, *model.decoder())) return state.SkipWithError("stage split failed");
  state.counters["peak_rss_kb"] = static_cast<double>(PeakRssOfOneForwardKb(pack));
  state.counters["audio_s"] = kSeconds;
}
// One fixed iteration keeps the library from repeating the three-minute Forward to settle its
// timing.
BENCHMARK(BM_BeatTrackingModel3Min)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
