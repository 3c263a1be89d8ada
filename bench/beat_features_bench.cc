// The beat-tracking front ends per second of 44.1 kHz audio (ten seconds of
// noise bursts): MadmomFeatureExtractor over the whole signal and streamed
// one frame per call (the pipeline node's way) at each frame size, and
// BeatTrackingFeature version 2 over its three frame sizes (hop 441,
// reflected). Every call's output shape is checked. ms_per_second: our
// milliseconds per second of audio; realtime_factor: seconds of audio per
// second of work. No peer computes these features, so there is no ratio.
#include <benchmark/benchmark.h>

#include <chrono>
#include <random>
#include <vector>

#include "kivo_engine/src/audio/beat_tracking_feature.h"
#include "kivo_engine/src/audio/madmon_feature.h"
#include "kivo_engine/src/common/audio_helpers.h"

namespace {

// Every benchmark builds its signal with Bursts, wraps the feature calls in Timed, passes that
// duration to SetIterationTime and adds it to a total that Report turns into counters. Signal
// generation, padding and construction stay outside the timed region. A wrong output shape marks
// the run as an error and ends its loop.
constexpr int kRate = 44100;
constexpr int kSeconds = 10;
constexpr int kHop = 441;

// The fixed seed gives each benchmark the same samples. Every 22050 samples, the first 1500 (about
// 34 ms) span ±0.5 and the rest are scaled to ±0.005, so ten seconds hold 20 bursts.
std::vector<float> Bursts() {
  std::mt19937 rng(17);
  std::uniform_real_distribution<float> d(-0.5f, 0.5f);
  std::vector<float> x(static_cast<size_t>(kRate) * kSeconds, 0.0f);
  for (size_t i = 0; i < x.size(); ++i) {
    x[i] = d(rng) * (i % (kRate / 2) < 1500 ? 1.0f : 0.01f);
  }
  return x;
}

// Expects the sum over all iterations, not one call's time. Five iterations taking 0.25 s in total
// cover 50 s of audio: 5 ms per second and a realtime factor of 200. Zero divisors yield 0.
void Report(benchmark::State& state, double seconds_of_work) {
  const double audio = kSeconds * static_cast<double>(state.iterations());
  state.counters["ms_per_second"] = audio > 0 ? 1000.0 * seconds_of_work / audio : 0;
  state.counters["realtime_factor"] = seconds_of_work > 0 ? audio / seconds_of_work : 0;
}

template <typename F>
double Timed(F&& f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_MadmomFeatureExtractorProcess(benchmark::State& state) {
  const int fft_len = static_cast<int>(state.range(0));
  const std::vector<float> x = Bursts();
  kivo::MadmomFeatureExtractor e(fft_len, kHop, 0, 1, 1);
  // 441000 / 441 + 1 = 1001 frames.
  const int frames = static_cast<int>(x.size()) / kHop + 1;
  double total = 0;
  for (auto _ : state) {
    const double once = Timed([&] { e.Process(x.data(), static_cast<int>(x.size())); });
    state.SetIterationTime(once);
    total += once;
    if (e.NumFrames() != frames || e.FeatureDim() != 2 * e.GetNumBands()) {
      state.SkipWithError("Process gave another shape");
      break;
    }
  }
  Report(state, total);
}

void BM_MadmomFeatureExtractorStreamed(benchmark::State& state) {
  const int fft_len = static_cast<int>(state.range(0));
  const std::vector<float> x = Bursts();
  // The extra fft_len samples serve the last frame: it starts at 1000 * 441 = 441000, which leaves
  // exactly fft_len samples to the buffer's end.
  std::vector<float> padded(x.size() + static_cast<size_t>(fft_len));
  kivo::ReflectPad(x.data(), padded.data(), static_cast<int>(x.size()),
                   static_cast<int>(padded.size()));
  const int frames = static_cast<int>(x.size()) / kHop + 1;
  kivo::MadmomFeatureExtractor e(fft_len, kHop, 0, 1, 1);
  double total = 0;
  for (auto _ : state) {
    bool shaped = true;
    const double once = Timed([&] {
      // Each iteration replays the stream from its beginning, so the reset is part of the measured
      // time.
      e.Reset();
      for (int f = 0; f < frames; ++f) {
        e.ProcessFrames(padded.data() + static_cast<size_t>(f) * kHop, 1);
        // Checked after each call because a check after the loop would see only the last one; once
        // false, it stays false.
        shaped = shaped && e.NumFrames() == 1;
      }
    });
    state.SetIterationTime(once);
    total += once;
    if (!shaped) {
      state.SkipWithError("a streamed call gave no frame");
      break;
    }
  }
  Report(state, total);
}

void BM_BeatTrackingFeatureV2(benchmark::State& state) {
  const std::vector<float> x = Bursts();
  kivo::BeatTrackingFeature feature(2, {1024, 2048, 4096}, {}, kHop, 1, 1, 0, 0);
  const int frames = static_cast<int>(x.size()) / kHop + 1;
  double total = 0;
  for (auto _ : state) {
    const double once = Timed([&] { feature.Process(x.data(), static_cast<int>(x.size())); });
    state.SetIterationTime(once);
    total += once;
    if (feature.NumFrames() != frames || feature.FeatureDim() != 314) {
      state.SkipWithError("Process gave another shape than 314 columns per frame");
      break;
    }
  }
  Report(state, total);
}

}  // namespace

// UseManualTime makes the library report the durations given to SetIterationTime instead of timing
// the whole loop body.
BENCHMARK(BM_MadmomFeatureExtractorProcess)->Arg(1024)->Arg(2048)->Arg(4096)->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MadmomFeatureExtractorStreamed)->Arg(1024)->Arg(2048)->Arg(4096)->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BeatTrackingFeatureV2)->UseManualTime()->Unit(benchmark::kMillisecond);
