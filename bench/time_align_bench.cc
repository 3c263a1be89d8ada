// "TimeAlignModel" over a minute of a 16 kHz pair (noise bursts, the second
// stream 25 hops late with noise of its own) in 100 ms blocks, a fresh
// model per minute; the aligner's vote alone between two aligners that
// hold five seconds of keys each; and one 4096-sample pair through the
// time-alignment handle (identify 502) under the costliest settings a
// model container may still carry.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "kivo_engine/src/audio/time_aligner.h"
#include "kivo_engine/src/models/time_align_model/time_align_model.h"
#include "kivo_engine/src/testing/model_pack_builder.h"
#include "kivo_engine/src/testing/test_network.h"
#include "kivocore/kivo_core.h"

namespace {

constexpr int kRate = 16000;
constexpr int kHop = 160;

// Bursts of coloured noise, 300 ms on and 200 ms off.
std::vector<float> Bursts(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(-0.3f, 0.3f);
  std::vector<float> x(n);
  float low = 0.0f;
  for (size_t i = 0; i < n; ++i) {
    low = 0.9f * low + 0.1f * u(rng);
    x[i] = (i % 8000) < 4800 ? u(rng) + 2.0f * low : 0.0f;
  }
  return x;
}

void BM_TimeAlignModelMinute16k(benchmark::State& state) {
  const size_t n = 60 * kRate, block = kRate / 10, lag = 25 * kHop;
  const std::vector<float> reference = Bursts(n, 1);
  std::mt19937 rng(2);
  std::normal_distribution<float> noise(0.0f, 0.01f);
  std::vector<float> mic(n);
  for (size_t i = 0; i < n; ++i) mic[i] = (i >= lag ? reference[i - lag] : 0.0f) + noise(rng);
  // One input tensor per block, built before timing: reference, then mic.
  std::vector<std::vector<kivo::Tensor>> inputs;
  for (size_t at = 0; at + block <= n; at += block) {
    std::vector<float> joined(reference.begin() + at, reference.begin() + at + block);
    joined.insert(joined.end(), mic.begin() + at, mic.begin() + at + block);
    inputs.emplace_back();
    inputs.back().emplace_back(kivo::TensorDims::FromVector({static_cast<int64_t>(joined.size())}),
                               0, joined.data());
  }
  std::vector<kivo::Tensor> outputs;
  for (auto _ : state) {
    kivo::TimeAlignModel model(320, kHop, 320, 0, 1, kRate, 5);
    int status = -1;
    for (const std::vector<kivo::Tensor>& input : inputs) {
      status = model.Forward(input, &outputs, nullptr);
      if (status != 0 && status != kivo::kTimeAlignNoResult) break;
    }
    if (status != 0 || outputs.size() != 1 ||
        outputs[0].FloatData()[0] != -26.0f * kHop) {
      state.SkipWithError("TimeAlignModel did not find the delay");
      break;
    }
    benchmark::DoNotOptimize(outputs[0].Data());
  }
  state.counters["minutes_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TimeAlignModelMinute16k)->Unit(benchmark::kMillisecond);

void BM_TimeAlignerVote(benchmark::State& state) {
  // Five seconds of random dB frames; B is A three frames late.
  const int bins = 161, frames = 500, block = 50, delay = 3;
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> level(-90.0f, -10.0f);
  std::vector<std::vector<float>> source(frames + delay, std::vector<float>(bins));
  for (auto& frame : source) {
    for (float& v : frame) v = level(rng);
  }
  kivo::TimeAligner a(bins, 100, 0, 100, 500, -56.0f, 8, 10, 10);
  kivo::TimeAligner b(bins, 100, 0, 100, 500, -56.0f, 8, 10, 10);
  for (int at = 0; at < frames; at += block) {
    kivo::MatrixFloat ma(block, bins), mb(block, bins);
    for (int r = 0; r < block; ++r) {
      for (int c = 0; c < bins; ++c) {
        ma.At(r, c) = source[at + r + delay][c];
        mb.At(r, c) = source[at + r][c];
      }
    }
    a.ExtractPeaks(ma);
    a.MakePairs();
    b.ExtractPeaks(mb);
    b.MakePairs();
  }
  for (auto _ : state) {
    int32_t offset = 0;
    if (!a.Align(b.fingerprints(), &offset) || offset != delay) {
      state.SkipWithError("the vote did not find the delay");
      break;
    }
    benchmark::DoNotOptimize(offset);
  }
  state.counters["keys"] = static_cast<double>(a.fingerprints().size());
}
BENCHMARK(BM_TimeAlignerVote)->Unit(benchmark::kMicrosecond);

// Model settings a container may carry, each at the edge of what Init
// accepts; the handle runs at 16 kHz whatever rate the model names.
struct EdgeSettings {
  const char* name;
  const char* params;
};
const EdgeSettings kEdgeSettings[] = {
    {"defaults", ""},
    // The largest frame at the highest rate: 125 frames a second.
    {"fft16384_hop3072_at384k",
     "<sample_rate>384000</sample_rate><fft_len>16384</fft_len><window_len>16384</window_len>"
     "<frame_shift>3072</frame_shift><buffer_size>60</buffer_size>"},
    // 1000 frames a second of 1025 bins, near as many cells as a second may
    // hold.
    {"fft2048_hop48_at48k",
     "<sample_rate>48000</sample_rate><fft_len>2048</fft_len><window_len>2048</window_len>"
     "<frame_shift>48</frame_shift><buffer_size>60</buffer_size>"},
    // The same frames every 32 samples: 64 frames over a sample.
    {"fft2048_hop32_at32k",
     "<sample_rate>32000</sample_rate><fft_len>2048</fft_len><window_len>2048</window_len>"
     "<frame_shift>32</frame_shift><buffer_size>60</buffer_size>"},
};

void BM_TimeAlignHandleEdgeSettings(benchmark::State& state) {
  const EdgeSettings& edge = kEdgeSettings[state.range(0)];
  state.SetLabel(edge.name);
  const std::string container = kivo_test::BuildModelContainer(
      kivo_test::ModelXml("TimeAlignModel", "none", "time_align_model", edge.params), "", "");
  constexpr uint32_t kBlock = 4096;
  executorContextCreateParameter p = {kRate, static_cast<int32_t>(kBlock), container.data(),
                                      static_cast<int32_t>(container.size()), 1};
  KIVOCoreHandle handle = nullptr;
  if (KIVOCoreCreateHandleByIdentify(&handle, KIVOCoreIdentify_TimeAlign, &p) != 0) {
    state.SkipWithError("the handle refused the settings");
    return;
  }
  // Twenty seconds of the pair, the second stream 2000 samples late.
  const size_t n = 20 * kRate, lag = 2000;
  const std::vector<float> reference = Bursts(n + lag, 3);
  std::vector<float> mic(n, 0.0f);
  for (size_t i = lag; i < n; ++i) mic[i] = reference[i - lag];
  size_t at = 0;
  auto push = [&]() {
    if (at + kBlock > n) at = 0;
    float* micChannels[1] = {mic.data() + at};
    float* refChannels[1] = {const_cast<float*>(reference.data()) + at};
    audioBuffer first = {1, kBlock, 0, micChannels};
    audioBuffer second = {1, kBlock, 0, refChannels};
    timeAlignBuffers pair = {&first, &second};
    audioBlock block = {KIVOCoreDataType_TimeAlign, 1, &pair};
    at += kBlock;
    return KIVOCoreProcessAsync(handle, &block);
  };
  // Ten seconds first: the aligners' history is full when timing starts.
  for (size_t k = 0; k < 10 * kRate / kBlock; ++k) {
    if (push() != 0) {
      state.SkipWithError("a block was refused");
      KIVOCoreDestroyHandle(handle);
      return;
    }
  }
  for (auto _ : state) {
    if (push() != 0) {
      state.SkipWithError("a block was refused");
      break;
    }
  }
  KIVOCoreDestroyHandle(handle);
}
BENCHMARK(BM_TimeAlignHandleEdgeSettings)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

}  // namespace
