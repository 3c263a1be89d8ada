// The echo-cancelling effects: "aec" removes the loudspeaker echo (bus
// "reference") from the microphone (bus "master"), and "aec_mic_selection"
// adds the choice between two microphones, the suppressor tuning "nlp_mode"
// (0, 1 or 2) and an optional neural echo canceller that takes over the
// two-bus path once its model is loaded. Both cut host blocks into 10 ms
// frames (512 samples at 44.1 kHz with a model).
//
// "aec" cleans every microphone channel, each with its own canceller and the
// reference channel of the same index; "aec_mic_selection" cleans the chosen
// one and copies it to both outputs.
//
// process takes one bus named "reference" (analysed, returned unchanged),
// one bus named "master" (cleaned without a reference), or two buses:
// microphone then reference, by position. Other bus vectors, and a
// reference with fewer channels than the microphone, are refused with -1
// and left as they came.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "audio_effect/src/include/framework/effect.h"

namespace ostrel {

class AEC : public Effect {
 public:
  // channels: the microphone channels (1 or 2), each cleaned with the
  // reference channel of its index.
  explicit AEC(int32_t sample_rate, int32_t channels = 1);
  ~AEC() override;

  const char* getName() override { return "aec"; }
  int64_t getLatency() override;
  int64_t getBlockSize() override;
  void reset() override {}
  int32_t process(std::vector<Bus>& buses) override;
  int32_t getNumInputBuses() override { return 2; }

  int32_t delayMs() const;
  float erleScore() const;
  // Rebuilds the core with mode (kept when outside 0..2); answers 0.
  int32_t setNlpMode(int32_t mode);

  class Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

class AecMicSelection : public Effect {
 public:
  AecMicSelection(int32_t sample_rate, int32_t channels);
  ~AecMicSelection() override;

  const char* getName() override { return "aec_mic_selection"; }
  void setParameter(const std::string& name, float value) override;
  int64_t getLatency() override;
  int64_t getBlockSize() override;
  // A fresh core: the echo path is learnt anew.
  void reset() override;
  int32_t process(std::vector<Bus>& buses) override;
  int32_t getNumInputBuses() override { return 2; }
  void loadModel(const char* data, size_t size) override;
  void loadModelShared(const std::shared_ptr<char[]> data, size_t size) override;

  // With a model, the network's second output; otherwise the core's delay.
  int32_t delayMs() const;
  bool modelLoaded() const;
  int32_t nlpMode() const;

  class AecMicSelectionImpl;

 private:
  Parameter nlp_mode_{parameters_, "nlp_mode", 0.0f, 0.0f, 2.0f};
  std::shared_ptr<AecMicSelectionImpl> impl_;
};

// Builders for the effect factory: rates below 100 Hz (no 10 ms frame) and
// channel counts outside 1..2 (more than the frame adapter carries) are
// refused with null.
std::unique_ptr<Effect> createAec(int32_t sample_rate, int32_t channels);
std::unique_ptr<Effect> createAecMicSelection(int32_t sample_rate, int32_t channels);

}  // namespace ostrel
