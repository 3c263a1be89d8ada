// Finds the beats of a whole signal at once: one block holding all of it
// goes through the "beat_tracking_mobile_offline_model" model, whose output
// is read as consecutive (time, kind) pairs, each an overall feature 6.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "audio_effect/src/audio_algorithm/analysis_common/engine_calls.h"
#include "audio_effect/src/include/framework/extractor.h"

namespace ostrel {

class BeatTrackingOffline : public Extractor {
 public:
  static constexpr int32_t kType = 7;
  static constexpr int64_t kBeatFeature = 6;
  // The rate the descriptor names, whatever the host's.
  static constexpr int64_t kModelRate = 44100;

  explicit BeatTrackingOffline(const EngineCalls& engine = libraryEngineCalls());
  ~BeatTrackingOffline() override;

  // Runs the model on channel 0 of bus 0 and keeps its pairs in place of
  // the previous run's: 0; -1 without a model (or a bus with a channel);
  // the first non-zero engine status, leaving no pairs; -2 for an output
  // shape that cannot be held.
  int32_t process(std::vector<Bus>& buses) override;
  void reset() override {}
  FeatureMap getFrameFeatures() override { return {}; }
  // Every kept pair, whatever its kind; an odd last value is ignored.
  FeatureMap getOverallFeatures() override;
  std::vector<FeatureDescriptor> getFeatureDescriptors() override;
  int32_t getType() override { return kType; }
  std::string getVersion() override { return "v1.4"; }
  std::string getModelName() override { return "bt_ferrolin_mobile_offline"; }
  // The first non-zero status of the engine calls, without a log line; -3
  // with a line when the container's model class is not
  // "BeatTrackingModelTf".
  int32_t loadModel(const char* data, size_t size) override;
  int32_t loadModel(const std::string& data, size_t size) override;

  class Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace ostrel
