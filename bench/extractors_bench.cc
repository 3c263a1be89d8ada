// Volume and onset extraction over 60 s of mono audio (a drum-like pattern of
// decaying noise bursts and tones) in 1024-sample blocks. Onsets run against
// aubio's onset detector (its default method and "complex") at the
// extractor's own analysis geometry: both on the signal made at 16 kHz,
// frames of 512 samples every 256; ratio = our time / aubio's. Volume runs
// at 44.1 kHz, with no peer.
#include <aubio/aubio.h>
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "audio_effect/src/audio_algorithm/onset_detection/onset_detection_core.h"
#include "audio_effect/src/include/framework/extractor_factory.h"
#include "bench/peer_ratio.h"

namespace {

constexpr int kRate = 44100;
constexpr int kOnsetRate = 16000;
constexpr size_t kBlock = 1024;

std::vector<float> MakeSignal(int rate) {
  std::vector<float> x(static_cast<size_t>(60 * rate));
  std::mt19937 random(5);
  std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
  for (size_t i = 0; i < x.size(); ++i) {
    const double t = static_cast<double>(i) / rate;
    const double sinceBeat = std::fmod(t, 0.25);
    x[i] = static_cast<float>(std::exp(-sinceBeat * 20.0) *
                              (0.4 * std::sin(2 * M_PI * 110.0 * t) + 0.3 * noise(random)));
  }
  return x;
}

// The extractor over the whole signal, block by block; -1 when it refused a
// block.
int64_t Extract(int32_t type, int rate, const std::vector<float>& x) {
  std::vector<float> block(kBlock);
  float* channels[1] = {block.data()};
  std::vector<ostrel::Bus> buses;
  buses.emplace_back("master", channels, 1, static_cast<int>(kBlock));
  auto extractor = ExtractorFactory::createExtractor(type, rate, 1);
  size_t features = 0;
  for (size_t i = 0; i + kBlock <= x.size(); i += kBlock) {
    std::copy(x.begin() + i, x.begin() + i + kBlock, block.begin());
    if (extractor->process(buses) < 0) return -1;
    for (const auto& entry : extractor->getFrameFeatures()) features += entry.second.size();
  }
  return static_cast<int64_t>(features);
}

void BM_VolumeExtractor(benchmark::State& state) {
  const std::vector<float> x = MakeSignal(kRate);
  for (auto _ : state) {
    if (Extract(3, kRate, x) < 0) {
      state.SkipWithError("the extractor refused a block");
      return;
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * x.size()));
}

// aubio's onset detector with the given method over the signal, hop by hop.
size_t AubioOnsets(const char* method, const std::vector<float>& x) {
  constexpr uint_t kWindow = OnsetDetectionCore::kFrame;
  constexpr uint_t kHop = OnsetDetectionCore::kHop;
  aubio_onset_t* onset = new_aubio_onset(method, kWindow, kHop, kOnsetRate);
  fvec_t* in = new_fvec(kHop);
  fvec_t* out = new_fvec(1);
  size_t onsets = 0;
  for (size_t i = 0; i + kHop <= x.size(); i += kHop) {
    std::copy(x.begin() + i, x.begin() + i + kHop, in->data);
    aubio_onset_do(onset, in, out);
    if (out->data[0] != 0) ++onsets;
  }
  del_fvec(out);
  del_fvec(in);
  del_aubio_onset(onset);
  return onsets;
}

// Ours against aubio's onset detector with the given method.
void OnsetsAgainstAubio(benchmark::State& state, const char* method) {
  const std::vector<float> x = MakeSignal(kOnsetRate);
  kivo_bench::RunAgainstPeer(
      state, [&] { return Extract(1, kOnsetRate, x) >= 0; },
      [&] { benchmark::DoNotOptimize(AubioOnsets(method, x)); });
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * x.size()));
}

// Against aubio's default (high-frequency content, magnitudes only).
void BM_OnsetExtractorVsAubio(benchmark::State& state) { OnsetsAgainstAubio(state, "default"); }

// Against aubio's "complex" method, the same complex-domain deviation ours
// computes.
void BM_OnsetExtractorAgainstAubioComplex(benchmark::State& state) {
  OnsetsAgainstAubio(state, "complex");
}

BENCHMARK(BM_VolumeExtractor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OnsetExtractorVsAubio)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OnsetExtractorAgainstAubioComplex)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
