// "TCNDenoiseModel" over a network of the design's shapes (magnitudes and
// log-mel in, four heads of 513 values out; 1024 / 512 framing), fed a
// second of 16 kHz or 44.1 kHz audio per iteration in 512-sample blocks:
// the real-time factor (seconds of audio per second of processing), and the
// same frames run stage by stage with the engine's TimeProfiler, in
// milliseconds per second of audio: front end (STFT and log-mel), network
// and ISTFT (combination and overlap-add).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <cmath>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "kivo_engine/src/audio/mel_feature.h"
#include "kivo_engine/src/common/time_profiler.h"
#include "kivo_engine/src/models/denoise/tcn_denoise_model.h"
#include "kivo_engine/src/testing/model_pack_builder.h"
#include "kivo_engine/src/testing/test_network.h"

namespace {

// Measures the denoise model in two ways per sample rate: first as whole Forward calls over a
// repeated second of audio, then split into stages on the same decoder by StageSplit. The split
// finishes each stage for all frames before it starts the next, keeping magnitudes, mel rows and
// network answers in per-frame vectors, so three anchors are enough to separate the stage times.
// One network, built on first use, serves both rates. kBins is kFft / 2 + 1, the non-negative
// frequencies of a real 1024-point transform.
constexpr int kFft = 1024, kHop = 512, kMel = 80, kBins = 513;

const kivo_test::FanOutNetwork& Network() {
  static const kivo_test::FanOutNetwork net = kivo_test::MakeFanOutNetwork(
      {{"data0", kBins}, {"data1", kMel}},
      {{"Mul_164", 0, kBins}, {"Sigmoid_163", 1, kBins}, {"decoder_sep2.0", 0, kBins},
       {"decoder_sep2.1", 1, kBins}},
      41, 0.5f);
  return net;
}

std::vector<float> Audio(int rate, int seconds) {
  std::vector<float> x = kivo_test::RandomFloats(static_cast<size_t>(rate) * seconds, 3, 0.05f);
  // The tone advances per sample, not per second, so its pitch follows the rate: 0.07 rad is about
  // 178 Hz at 16 kHz and 491 Hz at 44.1 kHz.
  for (size_t k = 0; k < x.size(); ++k) x[k] += static_cast<float>(0.3 * std::sin(0.07 * k));
  return x;
}

// Milliseconds per second of audio of each stage, over `seconds` of audio.
void StageSplit(benchmark::State& state, int rate, kivo::BasicDecoder& decoder) {
  const int seconds = 10;
  const std::vector<float> x = Audio(rate, seconds);
  // Only full frames count: ten seconds at 16 kHz give (160000 - 1024) / 512 + 1 = 311. The
  // subtraction is unsigned, so the audio must hold at least kFft samples.
  const int frames = static_cast<int>((x.size() - kFft) / kHop) + 1;
  kivo::MelFeature mel(kFft, kHop, kFft, 1, 1, kMel, -1.0f, 1.0f, 1.0f, 1.0, 0.0f, 8000.0f, rate,
                       false, 1, false, false, false, true, false);
  std::vector<std::vector<float>> magnitudes(frames, std::vector<float>(kBins));
  std::vector<std::vector<float>> log_mel(frames, std::vector<float>(kMel));
  std::vector<std::vector<std::vector<float>>> answers(frames);
  // The order of these names fixes the indices used on answers[f] below: 1 scales the magnitude, 2
  // and 3 give the phase.
  const std::vector<std::string> names = {"Mul_164", "Sigmoid_163", "decoder_sep2.0",
                                          "decoder_sep2.1"};
  kivo::MatrixFloat a(1, kBins), b(1, kBins);
  std::vector<float> synthesis(kFft);

  kivo::TimeProfiler profiler;
  for (int f = 0; f < frames; ++f) {
    mel.ProcessOneFrame(x.data() + static_cast<size_t>(f) * kHop, false);
    for (int i = 0; i < kBins; ++i) magnitudes[f][i] = mel.SpectrumRow().At(0, i);
    for (int i = 0; i < kMel; ++i) log_mel[f][i] = mel.Output().At(0, i);
  }
  profiler.AddAnchor("front end");
  for (int f = 0; f < frames; ++f) {
    const std::vector<kivo::NamedTensor> inputs = {
        kivo::NamedTensor("data0", {1, 1, 1, kBins}, magnitudes[f].data(), 0),
        kivo::NamedTensor("data1", {1, 1, 1, kMel}, log_mel[f].data(), 0)};
    if (decoder.ForwardInto(inputs, names, &answers[f]) != 0) {
      return state.SkipWithError("network failed");
    }
  }
  profiler.AddAnchor("network");
  for (int f = 0; f < frames; ++f) {
    for (int i = 0; i < kBins; ++i) {
      a.At(0, i) = magnitudes[f][i] * answers[f][1][i];
      // Only the signs and the ratio of the two heads matter to atan2, so they need not form a
      // unit vector; head 3 acts as the sine part, head 2 as the cosine.
      b.At(0, i) = std::atan2(answers[f][3][i], answers[f][2][i]);
    }
    if (!mel.InverseFrames(a, b, synthesis.data(), kFft, 1, kBins, f)) {
      return state.SkipWithError("inverse failed");
    }
    // Moves the second half to the front and clears the rest, so the next frame overlaps this one
    // by kHop samples. The first half is overwritten, as nothing here reads the audio.
    std::copy(synthesis.begin() + kHop, synthesis.end(), synthesis.begin());
    std::fill(synthesis.end() - kHop, synthesis.end(), 0.0f);
  }
  profiler.AddAnchor("istft");
  profiler.PrintDurations(std::cout);
  const std::vector<int32_t>& ticks = profiler.ticks();
  const char* const labels[] = {"front_end_ms_per_s", "network_ms_per_s", "istft_ms_per_s"};
  for (size_t i = 1; i < ticks.size() && i <= 3; ++i) {
    // Subtracting as uint32_t keeps the difference right when the 32-bit count wraps: from
    // 2147483647 to -2147483648 is 1 tick.
    const double ms = static_cast<double>(static_cast<uint32_t>(ticks[i]) -
                                          static_cast<uint32_t>(ticks[i - 1])) *
                      1000.0 / CLOCKS_PER_SEC;
    state.counters[labels[i - 1]] = ms / seconds;
  }
}

void BM_TcnDenoiseModel(benchmark::State& state) {
  const int rate = static_cast<int>(state.range(0));
  const kivo_test::FanOutNetwork& net = Network();
  const std::string params = "<fft_len>1024</fft_len><frame_shift>512</frame_shift><sample_rate>" +
                             std::to_string(rate) + "</sample_rate>";
  const kivo_test::HeldModelPack pack(kivo_test::ModelXml("TCNDenoiseModel", "ferrolin", "", params),
                                      net.description, net.weights);
  kivo::TCNDenoiseModel model;
  if (model.Init(pack.model()) != 0) return state.SkipWithError("model not initialised");
  const std::vector<float> x = Audio(rate, 1);
  const size_t blocks = x.size() / kHop;
  std::vector<kivo::Tensor> input(1);
  std::vector<kivo::Tensor> outputs;
  outputs.reserve(1);
  double total = 0.0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    for (size_t k = 0; k < blocks; ++k) {
      input[0] = kivo::Tensor(kivo::TensorDims::FromVector({int64_t{kHop}}), 0, x.data() + k * kHop);
      outputs.clear();
      if (model.Forward(input, &outputs, nullptr) != 0) {
        return state.SkipWithError("Forward failed");
      }
      benchmark::DoNotOptimize(outputs[0].Data());
    }
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  // Counts the samples really fed, without the tail that fills no block: at 16 kHz 31 blocks make
  // 15872 samples, so 100 iterations are 99.2 s.
  const double audio = static_cast<double>(state.iterations()) * blocks * kHop / rate;
  state.counters["realtime_factor"] = total > 0 ? audio / total : 0;
  StageSplit(state, rate, *model.decoder());
}
BENCHMARK(BM_TcnDenoiseModel)->Arg(16000)->Arg(44100)->Unit(benchmark::kMillisecond);

}  // namespace
