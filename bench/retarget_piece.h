// What the "RetargetModel" benchmarks run on: an 8-bar phrase of noise
// bursts (a colour and a decay per beat) played over and over as
// interleaved stereo at 44.1 kHz, and a stand-in beat tracker answering
// 120 BPM in 4/4 for whatever it is given, so the time is the model's own.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "kivo_engine/src/engine/base_context.h"
#include "kivo_engine/src/tensor/tensor.h"
#include "kivo_engine/src/models/basic_model.h"

namespace kivo_bench {

constexpr int kRetargetRate = 44100;
constexpr int kRetargetBeat = kRetargetRate / 2;

class SteadyBeats : public kivo::BasicModel {
 public:
  int Forward(const std::vector<kivo::Tensor>& inputs, std::vector<kivo::Tensor>* outputs,
              kivo::BaseContext*) override {
    const double secs = static_cast<double>(inputs.at(0).ElementCount()) / kRetargetRate;
    std::vector<float> pairs;
    for (int k = 0; 0.5 * k < secs; ++k) {
      pairs.push_back(0.5f * static_cast<float>(k));
      pairs.push_back(static_cast<float>(k % 4 + 1));
    }
    outputs->clear();
    outputs->emplace_back(kivo::TensorDims::FromVector({static_cast<int64_t>(pairs.size())}), 0,
                          pairs.data());
    return 0;
  }
};

// The phrase repeated over `seconds` of interleaved stereo, the right
// channel at 0.75 of the left.
inline std::vector<float> RetargetPhrasePiece(int seconds) {
  constexpr int kPhraseBeats = 32;
  std::vector<float> phrase(static_cast<size_t>(kPhraseBeats) * kRetargetBeat);
  uint32_t seed = 11;
  const auto noise = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<float>(seed >> 8) / 8388608.0f - 1.0f;
  };
  for (int k = 0; k < kPhraseBeats; ++k) {
    const float pole = 0.1f + 0.8f * static_cast<float>((k * 7) % 11) / 11.0f;
    const float decay = 0.03f + 0.02f * static_cast<float>(k % 4);
    float lowpassed = 0.0f;
    float* slot = phrase.data() + static_cast<size_t>(k) * kRetargetBeat;
    for (int i = 0; i < kRetargetBeat; ++i) {
      lowpassed = pole * lowpassed + (1.0f - pole) * noise();
      slot[i] = 0.6f * lowpassed * std::exp(-static_cast<float>(i) / (decay * kRetargetRate)) +
                0.003f * noise();
    }
  }
  std::vector<float> stereo(2 * static_cast<size_t>(kRetargetRate) * seconds);
  for (size_t i = 0; i < stereo.size() / 2; ++i) {
    const float v = phrase[i % phrase.size()];
    stereo[2 * i] = v;
    stereo[2 * i + 1] = 0.75f * v;
  }
  return stereo;
}

}  // namespace kivo_bench
