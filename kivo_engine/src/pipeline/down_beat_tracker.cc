/*
 * Picks which tracker a caller gets: a factory stored in process-wide state when one is set, else
 * an adapter that owns a DownBeatTrackingDbn and forwards to it. An adapter whose settings were
 * refused is dropped, so callers must check for null.
 */
#include "kivo_engine/src/pipeline/down_beat_tracker.h"

#include <cstdint>
#include <mutex>
#include <utility>

#include "kivo_engine/src/audio/down_beat_tracking_dbn.h"

namespace kivo {
namespace {

std::mutex& FactoryMutex() {
  static std::mutex mutex;
  return mutex;
}

// Read or assign this only with FactoryMutex held, since the returned reference reaches the shared
// object itself.
DownBeatTrackerFactory& TestFactory() {
  static DownBeatTrackerFactory factory;
  return factory;
}

// The tracker of the audio feature folder behind the node's interface.
class DbnTracker : public DownBeatTracker {
 public:
  explicit DbnTracker(const DbnSettings& s)
      : dbn_(std::vector<int32_t>(s.beats_per_bar.begin(), s.beats_per_bar.end()), s.fps,
             s.min_bpm, s.max_bpm, static_cast<int32_t>(s.num_tempi),
             static_cast<int32_t>(s.transition_lambda), static_cast<int32_t>(s.observation_lambda),
             s.threshold, s.correct) {}
  int Process(kivocore::span<const float> observations) override {
    return dbn_.Process(observations);
  }
  std::vector<float> Decode(kivocore::span<const float> observations) override {
    return dbn_.Decode(observations, 0);
  }
  void Reset() override { dbn_.Reset(); }
  bool usable() const { return dbn_.usable(); }

 private:
  DownBeatTrackingDbn dbn_;
};

std::unique_ptr<DownBeatTracker> BuiltInTracker(const DbnSettings& settings) {
  auto tracker = std::make_unique<DbnTracker>(settings);
  if (!tracker->usable()) return nullptr;  // the refused settings are logged
  return tracker;
}

}  // namespace

std::unique_ptr<DownBeatTracker> CreateDownBeatTracker(const DbnSettings& settings) {
  // The factory is copied under the lock and run after its release, so it may itself set another
  // factory without deadlock, and a swap meanwhile cannot destroy the one running.
  DownBeatTrackerFactory factory;
  {
    std::lock_guard<std::mutex> lock(FactoryMutex());
    factory = TestFactory();
  }
  return factory ? factory(settings) : BuiltInTracker(settings);
}

void SetTestDownBeatTrackerFactory(DownBeatTrackerFactory factory) {
  std::lock_guard<std::mutex> lock(FactoryMutex());
  TestFactory() = std::move(factory);
}

}  // namespace kivo
