// Volume and onset extraction over 60 s of 44.1 kHz mono audio (a drum-like
// pattern of decaying noise bursts and tones) in 1024-sample blocks, against
// aubio's onset detector (default method, 1024/512) over the same signal.
// Compare the times of BM_OnsetExtractor and BM_AubioOnset for the ratio.
#include <aubio/aubio.h>
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "audio_effect/src/include/framework/extractor_factory.h"

namespace {

constexpr int kRate = 44100;
constexpr size_t kBlock = 1024;

const std::vector<float>& Signal() {
  static const std::vector<float> signal = [] {
    std::vector<float> x(static_cast<size_t>(60 * kRate));
    std::mt19937 random(5);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    for (size_t i = 0; i < x.size(); ++i) {
      const double t = static_cast<double>(i) / kRate;
      const double sinceBeat = std::fmod(t, 0.25);
      x[i] = static_cast<float>(std::exp(-sinceBeat * 20.0) *
                                (0.4 * std::sin(2 * M_PI * 110.0 * t) + 0.3 * noise(random)));
    }
    return x;
  }();
  return signal;
}

void RunExtractor(benchmark::State& state, int32_t type) {
  const std::vector<float>& x = Signal();
  std::vector<float> block(kBlock);
  for (auto _ : state) {
    auto extractor = ExtractorFactory::createExtractor(type, kRate, 1);
    size_t features = 0;
    for (size_t i = 0; i + kBlock <= x.size(); i += kBlock) {
      std::copy(x.begin() + i, x.begin() + i + kBlock, block.begin());
      float* channels[1] = {block.data()};
      std::vector<ostrel::Bus> buses;
      buses.emplace_back("master", channels, 1, static_cast<int>(kBlock));
      extractor->process(buses);
      for (const auto& entry : extractor->getFrameFeatures()) features += entry.second.size();
    }
    benchmark::DoNotOptimize(features);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * x.size()));
}

void BM_VolumeExtractor(benchmark::State& state) { RunExtractor(state, 3); }
void BM_OnsetExtractor(benchmark::State& state) { RunExtractor(state, 1); }

void BM_AubioOnset(benchmark::State& state) {
  const std::vector<float>& x = Signal();
  const uint_t hop = 512;
  for (auto _ : state) {
    aubio_onset_t* onset = new_aubio_onset("default", 1024, hop, kRate);
    fvec_t* in = new_fvec(hop);
    fvec_t* out = new_fvec(1);
    size_t onsets = 0;
    for (size_t i = 0; i + hop <= x.size(); i += hop) {
      std::copy(x.begin() + i, x.begin() + i + hop, in->data);
      aubio_onset_do(onset, in, out);
      if (out->data[0] != 0) ++onsets;
    }
    benchmark::DoNotOptimize(onsets);
    del_fvec(out);
    del_fvec(in);
    del_aubio_onset(onset);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * x.size()));
}

BENCHMARK(BM_VolumeExtractor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OnsetExtractor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AubioOnset)->Unit(benchmark::kMillisecond);

}  // namespace
