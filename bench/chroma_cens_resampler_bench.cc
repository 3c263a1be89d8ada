// The retarget front ends per minute of 44.1 kHz audio (a minute of chords
// with noise): ChromaCens with its owner's settings (hop 441, 7 octaves,
// smoothing 21), and ResampleWithTable to 22050 and 16000 Hz against
// speexdsp's resampler at its best quality (10) doing the same conversion.
// Every call's output size is checked. ms_per_minute: our milliseconds per
// minute of audio; ratio: our time / speexdsp's.
#include <benchmark/benchmark.h>

#include <speex/speex_resampler.h>

#include <cmath>
#include <random>
#include <vector>

#include "bench/peer_ratio.h"
#include "kivo_engine/src/audio/chroma_cens.h"
#include "kivo_engine/src/audio/resampler.h"

namespace {

constexpr int kRate = 44100;
constexpr int kSeconds = 60;

// Four-note chords changing every half second, with a little noise.
std::vector<float> Minute() {
  std::mt19937 rng(23);
  std::uniform_real_distribution<float> noise(-0.01f, 0.01f);
  const double roots[] = {130.81, 146.83, 164.81, 174.61, 196.0, 220.0, 246.94};
  std::vector<float> x(static_cast<size_t>(kRate) * kSeconds);
  for (size_t i = 0; i < x.size(); ++i) {
    const double root = roots[(i / (kRate / 2)) % 7];
    const double t = static_cast<double>(i) / kRate;
    double v = 0.0;
    for (const double ratio : {1.0, 1.26, 1.5, 2.0})
      v += 0.1 * std::sin(2.0 * M_PI * root * ratio * t);
    x[i] = static_cast<float>(v) + noise(rng);
  }
  return x;
}

void PerMinute(benchmark::State& state, double seconds) {
  const double minutes = static_cast<double>(state.iterations()) * kSeconds / 60.0;
  state.counters["ms_per_minute"] = minutes > 0 ? 1e3 * seconds / minutes : 0;
}

void BM_ChromaCensProcess(benchmark::State& state) {
  const std::vector<float> x = Minute();
  kivo::ChromaCens cens(441, 12, 7, 12, 2, 21, kivo::ChromaCens::kC1);
  double total = 0.0;
  for (auto _ : state) {
    double once = 0.0;
    const bool ok = kivo_bench::TimeOnce(
        [&] {
          cens.Process(x.data(), static_cast<int>(x.size()));
          return cens.GetOutput().NumRows() > 5000 && cens.GetOutput().NumCols() == 12;
        },
        &once);
    if (!ok) {
      state.SkipWithError("ChromaCens gave another shape");
      return;
    }
    state.SetIterationTime(once);
    total += once;
  }
  PerMinute(state, total);
}

void BM_ResampleWithTable(benchmark::State& state) {
  const int target = static_cast<int>(state.range(0));
  const std::vector<float> x = Minute();
  const kivo::Resampler resampler;
  const size_t expected = static_cast<size_t>(std::ceil(x.size() * (target / 44100.0f)));
  std::vector<float> ours;
  std::vector<float> theirs(expected + 1024);
  int error = 0;
  SpeexResamplerState* speex =
      speex_resampler_init(1, kRate, static_cast<spx_uint32_t>(target), 10, &error);
  if (speex == nullptr || error != 0) {
    state.SkipWithError("speexdsp refused the rates");
    return;
  }
  kivo_bench::RunAgainstPeer(
      state,
      [&] {
        return resampler.ResampleWithTable(x, ours, 44100.0f, static_cast<float>(target), false,
                                           true) &&
               ours.size() == expected;
      },
      [&] {
        speex_resampler_reset_mem(speex);
        spx_uint32_t in_len = static_cast<spx_uint32_t>(x.size());
        spx_uint32_t out_len = static_cast<spx_uint32_t>(theirs.size());
        const int status =
            speex_resampler_process_float(speex, 0, x.data(), &in_len, theirs.data(), &out_len);
        return status == RESAMPLER_ERR_SUCCESS && in_len == x.size() && out_len + 1024 >= expected;
      });
  speex_resampler_destroy(speex);
  // One iteration is one minute of audio.
  state.counters["ms_per_minute"] = state.counters["ours_ms"];
}

}  // namespace

BENCHMARK(BM_ChromaCensProcess)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_ResampleWithTable)
    ->Arg(22050)
    ->Arg(16000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
