// The offline beat extractor (type 7): the whole signal in one block goes
// to the model engine's "beat_tracking_mobile_offline_model" executor, and
// the (time, kind) pairs it answers come back as overall features of type 6.
// The host supplies the model container by loadModel.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "audio_effect/src/include/framework/extractor.h"

namespace ostrel {

class BeatTrackingOffline : public Extractor {
 public:
  BeatTrackingOffline();
  ~BeatTrackingOffline() override;

  // Without a loaded model: "load model first" and -1. Otherwise the first
  // channel of the first bus runs through the model and replaces the
  // stored results; 0.
  int32_t process(std::vector<Bus>& buses) override;
  void reset() override {}
  FeatureMap getFrameFeatures() override { return {}; }
  // The stored results as consecutive (time, kind) pairs under type 6, an
  // odd last value left out.
  FeatureMap getOverallFeatures() override;
  std::vector<FeatureDescriptor> getFeatureDescriptors() override;
  int32_t getType() override { return 7; }
  std::string getVersion() override { return "v1.4"; }
  std::string getModelName() override { return "bt_ferrolin_mobile_offline"; }
  // Creates the engine and the executor and starts it: the first non-zero
  // status of those calls. A load replaces the model held before.
  int32_t loadModel(const char* data, size_t size) override;
  int32_t loadModel(const std::string& data, size_t size) override;

  // Feature type of the beats.
  static constexpr int64_t kBeatFeature = 6;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace ostrel
