// Reports beats as (time, kind) pairs while the audio streams: the first
// channel of the host's audio goes, at the host's rate, into a streaming
// executor of the "beat_tracking_stream_mobile_model" model, and every row
// it gives with a kind other than 0 is a beat (feature 5). The overall
// features end the stream and report what its flush releases.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "audio_effect/src/audio_algorithm/analysis_common/engine_calls.h"
#include "audio_effect/src/include/framework/extractor.h"

namespace ostrel {

class BeatTracking : public Extractor {
 public:
  static constexpr int32_t kType = 6;
  static constexpr int64_t kBeatFeature = 5;
  // The host rates the factory makes both beat extractors for.
  static constexpr int64_t kMinSampleRate = 8000;
  static constexpr int64_t kMaxSampleRate = 192000;

  // The third argument is not used. `engine` is the library's engine except
  // in tests.
  BeatTracking(int64_t sampleRate, int64_t channels, int64_t unused,
               const EngineCalls& engine = libraryEngineCalls());
  ~BeatTracking() override;

  // Feeds channel 0 of bus 0 (nothing when the extractor or the bus has no
  // channel) and runs the model over what it can; 0, -1 before a model
  // loaded or after the stream ended, else the engine's status. A run of
  // refused blocks logs one line.
  int32_t process(std::vector<Bus>& buses) override;
  void reset() override {}
  FeatureMap getFrameFeatures() override;
  void readFrameFeatures(FeatureMap& features) override;
  // Ends the input: the executor takes no more audio until a model is
  // loaded again.
  FeatureMap getOverallFeatures() override;
  std::vector<FeatureDescriptor> getFeatureDescriptors() override;
  int32_t getType() override { return kType; }
  std::string getVersion() override { return "v1.1"; }
  std::string getModelName() override { return "bt_streaming_ferrolin"; }
  // Replaces the model and its executor by a new one.
  int32_t loadModel(const char* data, size_t size) override;
  int32_t loadModel(const std::string& data, size_t size) override;

  class Impl;

 private:
  std::shared_ptr<Impl> impl_;
  const EngineCalls& engine_;
  int32_t sampleRate_;
  int32_t channels_;
  bool refusalSaid_ = false;  // a block without a model was refused, with its line
};

}  // namespace ostrel
