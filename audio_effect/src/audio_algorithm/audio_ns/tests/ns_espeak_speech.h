// Speech from espeak-ng (when the binary is installed) at any rate, with the
// stretches where it is active and where it pauses, for the suppressor's
// speech-in-noise tests.
#pragma once

#include <speex/speex_resampler.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "audio_effect/src/audio_algorithm/audio_ns/tests/ns_test_signals.h"
#include "common_util/testing/espeak_speech.h"

namespace ns_test {

// Band-limited conversion, so the speech keeps its spectrum up to the new
// Nyquist frequency.
inline std::vector<float> Resample(const std::vector<float>& x, int from, int to) {
  if (from == to) return x;
  int error = 0;
  SpeexResamplerState* st = speex_resampler_init(1, from, to, 10, &error);
  const int latency = speex_resampler_get_input_latency(st);
  std::vector<float> in = x;
  in.resize(x.size() + latency, 0.0f);
  std::vector<float> out(static_cast<size_t>(std::ceil(in.size() * static_cast<double>(to) / from)) + 16);
  spx_uint32_t inLength = static_cast<spx_uint32_t>(in.size());
  spx_uint32_t outLength = static_cast<spx_uint32_t>(out.size());
  speex_resampler_skip_zeros(st);
  speex_resampler_process_float(st, 0, in.data(), &inLength, out.data(), &outLength);
  speex_resampler_destroy(st);
  out.resize(std::min<size_t>(outLength, static_cast<size_t>(x.size() * static_cast<double>(to) / from)));
  return out;
}

// Sentences spoken by espeak-ng into this test's folder, resampled to rate
// and placed after leadIn seconds of silence with 0.4 s pauses between them.
// active marks the 10 ms frames within 30 dB of the loudest, silent those
// 60 dB below it; weak stretches between words count as neither. Empty when espeak-ng fails.
inline VoicedSpeech MakeEspeakSpeech(int rate, double leadIn) {
  const char* sentences[] = {
      "The quick brown fox jumps over the lazy dog.",
      "Noise suppression keeps the voice and removes the steady hiss.",
      "Please call Stella and ask her to bring these things with her from the store."};
  std::vector<float> speech(static_cast<size_t>(leadIn * rate), 0.0f);
  int index = 0;
  for (const char* text : sentences) {
    const kivo_test::SpokenWav spoken =
        kivo_test::Speak(text, "sentence" + std::to_string(index++) + ".wav");
    if (spoken.status != 0) return {};
    const int wavRate = spoken.rate;
    const std::vector<float>& pcm = spoken.samples;
    if (pcm.empty() || wavRate <= 0) return {};
    const std::vector<float> resampled = Resample(pcm, wavRate, rate);
    speech.insert(speech.end(), resampled.begin(), resampled.end());
    speech.insert(speech.end(), static_cast<size_t>(0.4 * rate), 0.0f);
  }
  VoicedSpeech out{speech, std::vector<bool>(speech.size(), false),
                   std::vector<bool>(speech.size(), false)};
  const size_t frame = static_cast<size_t>(rate / 100);
  double peak = 0;
  for (size_t pos = 0; pos + frame <= speech.size(); pos += frame) {
    peak = std::max(peak, Energy(speech, pos, pos + frame));
  }
  for (size_t pos = 0; pos + frame <= speech.size(); pos += frame) {
    const double e = Energy(speech, pos, pos + frame);
    if (e > peak * 1e-3) std::fill(out.active.begin() + pos, out.active.begin() + pos + frame, true);
    if (e < peak * 1e-6) std::fill(out.silent.begin() + pos, out.silent.begin() + pos + frame, true);
  }
  return out;
}

}  // namespace ns_test
