// Speech and small helpers shared by the denoiser tests.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

#include "common_util/testing/espeak_speech.h"
#include "common_util/testing/scratch_dir.h"
#include "kivo_engine/src/tensor/tensor.h"

namespace kivo_test {

// A sentence from espeak-ng brought to `rate` by sox; empty (see *why)
// when either tool is missing or fails.
inline std::vector<float> Speech(int rate, std::string* why) {
  if (!EspeakAvailable()) {
    *why = "espeak-ng is not installed";
    return {};
  }
  if (std::system("command -v sox >/dev/null 2>&1") != 0) {
    *why = "sox is not installed";
    return {};
  }
  const SpokenWav spoken = Speak("Noise goes, the voice stays clear.", "denoise_speech.wav");
  const std::string resampled = ScratchFile("denoise_speech_" + std::to_string(rate) + ".wav");
  const std::string command =
      "sox -q -R '" + spoken.path + "' -r " + std::to_string(rate) + " '" + resampled + "'";
  if (!spoken.readable || std::system(command.c_str()) != 0) {
    *why = "espeak-ng or sox failed";
    return {};
  }
  WavSamples wav = ReadPcm16Wav(resampled);
  if (!wav.readable || wav.rate != rate || wav.samples.empty()) {
    *why = "the resampled speech is unreadable";
    return {};
  }
  return wav.samples;
}

inline std::vector<float> Speech16k(std::string* why) { return Speech(16000, why); }

// One float tensor of the given samples (copied).
inline std::vector<kivo::Tensor> SampleInput(const float* samples, int64_t count) {
  return {kivo::Tensor(kivo::TensorDims::FromVector({count}), 0, samples)};
}

}  // namespace kivo_test
