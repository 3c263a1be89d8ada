// A stand-in down-beat tracker for node tests: online steps answer the
// given beat numbers in turn (then 0), the whole-input decoding answers a
// given list, and every call's observations and the settings of every
// tracker made are recorded. Installed for a scope as the tracker factory.
// Tests only.
//
//   kivo_test::ScopedDownBeatTracker dbn;
//   dbn.script->beats = {0, 1};
//   kivo::DBNNode node("dbn", model);
#pragma once

#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

#include "kivo_engine/src/pipeline/down_beat_tracker.h"

namespace kivo_test {

struct DownBeatScript {
  std::vector<int> beats;                   // answers of the online steps, in order
  std::vector<float> decoded;               // the answer of Decode
  std::vector<std::vector<float>> steps;    // observations of each online step
  std::vector<std::vector<float>> decodes;  // observations of each Decode
  std::vector<kivo::DbnSettings> made;      // settings of each tracker made
  int resets = 0;
};

class ScriptedDownBeatTracker : public kivo::DownBeatTracker {
 public:
  explicit ScriptedDownBeatTracker(std::shared_ptr<DownBeatScript> script)
      : script_(std::move(script)) {}
  int Process(kivocore::span<const float> observations) override {
    script_->steps.emplace_back(observations.begin(), observations.end());
    const size_t k = script_->steps.size() - 1;
    return k < script_->beats.size() ? script_->beats[k] : 0;
  }
  std::vector<float> Decode(kivocore::span<const float> observations) override {
    script_->decodes.emplace_back(observations.begin(), observations.end());
    return script_->decoded;
  }
  void Reset() override { ++script_->resets; }

 private:
  std::shared_ptr<DownBeatScript> script_;
};

class ScopedDownBeatTracker {
 public:
  ScopedDownBeatTracker() {
    std::shared_ptr<DownBeatScript> shared = script;
    kivo::SetTestDownBeatTrackerFactory([shared](const kivo::DbnSettings& settings) {
      shared->made.push_back(settings);
      return std::make_unique<ScriptedDownBeatTracker>(shared);
    });
  }
  ~ScopedDownBeatTracker() { kivo::SetTestDownBeatTrackerFactory(nullptr); }
  ScopedDownBeatTracker(const ScopedDownBeatTracker&) = delete;
  ScopedDownBeatTracker& operator=(const ScopedDownBeatTracker&) = delete;

  std::shared_ptr<DownBeatScript> script = std::make_shared<DownBeatScript>();
};

}  // namespace kivo_test
