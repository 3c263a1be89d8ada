// The neural echo canceller of "aec_mic_selection": once a model is loaded,
// each frame's microphone and reference go to the model engine as one flat
// vector [microphone | reference]; the engine answers the cleaned frame and
// one scalar (reported as the delay).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "audio_effect/src/audio_algorithm/aec/mic_selection.h"
#include "audio_effect/src/include/framework/bus.h"
#include "kivocore/kivo_engine.h"

namespace ostrel {

class EchoCancellerWithNeuralNetwork {
 public:
  EchoCancellerWithNeuralNetwork(int32_t sample_rate, int32_t channels);
  ~EchoCancellerWithNeuralNetwork();
  EchoCancellerWithNeuralNetwork(const EchoCancellerWithNeuralNetwork&) = delete;
  EchoCancellerWithNeuralNetwork& operator=(const EchoCancellerWithNeuralNetwork&) = delete;

  // 0 on success; -1 for a rate without a model (only 16000 and 44100 Hz
  // have one) or a size that is not a positive count; otherwise the failing
  // engine call's status. A second load releases what the first created.
  int32_t load(const void* model, int64_t size);
  // One frame: bus 0 the microphone (written), bus 1 the reference. 0 on
  // success, -1 or the engine's status when the frame is left as it came.
  int32_t process(std::vector<Bus>& buses);
  // The scalar output of the latest frame, truncated toward zero.
  int32_t secondOutput() const;
  int32_t frameSize() const { return frame_size_; }
  size_t inputSize() const { return input_.size(); }

 private:
  void release();
  void resize(int32_t frame_size);

  const char* const name_ = "EchoCancellerWithNeuralNetwork";
  KIVOExecutor executor_ = nullptr;
  KIVOEngine engine_ = nullptr;
  MicSelection mic_selection_;
  const int32_t sample_rate_;
  const int32_t channels_;
  int32_t frame_size_;
  float second_output_ = 0.f;
  std::vector<float> input_;
  std::vector<float> output_;
};

}  // namespace ostrel
