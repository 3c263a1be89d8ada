// Detects speech with a neural network run by the model engine: the first
// channel of the host's audio, brought to 16 kHz, streams into the
// "vad_model_stream_mobile" model, whose every step gives the speech
// probability of one 10 ms frame. The per-frame features ("nnvad") are those
// decisions smoothed with hangover; the overall features ("nnvad_overall")
// are the collected decisions after a majority filter and gap filling.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "audio_effect/src/audio_algorithm/analysis_common/engine_calls.h"
#include "audio_effect/src/include/framework/extractor.h"

namespace ostrel {

class NNVAD : public Extractor {
 public:
  static constexpr int32_t kType = 10;
  static constexpr int64_t kFrameFeature = 13;
  static constexpr int64_t kOverallFeature = 14;
  // The model's rate; host rates from kMinSampleRate up are converted to it.
  static constexpr int64_t kModelRate = 16000;
  static constexpr int64_t kMinSampleRate = 8000;
  static constexpr int64_t kMaxSampleRate = 384000;

  // `engine` is the library's engine except in tests.
  explicit NNVAD(int64_t sampleRate, const EngineCalls& engine = libraryEngineCalls());
  ~NNVAD() override;

  // Feeds channel 0 of bus 0 to the model and runs the model over what it
  // can (the decisions wait in the extractor for the feature reads); 0, -1
  // without a bus holding a channel, 110 without a model that loaded, else
  // the engine's status. A run of refused blocks logs one line.
  int32_t process(std::vector<Bus>& buses) override;
  // Nothing: the smoother and the frame count carry over.
  void reset() override {}
  // Sets one of the six parameters to (int)value; other names change nothing.
  void setParameter(const std::string& name, float value) override;
  // Throws std::out_of_range for a name that is not a parameter.
  std::string getParameter(const std::string& name) override;
  std::unordered_map<std::string, std::string> getParameters() override;
  // Input samples per 10 ms frame.
  int64_t getFrameSize() override;
  // Stores the rate only: the conversion stays as built.
  void setSampleRate(int64_t sampleRate) override;
  int64_t getSampleRate() override;
  // One smoothed decision per frame since the last read (type 13); one
  // record of duration -1 holding the last decision when none waits.
  FeatureMap getFrameFeatures() override;
  void readFrameFeatures(FeatureMap& features) override;
  // The decisions waiting, majority-filtered and gap-filled (type 14),
  // timed from 0; the per-frame smoother does not see them.
  FeatureMap getOverallFeatures() override;
  std::vector<FeatureDescriptor> getFeatureDescriptors() override;
  int32_t getType() override { return kType; }
  int32_t loadModel(const char* data, size_t size) override;
  int32_t loadModel(const std::string& data, size_t size) override;

  // Whether the host's audio is converted (decided at construction).
  bool resamples() const;
  bool hasResampler() const;

  class Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace ostrel
