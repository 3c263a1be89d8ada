// Speech from espeak-ng (when the binary is installed) at any rate, with the
// stretches where it is active and where it pauses, for the suppressor's
// speech-in-noise tests.
#pragma once

#include <speex/speex_resampler.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "audio_effect/music-dsp/lib/ostrel_audio_io/wav/wav_input.h"
#include "audio_effect/src/audio_algorithm/audio_ns/tests/ns_test_signals.h"

namespace ns_test {

inline bool EspeakAvailable() { return std::system("command -v espeak-ng >/dev/null 2>&1") == 0; }

// The first channel of a WAV file; empty when unreadable.
inline std::vector<float> ReadWav(const std::string& path, int* rate) {
  WavInput input(path.c_str());
  if (input.getErrorCode() != 0 || input.getNumChannels() < 1) return {};
  *rate = input.getSampleRate();
  std::vector<std::vector<float>> channels(input.getNumChannels(),
                                           std::vector<float>(input.getNumFrames()));
  std::vector<float*> pointers;
  for (auto& channel : channels) pointers.push_back(channel.data());
  input.readPlanar(kivocore::span<float* const>(pointers.data(), pointers.size()),
                   static_cast<int32_t>(input.getNumFrames()));
  return channels[0];
}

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

// Sentences spoken by espeak-ng, resampled to rate and placed after leadIn
// seconds of silence with 0.4 s pauses between them. active marks the 10 ms
// frames within 30 dB of the loudest, silent those 60 dB below it; weak
// stretches between words count as neither. Empty when espeak-ng fails.
inline VoicedSpeech MakeEspeakSpeech(int rate, double leadIn, const std::filesystem::path& dir) {
  const char* sentences[] = {
      "The quick brown fox jumps over the lazy dog.",
      "Noise suppression keeps the voice and removes the steady hiss.",
      "Please call Stella and ask her to bring these things with her from the store."};
  std::vector<float> speech(static_cast<size_t>(leadIn * rate), 0.0f);
  int index = 0;
  for (const char* text : sentences) {
    const std::filesystem::path wav = dir / ("sentence" + std::to_string(index++) + ".wav");
    const std::string command =
        "espeak-ng -w '" + wav.string() + "' \"" + text + "\" >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) return {};
    int wavRate = 0;
    const std::vector<float> pcm = ReadWav(wav.string(), &wavRate);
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
