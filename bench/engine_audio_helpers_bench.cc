// The engine's audio helpers over a minute of 16 kHz audio: the centred
// reflection pad an STFT front end applies, and 2048-point Hann framing
// (reflect-padded, hop 512, each frame windowed). Reported as the realtime
// factor: seconds of audio per second of work.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <random>
#include <vector>

#include "kivo_engine/src/common/audio_helpers.h"
#include "kivo_engine/src/common/window_functions.h"

namespace {

// Each timed pass works through kRate * kSeconds = 960000 samples.
constexpr int kRate = 16000;
constexpr int kSeconds = 60;
constexpr int kFrame = 2048;
constexpr int kHop = 512;

// Uniform noise from a fixed seed, so repeated runs time the same input.
std::vector<float> Noise(int count) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> d(-0.5f, 0.5f);
  std::vector<float> x(static_cast<size_t>(count));
  for (float& v : x) v = d(rng);
  return x;
}

// Each iteration handles kSeconds of audio, so 10 iterations taking 0.5 s in total give 60 * 10 /
// 0.5 = 1200. Must be called after the benchmark loop, when the iteration count is final; zero
// work gives 0 instead of a division by zero.
void SetRealtimeFactor(benchmark::State& state, double seconds_of_work) {
  state.counters["realtime_factor"] =
      seconds_of_work > 0 ? kSeconds * static_cast<double>(state.iterations()) / seconds_of_work : 0;
}

void BM_ReflectPad(benchmark::State& state) {
  const std::vector<float> x = Noise(kRate * kSeconds);
  // The padded length is 960000 + 2048 = 962048, which leaves half a frame, 1024 samples, on each
  // side of the signal.
  const int n = static_cast<int>(x.size()) + kFrame;
  std::vector<float> padded(static_cast<size_t>(n));
  double work = 0;
  // Only the pad call lies between the two clock reads. The same duration goes to the library as
  // the iteration's time and into the sum behind realtime_factor, so both figures rest on one
  // measurement.
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    kivo::ReflectPad(x.data(), padded.data(), static_cast<int>(x.size()), n);
    benchmark::DoNotOptimize(padded.data());
    const double once = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    work += once;
    state.SetIterationTime(once);
  }
  // The pad mirrors: the sample before the signal is its second one.
  if (padded[kFrame / 2 - 1] != x[1]) state.SkipWithError("ReflectPad did not mirror");
  SetRealtimeFactor(state, work);
}

void BM_HannFraming(benchmark::State& state) {
  const std::vector<float> x = Noise(kRate * kSeconds);
  const int n = static_cast<int>(x.size()) + kFrame;
  // The window comes as doubles and is narrowed to float once here, outside the timing, so the
  // inner loop multiplies float by float.
  const std::vector<double> window = kivo::MakeWindow(kivo::WindowType::kPeriodicHann, kFrame, kFrame);
  std::vector<float> w(window.begin(), window.end());
  std::vector<float> padded(static_cast<size_t>(n));
  // 960000 / 512 + 1 = 1876 frames. The last starts at 1875 * 512 = 960000 and ends at 962048,
  // exactly the padded length, so no frame reads past the buffer.
  const int frames = (n - kFrame) / kHop + 1;
  std::vector<float> framed(static_cast<size_t>(frames) * kFrame);
  double work = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    kivo::ReflectPad(x.data(), padded.data(), static_cast<int>(x.size()), n);
    // Frames overlap in the input (step kHop) but lie end to end in the output (step kFrame).
    for (int j = 0; j < frames; ++j) {
      const float* in = padded.data() + static_cast<size_t>(j) * kHop;
      float* out = framed.data() + static_cast<size_t>(j) * kFrame;
      for (int i = 0; i < kFrame; ++i) out[i] = in[i] * w[i];
    }
    benchmark::DoNotOptimize(framed.data());
    const double once = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    work += once;
    state.SetIterationTime(once);
  }
  // A periodic Hann window reaches 1 at its middle, index 1024, so frame 0 must hold the padded
  // sample there unchanged.
  if (window.size() != static_cast<size_t>(kFrame) || framed[kFrame / 2] != padded[kFrame / 2]) {
    state.SkipWithError("Hann framing went wrong");
  }
  SetRealtimeFactor(state, work);
}

BENCHMARK(BM_ReflectPad)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HannFraming)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
