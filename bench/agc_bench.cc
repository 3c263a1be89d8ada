// "agc" on one second of quiet speech-like mono per iteration, in 10 ms
// blocks, at 16 kHz (one band) and 48 kHz (three bands), against webrtc's
// AudioProcessing with only its gain control on and the effect's settings
// (adaptive digital, target 3 dBFS, 9 dB compression gain, limiter on,
// analog level limits 0-255, the newer level manager off) on the same audio
// in the same frames. Both split the bands, convert the samples and run the
// same legacy gain control.
// ratio = our time / the peer's.
#include <benchmark/benchmark.h>
#include <webrtc/modules/audio_processing/include/audio_processing.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "audio_effect/src/audio_algorithm/agc/agc.h"
#include "bench/peer_ratio.h"

namespace {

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

void BM_AgcVsWebrtcGainControl(benchmark::State& state) {
  const int rate = static_cast<int>(state.range(0));
  const int frame = rate / 100;
  const std::vector<float> signal = QuietSignal(rate);

  ostrel::AGC effect(rate, 1);
  std::vector<float> block(static_cast<size_t>(frame));
  float* channels[] = {block.data()};
  std::vector<ostrel::Bus> buses{ostrel::Bus("master", channels, 1, frame)};

  // The library's default also runs its newer level manager beside the
  // legacy gain control whenever that is on; the effect runs the legacy one
  // alone, so the peer does too.
  webrtc::Config legacy_only;
  legacy_only.Set<webrtc::ExperimentalAgc>(new webrtc::ExperimentalAgc(false));
  std::unique_ptr<webrtc::AudioProcessing> apm(webrtc::AudioProcessing::Create(legacy_only));
  webrtc::GainControl* gain = apm->gain_control();
  gain->set_mode(webrtc::GainControl::kAdaptiveDigital);
  gain->set_analog_level_limits(0, 255);
  gain->set_target_level_dbfs(3);
  gain->set_compression_gain_db(9);
  gain->enable_limiter(true);
  gain->Enable(true);
  const webrtc::StreamConfig config(rate, 1);
  std::vector<float> out(static_cast<size_t>(frame));

  // Each side stops at its first refused frame, which stops the benchmark.
  kivo_bench::RunAgainstPeer(
      state,
      [&] {
        for (int pos = 0; pos + frame <= rate; pos += frame) {
          std::copy_n(signal.begin() + pos, frame, block.begin());
          if (effect.process(buses) < 0) return false;
        }
        benchmark::ClobberMemory();
        return true;
      },
      [&] {
        for (int pos = 0; pos + frame <= rate; pos += frame) {
          const float* src[] = {signal.data() + pos};
          float* dst[] = {out.data()};
          if (apm->ProcessStream(src, config, config, dst) != webrtc::AudioProcessing::kNoError) {
            return false;
          }
        }
        benchmark::ClobberMemory();
        return true;
      });
}
BENCHMARK(BM_AgcVsWebrtcGainControl)
    ->Arg(16000)
    ->Arg(48000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
