// The engine's whole-signal onset detector (kivo::OnsetDetector, version 1,
// fft 2048, hop 512, 128 mel bands) and MFCC (13 coefficients of 128 bands)
// over one minute of 44.1 kHz audio, a noise burst every 0.5 s over a quiet
// noise floor. The onset detector runs against aubio's spectral-flux onset
// detector at the same hop over the same audio: ratio = our time / aubio's
// (aubio's window is 1024; ours also builds a mel spectrogram and picks
// peaks with stepped thresholds). MFCC has no peer; realtime_factor is
// seconds of audio per second of work. MovingMax runs against the naive
// window maximum (ratio = its time / the naive loop's) for the windows the
// detector uses and a long one.
#include <aubio/aubio.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "bench/peer_ratio.h"
#include "kivo_engine/src/audio/mfcc.h"
#include "kivo_engine/src/audio/onset_detector.h"

namespace {

constexpr int kRate = 44100, kFft = 2048, kHop = 512, kMel = 128;
constexpr int kSeconds = 60;

std::vector<float> Bursts() {
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> d(-1.0f, 1.0f);
  std::vector<float> x(static_cast<size_t>(kSeconds) * kRate);
  for (size_t i = 0; i < x.size(); ++i) {
    const bool burst = i % (kRate / 2) < static_cast<size_t>(0.03 * kRate);
    x[i] = d(rng) * (burst ? 0.7f : 0.001f);
  }
  return x;
}

kivo::MelConfig Mel() {
  return kivo::MelConfig(kMel, 1e-10f, static_cast<float>(10.0 / std::log(10.0)), 1.0f, 0.0, 0.0f,
                         kRate / 2.0f, true, 0, true, true, false, true);
}

size_t AubioOnsets(const std::vector<float>& x) {
  aubio_onset_t* onset = new_aubio_onset("specflux", 2 * kHop, kHop, kRate);
  fvec_t* in = new_fvec(kHop);
  fvec_t* out = new_fvec(1);
  size_t onsets = 0;
  for (size_t i = 0; i + kHop <= x.size(); i += kHop) {
    std::copy(x.begin() + static_cast<std::ptrdiff_t>(i),
              x.begin() + static_cast<std::ptrdiff_t>(i + kHop), in->data);
    aubio_onset_do(onset, in, out);
    if (out->data[0] != 0) ++onsets;
  }
  del_fvec(out);
  del_fvec(in);
  del_aubio_onset(onset);
  return onsets;
}

void BM_OnsetDetectorPerMinute(benchmark::State& state) {
  const std::vector<float> x = Bursts();
  kivo::OnsetDetector detector(1, kRate, 2 * kSeconds, static_cast<int>(0.2f * kRate / kHop), true,
                               80, kFft, kHop, 0, 1, 1, Mel());
  kivo_bench::RunAgainstPeer(
      state,
      [&] {
        detector.Process(x.data(), static_cast<int>(x.size()));
        return detector.status() == kivo::kOnsetOk && detector.GetOutput().NumCols() > 0;
      },
      [&] { return AubioOnsets(x) > 0; });
  state.counters["realtime_factor"] = benchmark::Counter(
      kSeconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_OnsetDetectorPerMinute)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_MfccPerMinute(benchmark::State& state) {
  const std::vector<float> x = Bursts();
  kivo::MFCC mfcc(kRate, kFft, kHop, kFft, 1, 1, kMel, 13, true, 0.0f, 0.0f, 0, true, nullptr,
                  true);
  const int64_t frames = static_cast<int64_t>(x.size()) / kHop + 1;
  for (auto _ : state) {
    mfcc.Process(x.data(), static_cast<int>(x.size()));
    if (mfcc.NumFrames() != frames) {
      state.SkipWithError("MFCC gave the wrong number of frames");
      return;
    }
  }
  state.counters["realtime_factor"] = benchmark::Counter(
      kSeconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MfccPerMinute)->Unit(benchmark::kMillisecond);

// One frame per hop of a minute: the onset strength's length.
void BM_MovingMaxAgainstNaive(benchmark::State& state) {
  const int window = static_cast<int>(state.range(0));
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> d(0.0f, 1.0f);
  std::vector<float> x(static_cast<size_t>(kSeconds) * kRate / kHop + 1);
  for (float& v : x) v = d(rng);
  std::vector<float> out(x.size()), naive(x.size());
  const int n = static_cast<int>(x.size()), shift = window / 2 - 1;
  kivo_bench::RunAgainstPeer(
      state, [&] { return kivo::MovingMax(x, out, window, true); },
      [&] {
        for (int j = 0; j < n; ++j) {
          const int lo = std::max(0, j + shift - window + 1), hi = std::min(n - 1, j + shift);
          naive[j] = *std::max_element(x.begin() + lo, x.begin() + hi + 1);
        }
        benchmark::DoNotOptimize(naive.data());
        return naive == out;
      });
}
BENCHMARK(BM_MovingMaxAgainstNaive)->Arg(2)->Arg(6)->Arg(64)->UseManualTime();

}  // namespace
