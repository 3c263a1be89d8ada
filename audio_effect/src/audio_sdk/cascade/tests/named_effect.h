// A stand-in child for cascade tests: any name, a latency, a scripted
// process result, a count of calls and optional parameters.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "audio_effect/src/include/framework/effect.h"

namespace kivotest {

class NamedEffect : public ostrel::Effect {
 public:
  explicit NamedEffect(std::string name, int64_t latency = 0)
      : name_(std::move(name)), latency_(latency) {}

  const char* getName() override { return name_.c_str(); }
  int64_t getLatency() override { return latency_; }
  void reset() override { ++resets; }
  // Records the sample count it was handed; answers `result` when set, else
  // that count. Scales bus 0 by `gain`.
  int32_t process(std::vector<ostrel::Bus>& buses) override {
    const int32_t count = buses[0].audio_buffer->getNumSamples();
    seenCounts.push_back(count);
    for (int32_t c = 0; c < buses[0].audio_buffer->getNumChannels(); ++c) {
      auto channel = buses[0].audio_buffer->getChannel(c);
      for (int32_t s = 0; s < count; ++s) channel[s] *= gain;
    }
    return result ? *result : count;
  }
  bool seek(int64_t, int32_t) override {
    ++seeks;
    return seekAnswer;
  }
  void updatePosition(int64_t) override { ++positionUpdates; }
  bool getFlag() override { return flag; }
  void setFlag(bool value) override { flag = value; }
  std::string getModelFileName() override { return modelFile; }
  void loadModelShared(const std::shared_ptr<char[]> data, size_t size) override {
    loadedModel.assign(data.get(), size);
  }

  // Registers a parameter; the returned one lives as long as the effect.
  void addParameter(const std::string& name, float value) {
    owned_.push_back(std::make_unique<ostrel::Parameter>(parameters_, name, value));
  }

  std::unique_ptr<int32_t> result;
  float gain = 1.0f;
  std::vector<int32_t> seenCounts;
  int resets = 0, seeks = 0, positionUpdates = 0;
  bool seekAnswer = false, flag = false;
  std::string modelFile, loadedModel;

 private:
  std::string name_;
  int64_t latency_;
  std::vector<std::unique_ptr<ostrel::Parameter>> owned_;
};

}  // namespace kivotest
