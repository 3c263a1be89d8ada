// Cost of the "agc" effect per 10 ms mono frame at 16 kHz (one band) and
// 48 kHz (three bands), against the legacy gain control called directly on
// frames already split into 16-bit bands. ratio_to_legacy is effect time /
// direct time: what the frame adapter, the band splitting and the sample
// conversions add around the gain control.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "audio_effect/src/audio_algorithm/agc/agc.h"
#include "audio_effect/src/dsplib/webrtc_legacy/webrtc_legacy.h"

namespace {

constexpr int kFrames = 100;  // one second of distinct frames, cycled

// One second of a speech-like quiet signal at the rate.
std::vector<float> QuietSignal(int rate) {
  std::vector<float> x(static_cast<size_t>(rate));
  for (size_t i = 0; i < x.size(); ++i) {
    const double t = static_cast<double>(i) / rate;
    const double envelope = 0.5 + 0.5 * std::sin(2.0 * 3.14159265358979 * 3.0 * t);
    x[i] = static_cast<float>(0.01 * envelope * std::sin(2.0 * 3.14159265358979 * 220.0 * t));
  }
  return x;
}

// The legacy gain control as the effect sets it up, fed int16 bands.
class DirectAgc {
 public:
  explicit DirectAgc(int rate) : instance_(WebRtcAgc_Create()), bands_(rate == 48000 ? 3 : 1) {
    WebRtcAgc_Init(instance_, 0, 255, 2, static_cast<uint32_t>(rate));
    WebRtcAgc_set_config(instance_, WebRtcAgcConfig{3, 9, 1});
    const std::vector<float> signal = QuietSignal(rate);
    data_.assign(static_cast<size_t>(kFrames) * bands_ * 160, 0);
    // Band 0 carries the signal's first 160 samples of each frame; the upper
    // bands are quiet, as speech bands above 8 kHz are.
    for (int f = 0; f < kFrames; ++f) {
      for (int i = 0; i < 160; ++i) {
        data_[static_cast<size_t>(f) * bands_ * 160 + i] =
            static_cast<int16_t>(signal[static_cast<size_t>(f) * (rate / 100) + i] * 32767.0f);
      }
    }
  }
  ~DirectAgc() { WebRtcAgc_Free(instance_); }
  DirectAgc(const DirectAgc&) = delete;
  DirectAgc& operator=(const DirectAgc&) = delete;

  void processFrame(int frame) {
    int16_t* bands[3];
    for (size_t b = 0; b < bands_; ++b) {
      bands[b] = &data_[(static_cast<size_t>(frame % kFrames) * bands_ + b) * 160];
    }
    WebRtcAgc_Process(instance_, bands, bands_, 160, bands, 127, &level_, 0, &warning_);
  }

 private:
  void* instance_;
  const size_t bands_;
  std::vector<int16_t> data_;
  int32_t level_ = 0;
  uint8_t warning_ = 0;
};

void BM_AgcEffect(benchmark::State& state) {
  const int rate = static_cast<int>(state.range(0));
  const int frame = rate / 100;
  ostrel::AGC effect(rate, 1);
  std::vector<float> signal = QuietSignal(rate);
  std::vector<float> block(static_cast<size_t>(frame));
  float* channels[] = {block.data()};
  std::vector<ostrel::Bus> buses{ostrel::Bus("master", channels, 1, frame)};
  effect.process(buses);  // sizes the rings

  int f = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    std::copy_n(signal.begin() + static_cast<long>(f % kFrames) * frame, frame, block.begin());
    benchmark::DoNotOptimize(effect.process(buses));
    benchmark::ClobberMemory();
    ++f;
  }
  const double through_effect =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  // The same number of frames through the gain control directly.
  DirectAgc direct(rate);
  const auto direct_start = std::chrono::steady_clock::now();
  for (benchmark::IterationCount i = 0; i < state.iterations(); ++i) {
    direct.processFrame(static_cast<int>(i));
    benchmark::ClobberMemory();
  }
  const double legacy =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - direct_start).count();

  state.SetItemsProcessed(state.iterations());  // frames
  state.counters["ratio_to_legacy"] = legacy > 0.0 ? through_effect / legacy : 0.0;
}

void BM_LegacyAgcDirect(benchmark::State& state) {
  DirectAgc direct(static_cast<int>(state.range(0)));
  int f = 0;
  for (auto _ : state) {
    direct.processFrame(f++);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_AgcEffect)->Arg(16000)->Arg(48000);
BENCHMARK(BM_LegacyAgcDirect)->Arg(16000)->Arg(48000);

}  // namespace
