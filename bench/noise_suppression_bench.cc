// "noise_suppression" on one second of 48 kHz mono per iteration (a voiced
// speech-like signal in white noise at 5 dB SNR), in host blocks of 10 ms,
// against a peer on the same audio in the same frames: the legacy noise
// suppressor of webrtc-audio-processing (its AudioProcessing interface, noise
// suppression alone at its highest level) and speexdsp's preprocessor with
// only its denoiser on. ratio = our time / the peer's.
#include <benchmark/benchmark.h>
#include <speex/speex_preprocess.h>
#include <webrtc/modules/audio_processing/include/audio_processing.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "audio_effect/src/audio_algorithm/audio_ns/noise_suppression.h"
#include "audio_effect/src/audio_algorithm/audio_ns/tests/ns_test_signals.h"
#include "bench/peer_ratio.h"

namespace {

constexpr int kRate = 48000;
constexpr int kBlock = kRate / 100;

std::vector<float> Program() {
  ns_test::VoicedSpeech speech = ns_test::MakeVoicedSpeech(kRate, 1.0, 0.1, 3);
  ns_test::ScaleToRms(speech.samples, 0.1, speech.active);
  const std::vector<float> noise = ns_test::WhiteNoise(speech.samples.size(), 4, 0.056f);
  for (size_t i = 0; i < noise.size(); ++i) speech.samples[i] += noise[i];
  return speech.samples;
}

// "noise_suppression" over the whole program, block by block in place.
class Ours {
 public:
  Ours() : effect_(kRate, 1), program_(Program()), block_(kBlock) {
    channels_[0] = block_.data();
    buses_.emplace_back("master", channels_, 1, kBlock);
  }
  void run() {
    for (int pos = 0; pos + kBlock <= kRate; pos += kBlock) {
      std::copy_n(program_.begin() + pos, kBlock, block_.begin());
      benchmark::DoNotOptimize(effect_.process(buses_));
    }
    benchmark::ClobberMemory();
  }

 private:
  ostrel::NoiseSuppression effect_;
  const std::vector<float> program_;
  std::vector<float> block_;
  float* channels_[1];
  std::vector<ostrel::Bus> buses_;
};

void BM_NoiseSuppressionVsWebrtcLegacy(benchmark::State& state) {
  Ours ours;
  std::unique_ptr<webrtc::AudioProcessing> apm(webrtc::AudioProcessing::Create());
  apm->noise_suppression()->set_level(webrtc::NoiseSuppression::kVeryHigh);
  apm->noise_suppression()->Enable(true);
  const webrtc::StreamConfig config(kRate, 1);
  const std::vector<float> program = Program();
  std::vector<float> out(kBlock);
  kivo_bench::RunAgainstPeer(
      state, [&] { ours.run(); },
      [&] {
        for (int pos = 0; pos + kBlock <= kRate; pos += kBlock) {
          const float* src[] = {program.data() + pos};
          float* dst[] = {out.data()};
          benchmark::DoNotOptimize(apm->ProcessStream(src, config, config, dst));
        }
        benchmark::ClobberMemory();
      });
}
BENCHMARK(BM_NoiseSuppressionVsWebrtcLegacy)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_NoiseSuppressionVsSpeex(benchmark::State& state) {
  Ours ours;
  SpeexPreprocessState* st = speex_preprocess_state_init(kBlock, kRate);
  int on = 1, off = 0;
  speex_preprocess_ctl(st, SPEEX_PREPROCESS_SET_DENOISE, &on);
  speex_preprocess_ctl(st, SPEEX_PREPROCESS_SET_AGC, &off);
  speex_preprocess_ctl(st, SPEEX_PREPROCESS_SET_VAD, &off);
  speex_preprocess_ctl(st, SPEEX_PREPROCESS_SET_DEREVERB, &off);
  const std::vector<float> program = Program();
  std::vector<spx_int16_t> pcm(program.size());
  for (size_t i = 0; i < program.size(); ++i) {
    pcm[i] = static_cast<spx_int16_t>(
        std::min(32767.0f, std::max(-32768.0f, std::round(program[i] * 32767.0f))));
  }
  std::vector<spx_int16_t> frame(kBlock);
  kivo_bench::RunAgainstPeer(
      state, [&] { ours.run(); },
      [&] {
        for (int pos = 0; pos + kBlock <= kRate; pos += kBlock) {
          std::copy(pcm.begin() + pos, pcm.begin() + pos + kBlock, frame.begin());
          benchmark::DoNotOptimize(speex_preprocess_run(st, frame.data()));
        }
        benchmark::ClobberMemory();
      });
  speex_preprocess_state_destroy(st);
}
BENCHMARK(BM_NoiseSuppressionVsSpeex)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
