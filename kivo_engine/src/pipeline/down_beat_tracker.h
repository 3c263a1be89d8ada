// The down-beat tracker the down-beat node runs: online steps and offline
// decoding of interleaved (beat, down-beat) activations. The node reaches
// it only through this interface and CreateDownBeatTracker, so the tracker
// of the audio feature folder binds in down_beat_tracker.cc and tests put in
// a stand-in for a scope.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "common_util/span.h"

namespace kivo {

struct DbnSettings {
  std::vector<uint32_t> beats_per_bar{4};
  float fps = 100.0f;
  float min_bpm = 55.0f;
  float max_bpm = 215.0f;
  uint32_t num_tempi = 60;
  uint32_t transition_lambda = 100;
  uint32_t observation_lambda = 16;
  float threshold = 0.05f;
  bool correct = true;
};

class DownBeatTracker {
 public:
  virtual ~DownBeatTracker() = default;
  // One online step over 2 floats per frame: the beat number in the bar
  // (1 ... beats per bar) when a beat is reported in this step, else 0.
  virtual int Process(kivocore::span<const float> observations) = 0;
  // The whole input at once: (time in seconds, beat number) pairs.
  virtual std::vector<float> Decode(kivocore::span<const float> observations) = 0;
  // Back to the state right after construction.
  virtual void Reset() = 0;
};

using DownBeatTrackerFactory =
    std::function<std::unique_ptr<DownBeatTracker>(const DbnSettings& settings)>;

// The tracker for these settings: the test factory's when one is set, else
// the built-in one (`DownBeatTrackingDbn`; null when it refuses the settings).
std::unique_ptr<DownBeatTracker> CreateDownBeatTracker(const DbnSettings& settings);

// Test hook: trackers created after this call come from `factory`;
// process-wide and thread-safe, an empty factory restores the built-in one.
void SetTestDownBeatTrackerFactory(DownBeatTrackerFactory factory);

}  // namespace kivo
